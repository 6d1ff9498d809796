// The types of the film document module (film-doc.mjs beside this file), for the editor that builds
// it in as @film-doc. The film's shape is the engine's typed film (server/filmdoc/typed.h): a
// field the engine reads is a field here, under its JSON name.

/** The stage, or a page clip's layout size, in px. */
export interface FilmStage {
  w: number;
  h: number;
}

/** A clip's place on the stage: x and y always, w, h and r (degrees) when set. */
export interface FilmBox {
  x: number;
  y: number;
  w?: number;
  h?: number;
  r?: number;
}

/** An override's scale: one multiplier, or x and y. */
export type FilmScale = number | [number, number];

/** One override entry of a clip: the clip's own (no `at`) or one for the element `at` names. */
export interface FilmOverride {
  at?: string;
  n?: number;
  t?: [number, number];
  s?: FilmScale;
  r?: number;
  style?: Record<string, string | number>;
  lock?: boolean;
  text?: string;
  fade?: [number, number];
}

/** One clip: a page, video, still or sound (its kind is its file's, see `kindOf`). */
export interface Clip {
  src: string;
  id: string;
  at?: number;
  time?: number[];
  box?: FilmBox;
  size?: FilmStage;
  volume?: number;
  speed?: number;
  class?: string;
  style?: string;
  sound?: boolean;
  overrides?: FilmOverride[];
  attrs?: Record<string, string>;
}

/** One track, a <section> of clips; the film's first track is drawn on top. */
export interface Track {
  clips: Clip[];
  locked?: boolean;
  hidden?: boolean;
  muted?: boolean;
  attrs?: Record<string, string>;
}

/** The film: the stage and its tracks, first on top. */
export interface Film {
  stage: FilmStage;
  tracks: Track[];
}

export type ClipKind = 'page' | 'still' | 'video' | 'sound';

export const FILM_FILE: string;
export const DEFAULT_STAGE: Readonly<FilmStage>;
export const MEDIA_RATE_MIN: number;
export const MEDIA_RATE_MAX: number;
export function clipKind(src: unknown): ClipKind | null;
export function kindOf(clip: unknown): ClipKind | null;
export function clipIdFor(src: string, used: Set<string>): string;
export function clipSpeed(clip: unknown): number;
export function filmMs(seconds: number): number;
export function onAtMs(startMs: number, endMs: number, ms: number): boolean;
export function onAt(at: number, end: number, t: number): boolean;
export function frameOf(seconds: number, fps: number): number;
export function clipFade(clip: unknown): [number, number] | null;
export function declarations(style: string): [string, string][];
export function filmHead(text: string): string;
export function filmHtml(value: unknown, before?: string): string;
export function soundRole(src: string): 'sfx' | 'music' | 'voice';
export function pictureRect(kind: string | null, own: { w: number; h: number } | null, stage: { w: number; h: number }, box: unknown): { x: number; y: number; w: number; h: number; r: number };
export function clipSpan(clip: unknown, native?: number | null, where?: string): { from: number; to: number; speed: number; length: number };
