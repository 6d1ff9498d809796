// Where the playhead is in a heard file: the sound or video clip playing one of the film's heard files
// at a film moment, as that file's own time, so a line added by hand lands where it is heard.
import { clipKind, clipSpan } from '@film-doc';
import type { Film } from '../filmops';

/** The heard file (one of `heard`) playing at film ms `ms`, the moment of that file, and the end of
 *  the clip in the file's time; null when no such clip plays then. `lengthMs` gives a file's length. */
export function heardAt(film: Film | null, ms: number, heard: readonly string[], lengthMs: (src: string) => number | undefined) {
  const t = ms / 1000;
  for (const track of Array.isArray(film?.tracks) ? film.tracks : []) {
    for (const clip of Array.isArray(track?.clips) ? track.clips : []) {
      const kind = clipKind(clip?.src);
      if ((kind !== 'sound' && kind !== 'video') || !heard.includes(clip.src)) continue;
      let span;
      try {
        span = clipSpan(clip, (lengthMs(clip.src) ?? 0) / 1000);
      } catch {
        continue;
      }
      const at = Number(clip.at) || 0;
      if (t < at || t >= at + span.length) continue;
      return { src: clip.src as string, ms: (span.from + (t - at) * span.speed) * 1000, endMs: span.to * 1000 };
    }
  }
  return null;
}
