// Clips saved into the person's Saved library from the timeline's menu: one clip or each of several
// as items of their own, or several as one group named after its first page or video clip.
//
//   const body = savedClipsBody(blocks, film, spans, false);   // { clips: [...] }
//   const msg = await saveClips(id, body, t);                  // the toast's words

import { apiCall } from '../../lib/api';
import { format } from '../../lib/words';
import type { Film } from '../filmops';
import type { TimelineBlock } from '../timeline/lanes';
import type { Words } from '../../lib/words';

type Size = { w?: number; h?: number };
export type SavedClip = { id: string; name: string; durationMs: number } & Size;
export type SavedGroup = { ids: string[]; name: string; durationMs: number } & Size;

const PICTURES = new Set(['mg', 'video', 'page']);

/** A clip's size when known: its box's size, else its own size as the film page reported it. */
export function clipSize(film: Film | null, id: string, spans: { id?: string; w?: number; h?: number }[] = []): Size {
  for (const t of Array.isArray(film?.tracks) ? film!.tracks : []) {
    for (const c of Array.isArray(t?.clips) ? t.clips : []) {
      if (c?.id !== id) continue;
      const b = c.box;
      if (b && typeof b.w === 'number' && typeof b.h === 'number') return { w: Math.round(b.w), h: Math.round(b.h) };
    }
  }
  const s = spans.find((x) => x?.id === id && (x.w ?? 0) > 0 && (x.h ?? 0) > 0);
  return s ? { w: s.w, h: s.h } : {};
}

/** The body of the save: each block with an id as its own item, or all of them as one group. */
export function savedClipsBody(blocks: TimelineBlock[], film: Film | null, spans: { id?: string; w?: number; h?: number }[], asOne: boolean):
  { clips: SavedClip[] } | { groups: SavedGroup[] } {
  const withId = blocks.filter((b) => b.clipId && !b.pending);
  if (!asOne) {
    return { clips: withId.map((b) => ({ id: b.clipId!, name: b.title, durationMs: Math.round(b.endMs - b.startMs), ...clipSize(film, b.clipId!, spans) })) };
  }
  const trackOf = (b: TimelineBlock) => {
    const ts = Array.isArray(film?.tracks) ? film!.tracks : [];
    return ts.findIndex((t) => (t?.clips ?? []).some((c) => c?.id === b.clipId));
  };
  const ordered = [...withId].sort((a, b) => trackOf(a) - trackOf(b) || a.startMs - b.startMs);
  const lead = ordered.find((b) => PICTURES.has(b.kind)) ?? ordered[0];
  const start = Math.min(...withId.map((b) => b.startMs));
  const end = Math.max(...withId.map((b) => b.endMs));
  return { groups: [{
    ids: ordered.map((b) => b.clipId!), name: `${lead.title} +${withId.length - 1}`, durationMs: Math.round(end - start),
    ...clipSize(film, lead.clipId!, spans),
  }] };
}

/** Saves clips into Saved; the toast's words ("Added to Saved", "{n} added to Saved", or the failure). */
export async function saveClips(projectId: string, body: object, t: Words): Promise<{ text: string; error: boolean }> {
  try {
    const r = await apiCall<{ paths?: string[] }>(`projects/${encodeURIComponent(projectId)}/saved`, { method: 'POST', json: body });
    const n = Array.isArray(r?.paths) ? r.paths.length : 1;
    return { text: n === 1 ? t('pool.addedToSaved') : format(t('pool.nAddedToSaved'), { n }), error: false };
  } catch (e) {
    return { text: format(t('timeline.savedFailed'), { error: e instanceof Error ? e.message : String(e) }), error: true };
  }
}
