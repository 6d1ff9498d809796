// The page of one project: the title bar over a row of the assets, layers, viewer and inspector panes,
// above the timeline. It makes the page's shared state (ProjectPage), lays the panes out by the rules
// of shell/layout.ts and wires each screen to that state and to the studio.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { Layers, PanelLeft, PanelRight } from 'lucide-react';
import { studioApi } from '../lib/api';
import { ChatPanelState, PageChat, chatMembers, checkCommand, listen, panelOf, panelWidth, reportTitle, type StudioHost } from '../lib/host';
import { useWords } from '../lib/prefs';
import { format } from '../lib/words';
import { LoadingScreen } from '../lib/ui/LoadingScreen';
import { buildLanes } from './timeline/lanes';
import { ProjectPage } from './shell/page';
import { crowdsInspector, defaultSwitches, paneLayout, storeSize, storeSwitch, INSPECTOR_MIN, LAYERS_MIN, ASSETS_MIN, PAD_PX, TIMELINE_MIN, type Switches } from './shell/layout';
import { TabStrip } from './shell/TabStrip';
import { TitleBar, renameFailure, renameProject, type LayoutSwitch } from './shell/TitleBar';
import { InspectorPane, LayersPane, Seam } from './shell/Panes';
import { MediaPool } from './shell/MediaPool';
import { TimelinePane, markerLaneShown, timelineContentHeight, useMarkers } from './shell/TimelinePane';
import type { TimelineCommands } from './timeline/view/TimelineView';
import { Transport } from './player/transport';
import { PlayerBar } from './player/PlayerBar';
import { editorKeys } from './shortcuts/keys';
import { Viewer } from './shell/Viewer';
import { VersionsPanel } from './shell/VersionsPanel';
import { PreparingNotice } from './shell/PreparingNotice';
import { ExportCenter, exportingShare } from './shell/ExportCenter';
import { preparingOf } from './shell/proxies';
import { WINDOW_EVENTS } from '../lib/storage';
import { isMissing } from './shell/media';
import { dispatchKey, releaseKey } from './shell/keys';
import { SelectionReport, clipRef } from './shell/refs';

/** The app's dialogs the editor opens over itself, handed in by the router. */
export type EditorDialogs = {
  /** The project library, closed through onClose (it opens other projects itself). */
  library: (onClose: () => void) => ReactNode;
  /** The settings at a section by name (one the settings do not know shows their first). */
  settings: (section: string, onClose: () => void) => ReactNode;
};

type Props = { id: string; host: StudioHost | null; dialogs: EditorDialogs; onGone: () => void };

/** The size of an element, measured again whenever it changes. */
function useBoxSize<T extends HTMLElement>(): [(el: T | null) => void, { w: number; h: number }] {
  const [size, setSize] = useState({ w: 0, h: 0 });
  const observer = useRef<ResizeObserver | null>(null);
  const ref = (el: T | null) => {
    observer.current?.disconnect();
    observer.current = null;
    if (!el) return;
    const measure = () => setSize((s) => (s.w === el.clientWidth && s.h === el.clientHeight ? s : { w: el.clientWidth, h: el.clientHeight }));
    measure();
    observer.current = new ResizeObserver(measure);
    observer.current.observe(el);
  };
  return [ref, size];
}

function usePanel(host: StudioHost | null) {
  const own = useMemo(() => new ChatPanelState(), []);
  const panel = panelOf(host, own);
  const chat = useMemo(() => chatMembers(host, new PageChat(own)), [host, own]);
  const [, redraw] = useState(0);
  useEffect(() => {
    const off = panel.onChange((() => redraw((n) => n + 1)) as never);
    return typeof off === 'function' ? off : undefined;
  }, [panel]);
  return { panel, chat };
}

export function ProjectEditor({ id, host, dialogs, onGone }: Props) {
  const t = useWords();
  const page = useMemo(() => new ProjectPage(id, { onGone }), [id]);
  useSyncExternalStore(page.subscribe, page.snapshot);
  useEffect(() => {
    page.open();
    return () => page.close();
  }, [page]);

  const [library, setLibrary] = useState(false);
  const [settings, setSettings] = useState<string | null>(null);
  const [exporting, setExporting] = useState(false);
  useEffect(() => {
    const offSettings = listen(host?.settings?.onOpen, host?.settings, () => setSettings('general'));
    const offCli = listen(host?.cli?.onOpen, host?.cli, () => setSettings('cli'));
    return () => { offSettings(); offCli(); };
  }, [host]);
  const [switches, setSwitches] = useState<Switches>(defaultSwitches);
  const [assetPick, setAssetPick] = useState<string | null>(null);
  const [rowRef, row] = useBoxSize<HTMLDivElement>();
  const [mainRef, main] = useBoxSize<HTMLDivElement>();
  const { panel, chat } = usePanel(host);
  const [winH, setWinH] = useState(() => globalThis.innerHeight ?? 800);
  useEffect(() => {
    const on = () => setWinH(globalThis.innerHeight);
    window.addEventListener('resize', on);
    return () => window.removeEventListener('resize', on);
  }, []);

  const name = page.name;
  useEffect(() => { if (name) reportTitle(host, name); }, [host, name]);

  const film = page.film;
  const info = page.info;
  const lanes = useMemo(() => (film ? buildLanes(film, {
    spans: info.spans, sounds: info.sounds as never,
    durations: Object.fromEntries([...page.facts].filter(([, f]) => f.durationMs).map(([p, f]) => [p, f.durationMs! / 1000])),
  }) : []), [film, info, page.facts]);
  const totalMs = Math.max(info.duration ? info.duration * 1000 : 0, ...lanes.flatMap((l) => l.blocks.map((b) => b.endMs)), 0);
  const selectedClip = useMemo(() => {
    const id0 = page.selected[0];
    for (const tr of film?.tracks ?? []) for (const c of tr?.clips ?? []) if (c?.id === id0) return c;
    return null;
  }, [film, page.selected]);
  const selectedBlock = lanes.flatMap((l) => l.blocks).find((b) => b.clipId === page.selected[0]);
  // The timeline's markers live here: the height the timeline asks for counts their lane.
  const markers = useMarkers(page);
  const stage = film?.stage && film.stage.w > 0 && film.stage.h > 0 ? film.stage : { w: info.width || 1920, h: info.height || 1080 };

  const report = useMemo(() => new SelectionReport((s) => chat.onSelection(s)), [chat]);
  useEffect(() => () => { report.stop(); chat.onHover(null); }, [report, chat]);
  useEffect(() => chat.onCommand((c) => {
    const cmd = checkCommand(c);
    if (cmd?.type === 'seek') page.setPlayhead((cmd.time as number) * 1000);
    else if (cmd?.type === 'select-clip' && typeof cmd.id === 'string') page.select([cmd.id]);
    else if (cmd?.type === 'settings') setSettings(typeof cmd.section === 'string' ? cmd.section : 'general');
  }), [chat, page]);
  useEffect(() => {
    if (!page.reply) return;
    const refs = lanes.flatMap((l) => l.blocks.filter((b) => b.clipId && page.selected.includes(b.clipId)).map((b) => clipRef(b, id, l.docIndex)));
    report.changed({ projectId: id, time: Math.round(page.playheadMs) / 1000, refs, range: null, stage: { w: stage.w, h: stage.h } });
  }, [report, page.playheadMs, page.selected, lanes, stage.w, stage.h]);

  const layoutInput = {
    ...switches, width: row.w, height: main.h, windowHeight: winH,
    selectionEmpty: page.selected.length === 0,
    assetsHosted: Boolean(panel.assets && panel.open),
    contentHeight: timelineContentHeight(lanes, { markerLane: markerLaneShown(markers) }),
  };
  const layout = paneLayout(layoutInput);

  const setSwitch = (k: 'assetsOn' | 'layersOn' | 'timelineOn' | 'inspectorOn', on: boolean) => {
    setSwitches((s) => {
      const next = { ...s, [k]: on };
      if (on && (k === 'assetsOn' || k === 'layersOn') && crowdsInspector({ ...layoutInput, ...s }, k === 'assetsOn' ? 'assets' : 'layers')) {
        next.inspectorOn = false;
      }
      return next;
    });
    if (k !== 'inspectorOn') storeSwitch(k, on);
  };
  const menuSwitches: LayoutSwitch[] = [
    ...(panel ? [{ key: 'chat', label: panel.label, on: panel.open, toggle: () => panel.setOpen(!panel.open) }] : []),
    ...(panel.assets ? [] : [{ key: 'assets', label: t('editor.assets'), on: switches.assetsOn, toggle: () => setSwitch('assetsOn', !switches.assetsOn) }]),
    { key: 'layers', label: t('editor.layers'), on: switches.layersOn, toggle: () => setSwitch('layersOn', !switches.layersOn) },
    { key: 'timeline', label: t('editor.timeline'), on: switches.timelineOn, toggle: () => setSwitch('timelineOn', !switches.timelineOn) },
    { key: 'inspector', label: t('editor.inspector'), on: switches.inspectorOn, toggle: () => setSwitch('inspectorOn', !switches.inspectorOn) },
  ];

  const rename = (to: string) => {
    const from = name;
    if (to === '' || to === from) return;
    page.setName(to);
    renameProject(id, from, to).catch((e) => {
      page.setName(from);
      page.say(renameFailure(e, to, t), true);
    });
  };

  const cover = () => {
    if (page.store?.broken || !(totalMs > 0)) { page.say(t('editor.notReady')); return; }
    const ms = Math.min(Math.max(0, page.playheadMs), totalMs - 1);
    studioApi.setCover(id, { ms })
      .then(() => page.say(t('editor.coverSet')), () => page.say(t('editor.coverFailed'), true));
  };
  const exportFilm = () => {
    if (page.store?.broken) page.say(`${t('editor.cantExport')} ${page.store.broken}`, true);
    else if (!(totalMs > 0)) page.say(t('editor.notReady'));
    else setExporting(true);
  };
  const share = exportingShare(page.exports);
  useEffect(() => { if (host?.tabs?.report) host.tabs.report({ exporting: share }); }, [host, share]);

  const transport = useMemo(() => new Transport({ clock: () => page.clock, setPlayhead: (ms) => page.setPlayhead(ms) }), [page]);
  useEffect(() => () => transport.close(), [transport]);
  transport.setFilm(totalMs, page.fps);
  useEffect(() => { if (!transport.playing) transport.playheadMs = page.playheadMs; }, [transport, page.playheadMs]);
  const commands = useRef<TimelineCommands | null>(null);
  const keys = editorKeys();
  useEffect(() => keys.subscribe(() => {}), [keys]);
  const keyContext = useRef<() => Parameters<typeof dispatchKey>[1]>(null!);
  keyContext.current = () => ({
    keys, transport, timeline: layout.timeline.shown ? commands.current : null, lanes, selected: page.selected,
    undo: () => void page.store?.undo(), redo: () => void page.store?.redo(), focus: document.activeElement,
  });
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => { dispatchKey(e, keyContext.current()); };
    const onUp = (e: KeyboardEvent) => releaseKey(e, keyContext.current());
    const onBlur = () => transport.releaseStop();
    window.addEventListener('keydown', onKey);
    window.addEventListener('keyup', onUp);
    window.addEventListener('blur', onBlur);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('keyup', onUp);
      window.removeEventListener('blur', onBlur);
    };
  }, [page, transport]);

  const drop = useFileDrop(page, t);
  useEffect(() => {
    const on = () => page.askProxies();
    window.addEventListener(WINDOW_EVENTS.prefs, on);
    return () => window.removeEventListener(WINDOW_EVENTS.prefs, on);
  }, [page]);

  if (page.loadError) {
    return (
      <main className="project-error" role="alert">
        <p>{page.loadError}</p>
        <button type="button" onClick={onGone}>{t('editor.projects')}</button>
      </main>
    );
  }
  if (!page.reply) return <LoadingScreen label="editor.opening" />;

  const missingAtPlayhead = lanes.flatMap((l) => l.blocks)
    .find((b) => !b.off && b.startMs <= page.playheadMs && page.playheadMs < b.endMs && isMissing(b.src, page.listing));
  const atPlayhead = lanes.flatMap((l) => l.blocks).filter((b) => !b.off && b.startMs <= page.playheadMs && page.playheadMs < b.endMs);
  const preparingBlock = atPlayhead.find((b) => preparingOf(page.proxyStates[b.src]));
  const preparing = preparingBlock ? preparingOf(page.proxyStates[preparingBlock.src]) : null;
  const chatRight = panel.open ? Math.max(0, panelWidth(panel) - PAD_PX) : 0;
  const viewerW = Math.max(0, row.w - (layout.assets.shown ? layout.assets.width + PAD_PX : 0)
    - (layout.layers.shown ? layout.layers.width + PAD_PX : 0) - (layout.inspector.shown ? layout.inspector.width + PAD_PX : 0));

  return (
    <div className="project-page" data-project={id} data-files-tick={page.filesTick} {...drop.attrs} style={{ paddingRight: PAD_PX + chatRight }}>
      <TitleBar name={name} browser={!host?.tabs} switches={menuSwitches} onRename={rename}
        onSettings={() => setSettings('general')} versionsOpen={page.versions.open} onVersions={() => page.versions.setOpen(!page.versions.open)}
        tabs={host?.tabs ? <TabStrip host={host} projectId={id} name={name} onRename={rename} onOpenLauncher={() => setLibrary(true)} onCover={cover} say={(m, e) => page.say(m, e)} /> : undefined}
        onProjects={() => setLibrary(!library)} onExport={exportFilm} onCover={cover}
        onReveal={() => { studioApi.revealProject(id).catch(() => {}); }} />
      <div className="project-main" ref={mainRef}>
        <div className="project-row" ref={rowRef}>
          {layout.assets.shown ? (
            <>
              <MediaPool width={layout.assets.width} listing={page.listing} facts={page.facts} proxies={page.proxyStates}
                selected={assetPick} onSelect={setAssetPick}
                act={{
                  id, folder: page.reply?.folder ?? '', filesTick: page.filesTick, film, say: (m, e) => page.say(m, e),
                  dropClips: (ids) => page.edit(ids.map((clip) => ({ op: 'remove', clip })), 'history.stepDelete'),
                }} />
              <Seam vertical={false} value={layout.assets.width} sign={1}
                onSize={(px) => setSwitches((s) => ({ ...s, assetsWidth: Math.max(ASSETS_MIN, px) }))} />
            </>
          ) : null}
          {layout.layers.shown ? (
            <>
              <LayersPane width={layout.layers.width} />
              <Seam vertical={false} value={layout.layers.width} sign={1}
                onSize={(px) => setSwitches((s) => ({ ...s, layersWidth: Math.max(LAYERS_MIN, px) }))} />
            </>
          ) : null}
          <Viewer page={page} stage={stage} width={viewerW}
            switches={[
              ...(panel.assets && panel.open ? [] : [{ key: 'assets', icon: PanelLeft, label: t('editor.assets'), on: switches.assetsOn, toggle: () => setSwitch('assetsOn', !switches.assetsOn) }]),
              { key: 'layers', icon: Layers, label: t('editor.layers'), on: switches.layersOn, toggle: () => setSwitch('layersOn', !switches.layersOn) },
              { key: 'inspector', icon: PanelRight, label: t('editor.inspector'), on: switches.inspectorOn, toggle: () => setSwitch('inspectorOn', !switches.inspectorOn) },
            ]}
            missing={missingAtPlayhead ? missingAtPlayhead.src.split('/').pop() ?? missingAtPlayhead.src : null}
            bar={<PlayerBar transport={transport} fps={page.fps} hint={(a) => keys.hint(a)} clock={() => page.clock}
              target={() => document.querySelector<HTMLElement>(`.project-page[data-project="${id}"] .viewer`)} />}
            notices={preparing && preparingBlock ? <PreparingNotice file={preparingBlock.src.split('/').pop() ?? preparingBlock.src} preparing={preparing} /> : null} />
          {layout.inspector.shown ? (
            <>
              <Seam vertical={false} value={layout.inspector.width} sign={-1}
                onSize={(px, done) => {
                  const w = Math.max(INSPECTOR_MIN, Math.min(px, row.w - 280));
                  setSwitches((s) => ({ ...s, inspectorWidth: w }));
                  if (done) storeSize('inspectorWidth', w);
                }} />
              <InspectorPane width={layout.inspector.width} clip={selectedClip}
                lengthMs={selectedBlock ? selectedBlock.endMs - selectedBlock.startMs : null} />
            </>
          ) : null}
        </div>
        {layout.timeline.shown ? (
          <>
            <Seam vertical value={layout.timeline.height} sign={-1}
              onSize={(px, done) => {
                const h = Math.max(TIMELINE_MIN, main.h > 0 ? Math.min(px, main.h - 226) : px);
                setSwitches((s) => ({ ...s, savedTimelineHeight: h }));
                if (done) storeSize('savedTimelineHeight', h);
              }} />
            <div className="timeline-box" style={{ height: layout.timeline.height }}>
              <TimelinePane page={page} lanes={lanes} markers={markers} totalMs={totalMs} transport={transport} commandsRef={commands} />
            </div>
          </>
        ) : null}
      </div>
      {page.versions.open ? (
        <VersionsPanel feed={page.versions} name={name} onClose={() => page.versions.setOpen(false)} say={(m, e) => page.say(m, e)} />
      ) : null}
      {page.toast ? <div className={`toast${page.toast.error ? ' error' : ''}`} role="status">{page.toast.text}</div> : null}
      {library ? dialogs.library(() => setLibrary(false)) : null}
      {exporting ? (
        <ExportCenter id={id} title={name} durationMs={totalMs} fps={page.fps} playheadMs={page.playheadMs} jobs={page.exports}
          onJobs={(jobs) => page.setExports(jobs)} onClose={() => setExporting(false)} say={(m, e) => page.say(m, e)} />
      ) : null}
      {settings ? dialogs.settings(settings, () => setSettings(null)) : null}
      {drop.over ? <div className="file-drag-cover" aria-hidden="true" /> : null}
    </div>
  );
}

/** Files dragged from outside over the page; a drop no screen took lands in assets. */
function useFileDrop(page: ProjectPage, t: (k: string) => string) {
  const [over, setOver] = useState(false);
  const depth = useRef(0);
  const hasFiles = (e: React.DragEvent) => Array.from(e.dataTransfer?.types ?? []).includes('Files');
  const attrs = {
    'data-file-drag': over ? '' : undefined,
    onDragEnter: (e: React.DragEvent) => { if (hasFiles(e)) { depth.current++; setOver(true); } },
    onDragLeave: (e: React.DragEvent) => { if (hasFiles(e) && --depth.current <= 0) { depth.current = 0; setOver(false); } },
    onDragOver: (e: React.DragEvent) => { if (hasFiles(e)) e.preventDefault(); },
    onDrop: async (e: React.DragEvent) => {
      depth.current = 0;
      setOver(false);
      if (e.defaultPrevented || !hasFiles(e)) return;
      e.preventDefault();
      const files = Array.from(e.dataTransfer.files);
      let n = 0;
      for (const f of files) {
        try {
          await studioApi.upload(page.id, `assets/${f.name}`, f);
          n++;
        } catch (err) {
          page.say(err instanceof Error && err.message ? err.message : t('editor.importFailed'), true);
          return;
        }
      }
      if (n > 0) page.say(format(t('editor.imported'), { n }));
    },
  };
  return { over, attrs };
}
