// The project page's row of panes above the timeline: assets, layers, the viewer and the inspector,
// each pane beside the viewer with the seam that sizes it.
//
//   <PaneRow rowRef={rowRef} rowW={row.w} page={page} layout={layout} setSwitches={setSwitches} viewer={...} ... />

import { useCallback, useState, type ReactNode } from 'react';
import type { MenuItem } from '../../lib/ui/ContextMenu';
import type { ChatRef } from '../../lib/host';
import { ASSETS_MIN, INSPECTOR_MIN, LAYERS_MIN, PAD_PX, storeSize, type Layout, type Switches } from './layout';
import { MediaPool } from '../pool/MediaPool';
import { FileProperties, MediaViewer, type ViewerFile } from '../viewer/MediaViewer';
import { useSavedFacts } from '../viewer/savedView';
import { poolEntries, type PoolEntry } from '../pool/pool';
import { useWords } from '../../lib/prefs';
import { dropOnPicture, placeOps } from '../pool/placing';
import { timelinePrefs } from '../timeline/prefs';
import { addedSavedOps } from '../pool/addSaved';
import { readTaken } from '../timeline/saved';
import { importDropped } from '../page/pickers';
import type { EditMode } from '../timeline/landing';
import type { ProjectPage } from '../page/page';
import { Seam, SubtitlesPanel } from './Panes';
import { Layers } from '../layers/Layers';
import { Captions } from 'lucide-react';
import { Inspector } from '../inspector/Inspector';
import type { TimelineLane } from '../timeline/lanes';
import { Viewer, type ViewerSwitch } from '../viewer/Viewer';
import { MakeSubtitles } from '../captions/MakeSubtitles';
import { SubtitleLook } from '../captions/SubtitleLook';
import { SubtitleTranslate } from '../captions/SubtitleTranslate';
import { SubtitleUndo } from '../captions/SubtitleUndo';
import { SubtitleOverlay } from '../captions/SubtitleBlocks';
import { SubtitleStyle } from '../captions/SubtitleStyle';
import { SubtitleFiles } from '../captions/SubtitleFiles';
import { heardAt } from '../captions/heard';

type Props = {
  rowRef: (el: HTMLDivElement | null) => void;
  rowW: number;
  page: ProjectPage;
  layout: Layout;
  setSwitches: (f: (s: Switches) => Switches) => void;
  stage: { w: number; h: number };
  /** The viewer's header switches, its player bar, the missing file under the playhead and its notices;
   *  `over`, what covers the picture instead of a viewed file (a saved version). */
  viewer: { switches: ViewerSwitch[]; bar: ReactNode; missing: string | null; notices: ReactNode; over?: ReactNode };
  /** Hands a file's reference to the chat. */
  refer?: (ref: ChatRef) => void;
  /** A file the pool is asked to show (a new sequence number asks again). */
  reveal?: { path: string; seq: number } | null;
  /** The timeline's rows, where a placed file lands. */
  lanes: TimelineLane[];
  /** A box of the stage flashed on the picture, in stage pixels. */
  flash?: { x: number; y: number; w: number; h: number } | null;
  /** Whether the inspector column shows the film's subtitles instead of the selection. */
  subtitles: [boolean, (on: boolean) => void];
  /** The entries that replace a clip's file, from the timeline's own. */
  replaceItems?: (clipId: string) => MenuItem[];
  /** Opens the settings on a section (the way to sign in, for the subtitles' making). */
  openSettings?: (section: string) => void;
  /** The timeline's target row (the film index of the row last clicked) and a seek of the playhead. */
  timeline?: { target: () => number | null; seek: (ms: number) => void };
};

export function PaneRow({ rowRef, rowW, page, layout, setSwitches, stage, viewer, refer, reveal, lanes, subtitles, flash, replaceItems, openSettings, timeline }: Props) {
  const t = useWords();
  const [assetPick, setAssetPick] = useState<string | null>(null);
  const [subtitlesMode, setSubtitlesMode] = subtitles;
  const sayProblem = useCallback((text: string) => page.say(text, true), [page]);
  const playClock = useCallback(() => page.clock, [page]);
  const switches: ViewerSwitch[] = [...viewer.switches, {
    key: 'subtitles', icon: Captions, label: t('editor.subtitles'), on: subtitlesMode && layout.inspector.shown,
    toggle: () => {
      const on = !(subtitlesMode && layout.inspector.shown);
      setSubtitlesMode(on);
      if (on) setSwitches((s) => ({ ...s, inspectorOn: true }));
    },
  }];
  const picked = assetPick ? poolEntries(page.listing, page.facts, page.proxyStates).find((e) => e.path === assetPick) : undefined;
  const [savedPick, setSavedPick] = useState<ViewerFile | null>(null);
  const viewed: ViewerFile | null = useSavedFacts(savedPick) ?? (picked ? { entry: picked, id: page.id, folder: page.reply?.folder ?? '' } : null);
  // The pool adds at the end of a track, the viewer at the playhead; an add at the playhead moves
  // the playhead to the added clip's end.
  const place = async (e: PoolEntry, mode: EditMode, range: { inMs: number; outMs: number } | null) => {
    const laid = placeOps(e, mode, range, { lanes, film: page.film, stage, playheadMs: page.playheadMs, fps: page.fps,
      at: mode === null ? 'end' : 'playhead', target: timeline?.target() ?? null, magnet: timelinePrefs().magnet });
    if (!laid) return;
    const msg = await page.edit(laid.ops, 'history.stepAddAsset');
    if (!msg && laid.atPlayhead) timeline?.seek(laid.endMs);
  };
  const addSaved = async (e: PoolEntry) => {
    let got: unknown;
    try {
      got = await page.takeSaved(e.path);
    } catch {
      return;
    }
    const taken = readTaken(got);
    const ops = taken ? addedSavedOps(taken, e, { lanes, film: page.film, stage, playheadMs: page.playheadMs, fps: page.fps }) : null;
    if (!ops) { page.say(t('timeline.notClip'), true); return; }
    await page.edit(ops, 'history.stepAddAsset');
  };
  // Files dropped on the picture: imported into assets, probed, and put in the film at the playhead
  // as one step; the first failed import stops the rest with its message.
  const dropFiles = async (files: File[]) => {
    let rs;
    try {
      rs = await importDropped(page.id, files);
    } catch (e) {
      page.say(e instanceof Error && e.message ? e.message : t('editor.importFailed'), true);
      return;
    }
    const r = dropOnPicture(rs, { lanes, film: page.film, stage, playheadMs: page.playheadMs, fps: page.fps });
    if ('error' in r) { page.say(t(r.error === 'locked' ? 'timeline.trackLocked' : 'timeline.notClip'), true); return; }
    await page.edit(r.ops, 'history.stepAddAsset');
  };
  const viewerW = Math.max(0, rowW - (layout.assets.shown ? layout.assets.width + PAD_PX : 0)
    - (layout.layers.shown ? layout.layers.width + PAD_PX : 0) - (layout.inspector.shown ? layout.inspector.width + PAD_PX : 0));
  return (
    <div className="project-row" ref={rowRef}>
      {layout.assets.shown ? (
        <>
          <MediaPool width={layout.assets.width} listing={page.listing} facts={page.facts} proxies={page.proxyStates}
            selected={assetPick} onSelect={setAssetPick} reveal={reveal ?? null}
            act={{
              id: page.id, folder: page.reply?.folder ?? '', filesTick: page.filesTick, film: page.film, filmSettled: page.store?.answered ?? true, pagePictures: true, say: (m, e) => page.say(m, e),
              // An unreadable film takes no edit (the store drops it without a word): the clips cannot
              // go, so neither may their files.
              dropClips: (ids) => (page.store?.broken ? Promise.resolve(`${t('editor.broken')} ${page.store.broken}`)
                : page.edit(ids.map((clip) => ({ op: 'remove', clip })), 'history.stepDelete')), refer,
              place: (e) => void place(e, null, null),
              viewSaved: (v) => setSavedPick(v ? { ...v, id: page.id, saved: true } : null),
              addSaved: (e) => void addSaved(e),
            }} />
          <Seam vertical={false} value={layout.assets.width} sign={1}
            onSize={(px) => setSwitches((s) => ({ ...s, assetsWidth: Math.max(ASSETS_MIN, px) }))} />
        </>
      ) : null}
      {layout.layers.shown ? (
        <>
          <Layers width={layout.layers.width} page={page} lanes={lanes} onClose={() => setSwitches((s) => ({ ...s, layersOn: false }))} />
          <Seam vertical={false} value={layout.layers.width} sign={1} label={t('layers.resize')}
            onSize={(px) => setSwitches((s) => ({ ...s, layersWidth: Math.max(LAYERS_MIN, px) }))} />
        </>
      ) : null}
      <Viewer page={page} stage={stage} width={viewerW} flash={flash} onDropFiles={(f) => void dropFiles(f)} switches={switches} missing={viewer.missing} bar={viewer.bar} notices={viewer.notices} subtitle={<SubtitleOverlay captions={page.captions} playheadMs={page.playheadMs} stage={stage} clock={playClock} movable={subtitlesMode && layout.inspector.shown && !viewed} onProblem={sayProblem} />}
        over={viewer.over ?? (viewed ? <MediaViewer file={viewed} fps={page.fps} onClose={() => setAssetPick(null)} place={viewed.saved ? undefined : (mode, range) => void place(viewed.entry, mode, range)} /> : null)} />
      {layout.inspector.shown ? (
        <>
          <Seam vertical={false} value={layout.inspector.width} sign={-1}
            onSize={(px, done) => {
              const w = Math.max(INSPECTOR_MIN, Math.min(px, rowW - 280));
              setSwitches((s) => ({ ...s, inspectorWidth: w }));
              if (done) storeSize('inspectorWidth', w);
            }} />
          {viewed ? <FileProperties file={viewed} width={layout.inspector.width} /> : subtitlesMode ? (
            <SubtitlesPanel width={layout.inspector.width} lines={page.subtitles} playheadMs={page.playheadMs} onSeek={(ms) => page.setPlayhead(ms)}
              onRetype={(i, text) => {
                const cue = page.captions.cues[i];
                if (cue) page.captions.retypeSource(cue, text).catch((e) => page.say(e instanceof Error ? e.message : String(e), true));
              }}
              onRemove={(i) => {
                const cue = page.captions.cues[i];
                if (cue) page.captions.remove(cue).catch((e) => page.say(e instanceof Error ? e.message : String(e), true));
              }}
              tools={<>
                <SubtitleLook captions={page.captions} onProblem={(text) => page.say(text, true)} />
                <SubtitleStyle captions={page.captions} onProblem={(text) => page.say(text, true)} />
                <SubtitleTranslate captions={page.captions} onProblem={(text) => page.say(text, true)} />
                <SubtitleUndo captions={page.captions} onProblem={(text) => page.say(text, true)} />
                <SubtitleFiles captions={page.captions} onProblem={(text) => page.say(text, true)}
                  playheadAt={() => heardAt(page.film, page.playheadMs, page.captions.heard, (src) => page.facts.get(src)?.durationMs)} />
                <MakeSubtitles captions={page.captions} lengthOf={(src) => page.facts.get(src)?.durationMs} openSettings={openSettings} />
              </>} />
          ) : (
            <Inspector width={layout.inspector.width} page={page} lanes={lanes} stage={stage} replaceItems={replaceItems}
              onClose={() => setSwitches((s) => ({ ...s, inspectorOn: false }))} />
          )}
        </>
      ) : null}
    </div>
  );
}
