// The page of one project: the title bar over a row of the assets, layers, viewer and inspector panes,
// above the timeline. It makes the page's shared state (ProjectPage), lays the panes out by the rules
// of shell/layout.ts and wires each screen to that state and to the studio. The film as the screens
// show it is shell/filmView.ts's, the panes' switches shell/usePanes.ts's, the player and keys
// shell/playback.ts's and the chat's side shell/chat.ts's; the app hands in the dialogs it owns.
import { useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from 'react';
import { studioApi } from '../lib/api';
import { listenSettingsMenu, panelWidth, reportTitle, type StudioHost } from '../lib/host';
import { useWords } from '../lib/prefs';
import { WINDOW_EVENTS } from '../lib/storage';
import { LoadingScreen } from '../lib/ui/LoadingScreen';
import { ProjectPage } from './page/page';
import { PAD_PX, TIMELINE_MIN, storeSize } from './shell/layout';
import { TabStrip } from './shell/TabStrip';
import { TitleBar } from './shell/TitleBar';
import { Seam } from './shell/Panes';
import { TimelinePane, useMarkers } from './shell/TimelinePane';
import { markerLaneShown } from './timeline/markers';
import { timelineContentHeight } from './timeline/view/layout';
import { trackHeightsOf } from './page/tracks';
import { PlayerBar } from './player/PlayerBar';
import { VersionsPanel } from './shell/VersionsPanel';
import { versionLabel } from './page/versions';
import { VersionPreviewView } from './viewer/VersionPreview';
import { PreparingNotice } from './viewer/PreparingNotice';
import { SpendDialog, SpendNoticeBar } from './shell/SpendDialog';
import { ExportCenter } from './exports/ExportCenter';
import { exportingShare } from './exports/exportAsks';
import { ExportTray } from './exports/ExportTray';
import { useChatLink, useChatPanel } from './page/chat';
import { AssistantPanel } from './assistant/AssistantPanel';
import { AssistantClient } from './assistant/client';
import { useOutsideAgent } from './assistant/outsideAgent';
import { useFileDrop } from './page/fileDrop';
import { atPlayhead, useFilmView } from './page/filmView';
import { pageActions } from './page/pageActions';
import { PaneRow } from './shell/PaneRow';
import { usePlayback } from './page/playback';
import { useBoxSize, useWindowHeight } from './shell/sizes';
import { usePanes } from './shell/usePanes';
import { saveClips, savedClipsBody } from './page/saving';
import { clipRef } from './page/refs';

/** The app's dialogs the editor opens over itself, handed in by the router. */
export type EditorDialogs = {
  /** The project library, closed through onClose (it opens other projects itself); with `examples`,
   *  on its examples gallery. */
  library: (onClose: () => void, examples?: { open?: string }) => ReactNode;
  /** The settings at a section by name (one the settings do not know shows their first). */
  settings: (section: string, onClose: () => void) => ReactNode;
  /** Opens another project (a tab of its own in the desktop program). */
  open: (id: string) => void;
  /** The account's button for the title bar (nothing while signed out). */
  account?: () => ReactNode;
  /** Opens the account dialog with the credits (the title bar's account button shows it). */
  openAccount?: () => void;
  /** Whether the person is signed in (null while unknown): the assistant asks for its options
   *  again when it changes. */
  signedIn: boolean | null;
};

type Props = { id: string; host: StudioHost | null; dialogs: EditorDialogs; onGone: () => void };

/** The project's page state, open while the editor shows it, redrawn on every change. */
function useProjectPage(id: string, onGone: () => void) {
  const page = useMemo(() => new ProjectPage(id, { onGone }), [id]);
  useSyncExternalStore(page.subscribe, page.snapshot);
  useEffect(() => {
    page.open();
    return () => page.close();
  }, [page]);
  // Changed preferences ask for the videos' proxy states again.
  useEffect(() => {
    const on = () => page.askProxies();
    window.addEventListener(WINDOW_EVENTS.prefs, on);
    return () => window.removeEventListener(WINDOW_EVENTS.prefs, on);
  }, [page]);
  return page;
}

/** How long a box the chat points at flashes on the picture. */
const FLASH_MS = 1500;

export function ProjectEditor({ id, host, dialogs, onGone }: Props) {
  const t = useWords();
  const page = useProjectPage(id, onGone);
  // Open, and when the chat asked for the examples, on them.
  const [library, setLibrary] = useState<false | { examples?: { open?: string } }>(false);
  const [settings, setSettings] = useState<string | null>(null);
  // Open, and on one clip when a block's menu asked.
  const [exporting, setExporting] = useState<false | { clip?: string }>(false);
  useEffect(() => listenSettingsMenu(host, setSettings), [host]);
  const [rowRef, row] = useBoxSize<HTMLDivElement>();
  const [mainRef, main] = useBoxSize<HTMLDivElement>();
  const windowHeight = useWindowHeight();
  const { panel, chat, page: pageChat } = useChatPanel(host);
  const outside = useOutsideAgent(useMemo(() => new AssistantClient(id), [id]));

  const name = page.name;
  useEffect(() => { if (name) reportTitle(host, name); }, [host, name]);
  const { lanes, totalMs, stage } = useFilmView(page);
  // The timeline's markers live here: the height the timeline asks for counts their lane.
  const [markers, writeMarkers] = useMarkers(page);
  const [reveal, setReveal] = useState<{ path: string; seq: number } | null>(null);
  const showFile = (path: string) => {
    setSwitches((s) => ({ ...s, assetsOn: true }));
    setReveal((r) => ({ path, seq: (r?.seq ?? 0) + 1 }));
  };
  const { setSwitches, layout, menuSwitches, viewerSwitches } = usePanes({
    t, panel, width: row.w, height: main.h, windowHeight, selectionEmpty: page.selected.length === 0,
    contentHeight: timelineContentHeight(lanes, { markerLane: markerLaneShown(markers), heights: trackHeightsOf(page) }),
  });
  const actions = pageActions({ page, id, name, totalMs, t, openExport: () => setExporting({}) });
  const share = exportingShare(page.exports);
  useEffect(() => { if (host?.tabs?.report) host.tabs.report({ exporting: share }); }, [host, share]);
  const { transport, commands, keys } = usePlayback(page, lanes, totalMs, layout.timeline.shown, { list: markers, write: writeMarkers, words: t });
  const [subtitlesOn, setSubtitlesOn] = useState(false);
  const [flash, setFlash] = useState<{ x: number; y: number; w: number; h: number; seq: number } | null>(null);
  useEffect(() => {
    if (!flash) return;
    const timer = setTimeout(() => setFlash(null), FLASH_MS);
    return () => clearTimeout(timer);
  }, [flash]);
  const { flushSelection } = useChatLink({
    chat, page, id, lanes, stage, commands: {
      pause: () => transport.pause(), seek: (ms) => transport.seek(ms), select: (ids) => page.select(ids),
      setRange: (r) => transport.setRange(r), openSettings: setSettings, showFile,
      flashBox: (b) => setFlash((f) => ({ ...b, seq: (f?.seq ?? 0) + 1 })),
      showSubtitles: () => { setSubtitlesOn(true); setSwitches((s) => ({ ...s, inspectorOn: true })); },
      showExamples: (open) => setLibrary({ examples: open === undefined ? {} : { open } }),
      closeExamples: () => setLibrary((l) => (l && l.examples ? false : l)),
    },
  });
  const drop = useFileDrop(page, t);
  // The stage's clip menu runs the timeline's own commands on the clip it selected.
  const blockOf = (clip: string) => lanes.flatMap((l) => l.blocks).find((x) => x.clipId === clip);
  page.clipActs = layout.timeline.shown ? {
    span: (clip) => {
      const b = blockOf(clip);
      return b ? [b.startMs, b.endMs] : null;
    },
    split: () => commands.current?.split(), copy: () => commands.current?.copy(), paste: () => commands.current?.paste(),
    duplicate: () => commands.current?.duplicate(), exportClip: (clip) => setExporting({ clip }),
    addToSaved: (clip) => {
      const b = blockOf(clip);
      if (b) void saveClips(page.id, savedClipsBody([b], page.film, page.info.spans ?? [], false), t).then((m) => page.say(m.text, m.error));
    },
    refer: page.refer ? (clip) => {
      const b = blockOf(clip);
      if (b) page.refer?.(clipRef(b, page.id));
    } : null,
  } : null;

  if (page.loadError) {
    return (
      <main className="project-error" role="alert">
        <p>{page.loadError}</p>
        <button type="button" onClick={onGone}>{t('editor.projects')}</button>
      </main>
    );
  }
  if (!page.reply) return <LoadingScreen label="editor.opening" />;

  const here = atPlayhead(lanes, page);
  const chatRight = panel.open ? Math.max(0, panelWidth(panel) - PAD_PX) : 0;
  const say = (m: string, e?: boolean) => page.say(m, e);
  const shownVersion = page.versions.previewing;
  const shownLabel = shownVersion ? page.versions.state.versions.find((v) => v.commit === shownVersion.commit) : undefined;

  return (
    <div className="project-page" data-project={id} data-files-tick={page.filesTick} {...drop.attrs} style={{ paddingRight: PAD_PX + chatRight }}>
      <TitleBar name={name} browser={!host?.tabs} host={host} outside={outside} account={dialogs.account?.()} onUpdate={() => setSettings('general')}
        switches={menuSwitches} onRename={actions.rename}
        onSettings={() => setSettings('general')} versionsOpen={page.versions.open} onVersions={() => page.versions.setOpen(!page.versions.open)}
        tabs={host?.tabs ? <TabStrip host={host} projectId={id} name={name} onRename={actions.rename} onOpenLauncher={() => setLibrary({})} onCover={actions.cover} say={say} /> : undefined}
        onProjects={() => setLibrary(library ? false : {})} onExport={actions.exportFilm} onCover={actions.cover}
        onReveal={() => { studioApi.revealProject(id).catch(() => {}); }} />
      <div className="project-main" ref={mainRef}>
        <PaneRow rowRef={rowRef} rowW={row.w} page={page} layout={layout} setSwitches={setSwitches} stage={stage}
          subtitles={[subtitlesOn, setSubtitlesOn]} flash={flash} openSettings={setSettings}
          refer={(ref) => chat.refer(ref)} reveal={reveal} lanes={lanes} replaceItems={(clipId) => commands.current?.replaceItems?.(clipId) ?? []}
          timeline={{ target: () => commands.current?.target() ?? null, seek: (ms) => transport.seekPaused(ms) }}
          viewer={{
            switches: viewerSwitches, missing: here.missing,
            bar: <PlayerBar transport={transport} fps={page.fps} hint={(a) => keys.hint(a)} clock={() => page.clock} subtitles={page.captions.cues.length > 0}
              target={() => document.querySelector<HTMLElement>(`.project-page[data-project="${id}"] .viewer`)} />,
            notices: here.preparing ? <PreparingNotice file={here.preparing.file} preparing={here.preparing.preparing} /> : null,
            over: shownVersion ? (
              <VersionPreviewView key={shownVersion.commit} shown={shownVersion} label={shownLabel ? versionLabel(shownLabel, t) : shownVersion.commit.slice(0, 7)}
                fps={page.fps} fallbackStage={stage} onBack={() => page.versions.endPreview()} />
            ) : undefined,
          }} />
        {layout.timeline.shown ? (
          <>
            <Seam vertical value={layout.timeline.height} sign={-1}
              onSize={(px, done) => {
                const h = Math.max(TIMELINE_MIN, main.h > 0 ? Math.min(px, main.h - 226) : px);
                setSwitches((s) => ({ ...s, savedTimelineHeight: h }));
                if (done) storeSize('savedTimelineHeight', h);
              }} />
            <div className="timeline-box" style={{ height: layout.timeline.height }}>
              <TimelinePane page={page} lanes={lanes} markers={markers} onMarkers={writeMarkers} totalMs={totalMs} transport={transport} commandsRef={commands}
                subtitleStyle={() => { setSubtitlesOn(true); setSwitches((sw) => ({ ...sw, inspectorOn: true })); }} openSettings={setSettings}
                exportClip={(clip) => setExporting({ clip })} />
            </div>
          </>
        ) : null}
      </div>
      {page.versions.open ? (
        <VersionsPanel feed={page.versions} name={name} exporting={page.exports.some((j) => j.status === 'waiting' || j.status === 'running')}
          onClose={() => page.versions.setOpen(false)} onOpen={dialogs.open} say={say}
          onPreview={() => transport.pause()} />
      ) : null}
      {page.toast ? <div className={`toast${page.toast.error ? ' error' : ''}`} role="status">{page.toast.text}</div> : null}
      {library ? dialogs.library(() => setLibrary(false), library.examples) : null}
      {exporting ? (
        <ExportCenter id={id} title={name} durationMs={totalMs} fps={page.fps} playheadMs={page.playheadMs}
          film={page.film} clip={exporting.clip ?? page.selected[0]} jobs={page.exports}
          onJobs={(jobs, titles) => page.setExports(jobs, titles)} onClose={() => setExporting(false)} say={say} />
      ) : null}
      <ExportTray project={id} jobs={page.exports} batches={page.exportBatches} onDismiss={(b) => page.dismissBatch(b)} say={say} />
      {pageChat ? <AssistantPanel projectId={id} title={() => page.name} panel={panel} command={(c) => pageChat.command(c)}
        take={(put, skill) => pageChat.take(put, skill)} selection={() => { flushSelection(); return pageChat.selection; }}
        addSkill={typeof host?.skills?.add === 'function' ? () => host.skills!.add!() : undefined}
        signedIn={dialogs.signedIn} openAccount={dialogs.openAccount} /> : null}
      {settings ? dialogs.settings(settings, () => setSettings(null)) : null}
      {drop.over ? <div className="file-drag-cover" aria-hidden="true" /> : null}
      {page.spend.notice ? <SpendNoticeBar notice={page.spend.notice} onDismiss={() => page.spendDone(null)} /> : null}
      {page.spend.asks[0] ? <SpendDialog key={page.spend.asks[0].id} ask={page.spend.asks[0]} onDone={(askId) => page.spendDone(askId)} /> : null}
    </div>
  );
}
