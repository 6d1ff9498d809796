// The project page's timeline: the timeline view wired to the page — the film's rows, the transport,
// the selection, edits through the edit store, and the pictures and waveforms of the media route
// versioned by each file's modification time, the project's markers, and drops of files and of Saved
// items through the page.
//
//   const [markers, writeMarkers] = useMarkers(page);
//   <TimelinePane page={page} lanes={lanes} markers={markers} onMarkers={writeMarkers} totalMs={ms} transport={tr} commandsRef={commands} />

import { SubtitleBlocks } from '../captions/SubtitleBlocks';
import { problemText, type FilmCaptions } from '../captions/captions';
import { useCallback, useEffect, useMemo, useRef, useState, type MutableRefObject } from 'react';
import { studioApi } from '../../lib/api';
import { clipRef } from '../page/refs';
import { readResource, type Resource } from '../timeline/landing';
import { chooseFile, importDropped, pickerDeps, pickRelink, pickReplacement } from '../page/pickers';
import { filmTracks, matchedEntries, trackHeightsOf } from '../page/tracks';
import { saveClips, savedClipsBody } from '../page/saving';
import { readMarkers, type Marker } from '../timeline/markers';
import { historyRows } from '../timeline/history';
import { AudioMeters } from '../timeline/view/AudioMeters';
import type { SoundEngine } from '../preview/sound';
import { editorKeys } from '../shortcuts/keys';
import { useWords } from '../../lib/prefs';
import { readTrackEntries, writeTrackEntry } from '../timeline/tracknames';
import type { Transport } from '../player/transport';
import type { TimelineBlock, TimelineLane } from '../timeline/lanes';
import { frameUrl, overridesPrint } from '../timeline/pictures';
import { TimelineView, type TimelineCommands } from '../timeline/view/TimelineView';
import { fileUrl, isMissing, mediaPictureUrl, relinkCandidates, troubleOf } from '../page/media';
import type { ProjectPage } from '../page/page';
import { poolEntries } from '../pool/pool';
import type { Words } from '../../lib/words';

const THUMB_W = 160;

type Props = {
  page: ProjectPage;
  lanes: TimelineLane[];
  markers: Marker[];
  onMarkers: (next: Marker[]) => void;
  totalMs: number;
  transport: Transport;
  commandsRef: MutableRefObject<TimelineCommands | null>;
  /** Opens the export center on one clip alone. */
  exportClip?: (clipId: string) => void;
  /** Opens the film's subtitles beside the picture: their style, and the making of missing ones. */
  subtitleStyle?: () => void;
  /** Opens the settings on a section (the way to sign in, when making subtitles needs it). */
  openSettings?: (section: string) => void;
};

/** The project's markers, read when the page opens and again when its files change or the working
 *  copy is replaced, and their
 *  writer: every change writes the whole list (one write after another) and records an undo step
 *  whose undo and redo write the lists before and after. */
export function useMarkers(page: ProjectPage): [Marker[], (next: Marker[]) => void] {
  const [markers, setMarkers] = useState<Marker[]>([]);
  const current = useRef<Marker[]>([]);
  const writes = useRef<Promise<unknown>>(Promise.resolve());
  // Read when the project opens, when its files changed and when a version restore or a discard
  // replaced the working copy (which brings the markers of that version); after the writes already
  // sent, so that a read cannot bring back the list a write replaced.
  useEffect(() => {
    let live = true;
    const read = writes.current.then(() => studioApi.markers(page.id));
    read.then((list) => { if (live) { current.current = readMarkers(list); setMarkers(current.current); } }, () => {});
    return () => { live = false; };
  }, [page.id, page.filesTick, page.replacedTick]);
  const write = useCallback((next: Marker[]) => {
    const put = (list: Marker[]) => {
      current.current = list;
      setMarkers(list);
      const done = writes.current.then(() => studioApi.putMarkers(page.id, list)).then(() => null,
        (e) => { const text = e instanceof Error ? e.message : String(e); page.say(text, true); return text; });
      writes.current = done;
      return done;
    };
    const before = current.current;
    void put(next);
    page.store?.record('history.stepMarkers', { undo: () => put(before), redo: () => put(next) });
  }, [page]);
  return [markers, write];
}

/** The person's track names and heights by film track index, and their writers to the settings. */
function useTrackEntries(page: ProjectPage) {
  const tracks = () => filmTracks(page);
  const names = new Map([...matchedEntries(page, 'trackNames')].filter(([, e]) => typeof e.name === 'string').map(([i, e]) => [i, e.name!]));
  const heights = trackHeightsOf(page);
  // Through the page, so the panel's wanted height follows a track's new height at once.
  const write = (key: 'trackNames' | 'trackHeights', next: unknown[]) => { void page.patchSettings({ [key]: next }); };
  const rename = (doc: number, name: string) =>
    write('trackNames', writeTrackEntry(readTrackEntries(page.settings.trackNames), tracks(), doc, name ? { name } : null));
  const setHeights = (changes: Map<number, number | null>) => {
    let next = readTrackEntries(page.settings.trackHeights);
    for (const [doc, h] of changes) next = writeTrackEntry(next, tracks(), doc, h === null ? null : { height: h });
    write('trackHeights', next);
  };
  return { names, rename, heights, setHeights };
}

/** The subtitle button's making: its start opens the subtitles beside the picture with the
 *  making's question (the making spends credits, so the person agrees there first). */
function makeSubtitles(captions: FilmCaptions, t: Words, show: () => void, openSettings?: (section: string) => void) {
  const p = captions.problem;
  return {
    n: captions.untranscribed.length, making: captions.making,
    start: () => { show(); captions.want(); },
    problem: p ? { noService: p.noService, text: problemText(p, t),
      signIn: p.connect ? () => { captions.problem = null; if (openSettings) openSettings('providers'); else show(); } : undefined } : null,
  };
}

export function TimelinePane({ page, lanes, markers, onMarkers, totalMs, transport, commandsRef, exportClip, subtitleStyle, openSettings }: Props) {
  // The subtitle row shows while the toolbar's subtitle button is on.
  const [subtitlesShown, setSubtitlesShown] = useState(true);
  const entries = useTrackEntries(page);
  const t = useWords();
  const history = {
    rows: () => (page.store ? historyRows(page.store.steps, t) : []),
    rollTo: (keep: number) => { void page.store?.rollbackTo(keep); },
    undoKey: editorKeys().hint('undo'),
    canUndo: () => (page.store?.steps.done.length ?? 0) > 0,
    canRedo: () => (page.store?.steps.undone.length ?? 0) > 0,
    undo: () => { void page.store?.undo(); },
    redo: () => { void page.store?.redo(); },
  };
  const pickers = pickerDeps(async (id, f) => (await importDropped(id, [f]))[0] ?? null);
  const listing = page.listing;
  const filesTick = page.filesTick;
  const folder = page.reply?.folder ?? '';
  const versions = useMemo(() => new Map((listing?.files ?? []).concat(listing?.pages ?? []).map((f) => [f.path, Math.round(f.mtime ?? 0)])), [listing]);
  // Each page clip's pictures change with its overrides. The studio draws a clip only with the
  // overrides film.html holds (it refuses others): while an edit is on its way the pictures keep the
  // last overrides the studio answered and the page pictures not asked for yet wait; the new ones are
  // asked for once the studio has written them.
  const printsNow = useMemo(() => new Map<string, string>((Array.isArray(page.film?.tracks) ? page.film.tracks : []).flatMap((t) =>
    (Array.isArray(t?.clips) ? t.clips : []).filter((c) => typeof c?.id === 'string').map((c) => [c.id, overridesPrint(c.overrides)] as const))),
  [page.film]);
  const settledPrints = useRef(printsNow);
  const answered = page.store?.answered !== false;
  if (answered) settledPrints.current = printsNow;
  const prints = settledPrints.current;
  const look = useMemo(() => ({
    // Pictures wait for the listing, which gives each file's version.
    thumbUrl: (b: TimelineBlock, sourceMs: number) => {
      if (!listing) return null;
      const v = versions.get(b.src) ?? 0;
      if (b.anchor.still) return folder ? fileUrl(folder, b.src, v) : null;
      if (b.kind !== 'mg') return frameUrl(page.id, b.src, sourceMs, THUMB_W, v);
      // A page draws what it names (pictures, style sheets), which may change while the page does
      // not: its frames follow the files tick too.
      const clip = b.clipId ? { id: b.clipId, print: prints.get(b.clipId) ?? '' } : undefined;
      return frameUrl(page.id, b.src, sourceMs, THUMB_W, `${v}.${filesTick}`, clip);
    },
    waveUrl: (b: TimelineBlock) => (listing ? mediaPictureUrl(page.id, 'wave', b.src, versions.get(b.src) ?? 0) : null),
    missing: (b: TimelineBlock) => isMissing(b.src, listing),
    trouble: (b: TimelineBlock) => troubleOf(b.src, listing, page.proxyStates[b.src]),
    pagesHeld: !answered,
  }), [versions, prints, folder, page.id, listing, page.proxyStates, filesTick, answered]);
  return (
    <div className="timeline-with-meters">
      <TimelineView lanes={lanes} film={page.film} totalMs={totalMs} fps={page.fps} transport={transport}
        selected={page.selected} onSelect={(ids) => page.select(ids)} onEditOps={(ops, label) => page.edit(ops, label)}
        commandsRef={commandsRef} look={look} markers={markers} onMarkers={onMarkers} trackNames={entries.names} onRenameTrack={entries.rename}
        trackHeights={entries.heights} onTrackHeights={entries.setHeights}
        onHeard={(clips) => (page.clock as SoundEngine | null)?.setHeard?.(clips)}
        replaceFiles={() => poolEntries(page.listing, page.facts, page.proxyStates).map((e) => readResource(e)).filter((r): r is Resource => r !== null)}
        pickReplacement={(kind) => pickReplacement(page.id, kind ?? '', t('timeline.chooseReplace'), pickers)} history={history} onNotice={(text) => page.say(text)}
        onTransition={(tr) => page.pickTransition(tr)}
        stage={page.film?.stage && page.film.stage.w > 0 && page.film.stage.h > 0 ? page.film.stage : undefined}
        importFiles={(files) => importDropped(page.id, files)} takeSaved={(path) => page.takeSaved(path)}
        freezeFrame={async (path, ms) => String(await studioApi.freezeFrame(page.id, path, ms))}
        onReferRuler={page.refer ? (ref) => page.refer?.(ref) : undefined}
        onReferBlocks={page.refer ? (blocks) => { for (const b of blocks) page.refer?.(clipRef(b, page.id)); } : undefined}
        subtitles={{ has: page.captions.cues.length > 0, shown: subtitlesShown, toggle: () => setSubtitlesShown((v) => !v), style: subtitleStyle,
          make: subtitleStyle ? makeSubtitles(page.captions, t, subtitleStyle, openSettings) : undefined }}
        subtitleRow={page.captions.cues.length > 0 ? (px) => <SubtitleBlocks captions={page.captions} pxPerMs={px} onProblem={(text) => page.say(text, true)} onSeek={(ms) => page.setPlayhead(ms)} /> : null}
        projectId={page.id} bringClip={(from, clip) => studioApi.bringClip(page.id, from, clip)}
        relinkTo={(src) => relinkCandidates(src, listing)} exportClip={exportClip}
        pickRelink={() => pickRelink(page.id, { choose: chooseFile, upload: studioApi.upload })}
        addToSaved={(blocks, asOne) => {
          void saveClips(page.id, savedClipsBody(blocks, page.film, page.info.spans ?? [], asOne), t).then((m) => page.say(m.text, m.error));
        }}
        loudness={async (path, from, to) => Number((await studioApi.loudness(page.id, path, from, to))?.lufs)} />
      <AudioMeters levels={() => (page.clock as SoundEngine | null)?.levels?.() ?? null} playing={() => Boolean(page.clock?.playing)} words={t} />
    </div>
  );
}
