// The film timeline player: plays film.html in the browser and gives hosts window.film.
// Placeholder until the player lands; the server already serves it at __film/timeline.mjs.
export const pending = true;
