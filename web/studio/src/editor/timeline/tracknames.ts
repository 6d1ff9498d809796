// The person's names and heights of tracks, kept in the project settings as entries that remember the
// clips the track held when they were written, so they follow their track when tracks are reordered.
//
//   const byTrack = matchTrackEntries(settings.trackNames, tracks);   // Map<film track index, entry>
//   const next = writeTrackEntry(settings.trackNames, tracks, 2, { name: 'Interview' });

export type TrackEntry = { index: number; clips: string[]; name?: string; height?: number };
type TrackClips = { index: number; clips: { id: string }[] };

/** The valid entries of a settings list: objects with an integer index ≥ 0 and a list of clip ids. */
export function readTrackEntries(list: unknown): TrackEntry[] {
  if (!Array.isArray(list)) return [];
  return list.filter((e) => e && typeof e === 'object' && Number.isInteger(e.index) && e.index >= 0)
    .map((e) => ({ ...e, clips: Array.isArray(e.clips) ? e.clips.filter((c: unknown) => typeof c === 'string') : [] }));
}

/** Each entry matched to the current track holding most of its clips (each track taken once); an
 *  entry whose clips match no track keeps its own index when that track exists and is free. */
export function matchTrackEntries(entries: TrackEntry[], tracks: TrackClips[]): Map<number, TrackEntry> {
  const out = new Map<number, TrackEntry>();
  const holder = new Map<string, number>();
  for (const t of tracks) for (const c of t.clips) holder.set(c.id, t.index);
  const leftover: TrackEntry[] = [];
  // Entries holding more clips choose first, so a big track is not taken by a stray one.
  const ranked = entries.map((e) => {
    const votes = new Map<number, number>();
    for (const id of e.clips) { const t = holder.get(id); if (t !== undefined) votes.set(t, (votes.get(t) ?? 0) + 1); }
    return { e, votes: [...votes].sort((a, b) => b[1] - a[1] || a[0] - b[0]) };
  }).sort((a, b) => (b.votes[0]?.[1] ?? 0) - (a.votes[0]?.[1] ?? 0));
  for (const { e, votes } of ranked) {
    const free = votes.find(([t]) => !out.has(t));
    if (free) out.set(free[0], e); else leftover.push(e);
  }
  for (const e of leftover) if (tracks.some((t) => t.index === e.index) && !out.has(e.index)) out.set(e.index, e);
  return out;
}

/** The list with the entry of one track replaced (its value and the clips it holds now), or removed
 *  when `value` is null. */
export function writeTrackEntry(entries: TrackEntry[], tracks: TrackClips[], index: number, value: { name: string } | { height: number } | null): TrackEntry[] {
  const own = matchTrackEntries(entries, tracks).get(index);
  const rest = entries.filter((e) => e !== own);
  if (value === null) return rest;
  const clips = tracks.find((t) => t.index === index)?.clips.map((c) => c.id) ?? [];
  return [...rest, { ...value, index, clips }];
}

/** A name as kept: trimmed and cut to 40 characters; empty means none. */
export const trackName = (s: string) => s.trim().slice(0, 40);
