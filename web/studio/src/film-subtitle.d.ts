// The film runtime's subtitle module, shared by the editor as it is: the five looks, the reading of
// a stored style, the CSS of a line and the subtitle layer of one frame.
declare module '@film-subtitle' {
  export type FilmSubtitleStyle = {
    on: boolean; pos: { x: number; y: number };
    font: { sizePct: number; [field: string]: unknown };
    karaoke: { mode: string; color: string } | null;
    language: string | null; bilingual: boolean; fadeMs: number; [field: string]: unknown;
  };
  export const FILM_SUBTITLE_LOOK_IDS: readonly string[];
  export const FILM_SUBTITLE_KARAOKE_MODES: readonly string[];
  export const FILM_SUBTITLE_KARAOKE_DEFAULT: { readonly mode: string; readonly color: string };
  /** The size presets (percent of the frame's short edge): ticks of the size slider. */
  export const FILM_SUBTITLE_SIZE_PCT: { readonly sm: number; readonly md: number; readonly lg: number };
  export const FILM_SUBTITLE_SIZE_PCT_MIN: number;
  export const FILM_SUBTITLE_SIZE_PCT_MAX: number;
  export const FILM_SUBTITLE_HOME_Y: number;
  /** Every subtitle language: its code, English name and own name. */
  export const FILM_SUBTITLE_LANGUAGES: readonly { code: string; english: string; own: string }[];
  export function parseFilmSubtitleStyle(stored: unknown): FilmSubtitleStyle;
  /** The cues as the film shows them in the style's language (bilingual: the spoken line above). */
  export function filmSubtitleShown<C extends { startMs: number; durMs: number; text: string }>(cues: readonly C[], style: FilmSubtitleStyle): C[];
  export function matchFilmSubtitleLook(style: unknown): string | null;
  export function filmSubtitleCss(style: FilmSubtitleStyle, o?: { fontSize?: string }): {
    box: Record<string, string>; text: Record<string, string>;
  };
  /** The subtitle layer of one frame of `frame`'s size at film ms `t`, as HTML text ('' when none shows). */
  export function filmSubtitleFrameHtml(cues: readonly unknown[], style: FilmSubtitleStyle, frame: { w: number; h: number }, t: number): string;
}
