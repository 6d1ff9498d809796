// The film reading rules for the browser, imported by the timeline player.
// Placeholder until the module lands.
export const pending = true;
