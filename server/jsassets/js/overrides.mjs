// Page tweaks applied after each frame a page clip draws.
// Placeholder until the module lands.
export const pending = true;
