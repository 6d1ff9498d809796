// The film runtime's film document module, shared by the editor as it is.
declare module '@film-doc' {
  export const FILM_FILE: string;
  export const DEFAULT_STAGE: { readonly w: number; readonly h: number };
  export const MEDIA_RATE_MIN: number;
  export const MEDIA_RATE_MAX: number;
  export function clipKind(src: unknown): 'page' | 'still' | 'video' | 'sound' | null;
  export function kindOf(clip: unknown): 'page' | 'still' | 'video' | 'sound' | null;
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
}
