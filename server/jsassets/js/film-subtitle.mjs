// Subtitle styles and the builders of a burnt-in subtitle frame.
// Placeholder until the module lands.
export const pending = true;
