// The stage's model apart from its drawing: the picture clips of the film as the stage sees them.

import { kindOf } from '@film-doc';
import type { Film } from '../filmops';
import type { Size } from './geometry';

export type ClipInfo = { id: string; track: number; index: number; clip: any; kind: string | null; locked: boolean; own: Size };

/** Every picture clip of the film with where it sits, its kind, its track's lock and its own size. */
export function clipInfo(film: Film | null, id: string, spans: any[] | undefined, stage: Size): ClipInfo | null {
  const tracks: any[] = Array.isArray(film?.tracks) ? film!.tracks : [];
  for (let t = 0; t < tracks.length; t++) {
    const clips: any[] = Array.isArray(tracks[t]?.clips) ? tracks[t].clips : [];
    const index = clips.findIndex((c) => c?.id === id);
    if (index < 0) continue;
    const clip = clips[index];
    const kind = kindOf(clip);
    if (kind === 'sound') return null;
    const span = (spans ?? []).find((s) => s?.id === id && s.w > 0 && s.h > 0);
    const own = span ? { w: span.w, h: span.h } : { w: stage.w, h: stage.h };
    return { id, track: t, index, clip, kind, locked: !!tracks[t].locked, own };
  }
  return null;
}
