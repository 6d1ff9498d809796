// What the timeline does for its menus and keys on chosen clips: fades and transitions, links,
// detaching a sound, freezing a frame, mute, relink, copy, paste, duplicate and the attributes,
// each computed on the rows as of the latest render and committed through the view.
//
//   const tools = clipTools(ctx);
//   tools.fade(block, 'fade-in');
//   await tools.freeze(block);

import { format } from '../../../lib/words';
import type { LooseClip, LooseFilm, Op } from '../../filmops';
import { replaceEdits, type Resource } from '../landing';
import { stepLabel } from '../actions';
import {
  attributeGroups, copyAttributes, detachAudioOps, freezeFrameOps, freezeSourceMs, linkClips, normalizedLine, normalizedVolume,
  pasteAttributes, shorterText, unlinkClips,
  type Attributes, type AttrGroup,
} from '../clipactions';
import type { TimelineBlock, TimelineLane } from '../lanes';
import { magnetOn, snapToFrame, type EditPlan, type EditTrack, type GestureOpts } from '../model';
import { broughtEntries, copyEntries, duplicateOps, lastCopied, pasteOps, type ClipboardEntry } from '../paste';
import {
  changeTransition, errorWord, handleFadeOps, type Change, type Facts, type Transition,
} from '../transitions';
import { onAtMs } from '@film-doc';
import type { Words } from '../../../lib/words';

export type ToolContext = {
  film: LooseFilm | null | undefined;
  lanes: TimelineLane[];
  tracks: EditTrack[];
  facts: Facts;
  selected: string[];
  playheadMs: number;
  opts: GestureOpts & { fps: number };
  blockOfClip: (id: string) => TimelineBlock | null;
  commit: (plan: EditPlan | null | undefined, label: string) => Promise<boolean>;
  say: (text: string, kind?: 'error' | 'note') => void;
  words: Words;
  /** The view's clipboard and copied attributes, kept across renders. */
  clipboard: { current: ClipboardEntry[] };
  attributes: { current: Attributes | null };
  /** Opens the choice of attribute groups to paste. */
  askGroups: (groups: AttrGroup[], paste: (chosen: AttrGroup[]) => void) => void;
  /** Makes the still of a video's frame; resolves to its project path, throws with the reason. */
  freezeFrame?: (path: string, ms: number) => Promise<string>;
  /** The integrated loudness (LUFS) of a source from one second to another; throws with the reason. */
  loudness?: (path: string, fromS: number, toS: number) => Promise<number>;
  /** This page's project, and the studio's bringing of another project's clip with its files. */
  projectId?: string;
  bringClip?: (from: string, clip: LooseClip) => Promise<unknown>;
};

/** Whether a block bears sound that normalising can measure: a sound clip, or a video with its own
 *  sound that is not silent, its volume not 0. */
export const bearsSound = (b: TimelineBlock) => Boolean(b.clipId) && (b.volume ?? 1) !== 0 && !b.silent
  && (b.kind === 'voice' || b.kind === 'sfx' || b.kind === 'music' || (b.kind === 'video' && Boolean(b.ownAudio)));

const plan = (ops: Op[]): EditPlan => ({ ops, placed: {}, shortMs: 0 });

type ReplaceHost = { film: LooseFilm | null | undefined; commit: (plan: EditPlan, label: string) => Promise<boolean>; say: (text: string, kind?: 'error' | 'note') => void; words: Words };

/** Puts a file in a clip's place at once: refused with a notice when the kinds differ, and saying how
 *  much shorter the clip became when the new file fell short. */
export async function replaceClipMedia(h: ReplaceHost, clipId: string, blockMs: number, r: Resource): Promise<boolean> {
  const clip = clipOf(h.film, clipId);
  if (!clip) return false;
  const got = replaceEdits(clip, blockMs, r);
  if ('error' in got) {
    if (got.error === 'kind') h.say(h.words('timeline.replaceKind'), 'error');
    return false;
  }
  const ok = await h.commit(plan([{ op: 'props', edits: got.edits }]), stepLabel('history.stepReplace', [clipId]));
  if (ok && got.shortMs > 0.5) h.say(shorterText(got.shortMs, h.words('timeline.replaceShort')), 'note');
  return ok;
}

/** The project files that can take a clip's place: pictures by pictures, sounds by sounds or videos,
 *  never its own file; at most 20. */
export function replaceCandidates(film: LooseFilm | null | undefined, clipId: string, files: Resource[]): Resource[] {
  const clip = clipOf(film, clipId);
  if (!clip) return [];
  return files.filter((r) => !('error' in replaceEdits(clip, 1000, r))).slice(0, 20);
}

/** Waits for an imported file to show in the project listing (asked every 500 ms) and, for a video
 *  or a sound, for its duration (at most 8 s more); null after 30 s without it. */
export async function awaitImported(path: string, listed: () => Resource[], sleep = (ms: number) => new Promise((r) => setTimeout(r, ms)),
  now = () => Date.now()): Promise<Resource | null> {
  const start = now();
  let seen: number | null = null;
  for (;;) {
    const r = listed().find((x) => x.path === path);
    if (r) {
      seen ??= now();
      const timed = r.kind !== 'video' && r.kind !== 'audio';
      if (timed || r.durationMs !== undefined || now() - seen >= 8000) return r;
    } else if (now() - start >= 30000) return null;
    await sleep(500);
  }
}

function clipOf(film: LooseFilm | null | undefined, id: string | undefined): LooseClip | null {
  for (const t of Array.isArray(film?.tracks) ? film.tracks : []) for (const c of t?.clips ?? []) if (c?.id === id) return c;
  return null;
}

const trackIndexOf = (tracks: EditTrack[], id: string) => tracks.find((t) => t.clips.some((c) => c.id === id))?.index ?? -1;

export function clipTools(c: ToolContext) {
  const t = c.words;
  const chosenIds = () => c.selected.filter((id) => c.blockOfClip(id)?.loc);

  /** A change of fades or a transition, committed, or its error shown. */
  const transition = (change: Change, label: string, outgoing?: string) => {
    const ripple = outgoing ? magnetOn(c.tracks, trackIndexOf(c.tracks, outgoing), c.opts) : false;
    const r = changeTransition(c.tracks, c.facts, change, { ripple, fps: c.opts.fps });
    if (typeof r === 'string') { c.say(t(errorWord(r)), 'error'); return; }
    void c.commit(plan(r), label);
  };

  return {
    fade: (b: TimelineBlock, type: 'fade-in' | 'fade-out') => transition(
      { kind: 'add', type, cut: type === 'fade-in' ? { a: null, b: b.clipId! } : { a: b.clipId!, b: null } }, 'history.stepAddTransition'),
    resizeTransition: (tr: Transition, durationMs: number) =>
      transition({ kind: 'resize', key: tr.key, durationMs }, 'history.stepTransitionLength', tr.a),
    removeTransition: (tr: Transition) => transition({ kind: 'remove', key: tr.key }, 'history.stepRemoveTransition', tr.a),

    /** A fade handle let go: the fade at that edge for the clip and, unless alone, its group. */
    setFade: (b: TimelineBlock, edge: 'in' | 'out', ms: number, alone: boolean) => {
      const op = handleFadeOps(c.tracks, c.facts, b.clipId!, edge, ms, alone);
      if (op) void c.commit(plan([op]), stepLabel('history.stepFade', [b.clipId!]));
    },

    link: () => void c.commit(plan(linkClips(c.tracks, c.selected)), stepLabel('history.stepLink', c.selected)),
    unlink: () => void c.commit(plan(unlinkClips(c.tracks, c.selected)), stepLabel('history.stepUnlink', c.selected)),

    detach: (b: TimelineBlock) => {
      const ops = detachAudioOps(clipOf(c.film, b.clipId), b, c.tracks);
      if (ops.length === 0) { c.say(t('timeline.cantDetach'), 'error'); return; }
      void c.commit(plan(ops), stepLabel('history.stepDetach', [b.clipId!]));
    },

    mute: (blocks: TimelineBlock[], mute: boolean) => {
      const edits = blocks.filter((b) => b.clipId).map((b) => ({ clip: b.clipId!, prop: 'volume', value: mute ? 0 : null }));
      void c.commit(plan(edits.length > 0 ? [{ op: 'props', edits }] : []), stepLabel('history.stepMute', blocks.map((b) => b.clipId!)));
    },

    relink: (b: TimelineBlock, path: string) =>
      void c.commit(plan([{ op: 'props', edits: [{ clip: b.clipId!, prop: 'src', value: path }] }]), stepLabel('history.stepRelink', [b.clipId!])),

    /** The still of the frame under the playhead, put in at the playhead with room made for it. */
    freeze: async (b: TimelineBlock) => {
      const at = snapToFrame(c.playheadMs, c.opts.fps);
      if (!onAtMs(b.startMs, b.endMs, at)) { c.say(t('timeline.playheadOff'), 'error'); return; }
      if (!c.freezeFrame) return;
      let still: string;
      try {
        still = await c.freezeFrame(b.src, freezeSourceMs(b, at));
      } catch (e) {
        c.say(format(t('timeline.freezeFailed'), { reason: e instanceof Error ? e.message : String(e) }), 'error');
        return;
      }
      const ops = freezeFrameOps(c.tracks, { clip: clipOf(c.film, b.clipId), track: trackIndexOf(c.tracks, b.clipId!), atMs: at, still,
        fps: c.opts.fps, linkage: c.opts.linkage });
      if (!ops) { c.say(t('timeline.trackLocked'), 'error'); return; }
      await c.commit(plan(ops), stepLabel('history.stepFreeze', [b.clipId!]));
    },

    copy: () => {
      const ids = chosenIds();
      if (ids.length === 0) return;
      c.clipboard.current = copyEntries(c.lanes, c.film, ids);
      if (c.projectId) lastCopied.current = { project: c.projectId, entries: c.clipboard.current };
    },
    /** Pastes the clipboard at a time into a row (the film index), or each clip to its own track;
     *  clips copied on another project's page are first brought here with their files. */
    paste: async (targetDoc: number | null, atMs: number, pointed: boolean) => {
      let entries = c.clipboard.current;
      const copied = lastCopied.current;
      if (entries.length === 0 && copied && copied.project === c.projectId) entries = copied.entries;
      else if (entries.length === 0 && copied && c.bringClip) {
        try {
          entries = await broughtEntries(copied.entries, (clip) => c.bringClip!(copied.project, clip));
        } catch (e) {
          c.say(e instanceof Error ? e.message : String(e), 'error');
          return;
        }
      }
      if (entries.length === 0) { c.say(t('timeline.nothingCopied')); return; }
      const r = pasteOps(entries, c.tracks, { ...c.opts, atMs: snapToFrame(atMs, c.opts.fps), targetDoc, pointed, mode: 'place', film: c.film });
      if ('error' in r) { c.say(t(r.error === 'locked' ? 'timeline.trackLocked' : 'timeline.clipGone'), 'error'); return; }
      void c.commit(plan(r.ops), 'history.stepPaste').then((ok) => { if (ok && r.dropped > 0) c.say(t('timeline.clipGone')); });
    },
    duplicate: () => {
      const ids = chosenIds();
      const r = duplicateOps(copyEntries(c.lanes, c.film, ids), c.tracks, { ...c.opts, film: c.film });
      if ('error' in r) { if (r.error === 'locked') c.say(t('timeline.trackLocked'), 'error'); return; }
      void c.commit(plan(r.ops), stepLabel('history.stepDuplicate', ids));
    },

    /** Measures the chosen sound-bearing clips in parallel and sets each one's level to the target. */
    normalize: async (blocks: TimelineBlock[], target: number) => {
      const chosen = blocks.filter(bearsSound);
      if (chosen.length === 0 || !c.loudness) { c.say(t('timeline.noSoundToNormalize')); return; }
      c.say(t('timeline.measuring'));
      const measured = await Promise.all(chosen.map((b) => c.loudness!(b.src, b.inMs / 1000, (b.inMs + (b.endMs - b.startMs) * (b.speed ?? 1)) / 1000)
        .then((lufs) => ({ b, lufs, error: null as string | null }), (e) => ({ b, lufs: NaN, error: e instanceof Error ? e.message : String(e) }))));
      const edits: { clip: string; prop: string; value: unknown }[] = [];
      const lines: string[] = [];
      for (const m of measured) {
        const name = m.b.clipId!;
        if (m.error !== null) { lines.push(format(t('timeline.cantMeasure'), { clip: name, reason: m.error })); continue; }
        const n = normalizedVolume(m.lufs, target);
        if (n.kind !== 'silent') edits.push({ clip: name, prop: 'volume', value: n.volume });
        const line = normalizedLine(name, m.lufs, target, n, chosen.length === 1);
        if (line) lines.push(line);
      }
      if (edits.length > 1) lines.push(format(t('timeline.normalizedMany'), { n: edits.length, target }));
      const ok = await c.commit(plan(edits.length > 0 ? [{ op: 'props', edits }] : []), stepLabel('history.stepNormalize', [String(target)]));
      if (ok || edits.length === 0) c.say(lines.join(' · '));
    },

    copyAttrs: () => {
      const clip = clipOf(c.film, c.selected[0]);
      if (!clip) { c.say(t('timeline.selectFirst')); return; }
      c.attributes.current = copyAttributes(clip);
      c.say(t('timeline.attrsCopied'));
    },
    pasteAttrs: () => {
      const a = c.attributes.current;
      if (!a) { c.say(t('timeline.copyAttrsFirst')); return; }
      const selected = [...c.selected];
      c.askGroups(attributeGroups(a), (chosen) => {
        const targets = selected.map((id) => ({ clip: clipOf(c.film, id), b: c.blockOfClip(id) }))
          .filter((x) => x.clip && x.b).map((x) => ({ clip: x.clip, lengthMs: x.b!.endMs - x.b!.startMs }));
        void c.commit(plan(pasteAttributes(a, chosen, targets)), stepLabel('history.stepPasteAttrs', selected));
      });
    },
  };
}

export type ClipTools = ReturnType<typeof clipTools>;
