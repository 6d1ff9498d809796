// Putting another file in a clip's place and relinking a missing one from the timeline: a file of
// the project at once, or one picked on the computer, imported first and used once the listing
// shows it.
//
//   const r = replacing({ p, filmNow: () => film.current, commit, say, words: t, relinkTo: tools.relink });
//   void r.replace(block, null);            // asks for a file, imports it, then replaces

import type { Words } from '../../../lib/words';
import type { Film } from '../../filmops';
import type { Resource } from '../landing';
import type { TimelineBlock } from '../lanes';
import type { EditPlan } from '../model';
import { awaitImported, replaceClipMedia } from './clipTools';
import type { TimelineViewProps } from './props';

export type ReplaceContext = {
  p: Pick<TimelineViewProps, 'film' | 'pickReplacement' | 'replaceFiles' | 'pickRelink'>;
  /** The film as it is when an import has landed (the view's latest). */
  filmNow: () => Film | null;
  commit: (plan: EditPlan, label: string) => Promise<boolean>;
  say: (text: string, kind?: 'error' | 'note') => void;
  words: Words;
  relinkTo: (b: TimelineBlock, path: string) => void;
};

export function replacing(c: ReplaceContext) {
  const { p, say, words: t } = c;
  // A file from the computer is imported first and used once the listing shows it: null when none
  // was picked or the import failed (said).
  const pickImported = async (kind?: string): Promise<Resource | null> => {
    let picked: Resource | null;
    try { picked = await p.pickReplacement!(kind); } catch (e) { say(e instanceof Error ? e.message : t('timeline.tools.importFailed'), 'error'); return null; }
    if (!picked) return null;
    const landed = await awaitImported(picked.path, () => p.replaceFiles?.() ?? []);
    if (!landed) say(t('timeline.tools.importFailed'), 'error');
    return landed;
  };
  const replace = async (b: TimelineBlock, r: Resource | null) => {
    const host = { film: p.film, commit: c.commit, say, words: t };
    if (r) { await replaceClipMedia(host, b.clipId!, b.endMs - b.startMs, r); return; }
    const landed = await pickImported(b.kind);
    if (landed) await replaceClipMedia({ ...host, film: c.filmNow() }, b.clipId!, b.endMs - b.startMs, landed);
  };
  // A file picked for relinking is uploaded into assets first (through the host's picker when it has one).
  const relink = async (b: TimelineBlock, path: string | null) => {
    let to = path;
    if (to === null && p.pickRelink) {
      try { to = await p.pickRelink(); } catch (e) { say(e instanceof Error ? e.message : t('timeline.tools.importFailed'), 'error'); return; }
    } else if (to === null) to = (await pickImported())?.path ?? null;
    if (to) c.relinkTo(b, to);
  };
  return { replace, relink };
}
