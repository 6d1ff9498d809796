// The film runtime's subtitle module, shared by the editor as it is: the five looks, the reading of
// a stored style and the CSS of a line.
declare module '@film-subtitle' {
  export type FilmSubtitleStyle = {
    font: { sizePct: number }; language: string | null; bilingual: boolean; [field: string]: unknown;
  };
  export const FILM_SUBTITLE_LOOK_IDS: readonly string[];
  /** Every subtitle language: its code, English name and own name. */
  export const FILM_SUBTITLE_LANGUAGES: readonly { code: string; english: string; own: string }[];
  export function parseFilmSubtitleStyle(stored: unknown): FilmSubtitleStyle;
  /** The cues as the film shows them in the style's language (bilingual: the spoken line above). */
  export function filmSubtitleShown<C extends { startMs: number; durMs: number; text: string }>(cues: readonly C[], style: FilmSubtitleStyle): C[];
  export function matchFilmSubtitleLook(style: unknown): string | null;
  export function filmSubtitleCss(style: FilmSubtitleStyle, o?: { fontSize?: string }): {
    box: Record<string, string>; text: Record<string, string>;
  };
}
