// The settings dialog: its sections in a column with a search field, one section shown at a time.
// General (appearance, storage, about), Advanced (versions, playback) and Developer are this file's;
// the keyboard shortcuts section is the shortcuts screen's; the bridge's Agents and Command line
// sections and the account's Services are BridgeSections.
import { useEffect, useRef, useState } from 'react';
import { Bot, Code2, Keyboard, KeyRound, Loader2, Search, Server, Settings, SlidersHorizontal, Terminal, X } from 'lucide-react';
import { ApiError, studioApi } from '../../lib/api';
import { isFn, pickFolder, type StudioHost, type UpdateState } from '../../lib/host';
import { currentLanguage, languageChoice, setLanguageChoice, setThemeChoice, themeChoice, useWords, type ThemeChoice } from '../../lib/prefs';
import { NOTES_VERSION, hasNotes, openWhatsNew } from '../releaseNotes';
import { LANGUAGES, format, type LanguageChoice, type WordKey, sentKey } from '../../lib/words';
import { previewPref, setPreviewPref, type PreviewPref } from '../../lib/previewPrefs';
import { ShortcutsSection } from '../../editor/shortcuts/ShortcutsSection';
import { ChoiceMenu } from '../../lib/ui/ChoiceMenu';
import { Agents, CommandLine, Services } from './BridgeSections';
import { DiagnosticsReport } from './DiagnosticsReport';
import { Providers } from './Providers';
import { Row, Switch } from './parts';
import { asksForCheck } from './ownKey';
import { relativeTime } from './bridgeRules';
import { freeSize, shownSection, visibleGroups, type SectionId } from './sections';
import { askDesktopDownload } from '../../lib/desktop';

const ICONS: Record<SectionId, typeof Settings> = {
  general: Settings, agents: Bot, cli: Terminal, providers: KeyRound, models: Server,
  shortcuts: Keyboard, advanced: SlidersHorizontal, developer: Code2,
};

type Props = { host: StudioHost | null; section?: SectionId; onClose: () => void };

export function SettingsDialog({ host, section = 'general', onClose }: Props) {
  const t = useWords();
  const [query, setQuery] = useState('');
  const [chosen, setChosen] = useState<SectionId>(section);
  const box = useRef<HTMLDivElement>(null);
  const search = useRef<HTMLInputElement>(null);
  const groups = visibleGroups(host, query, currentLanguage());
  const shown = shownSection(groups, chosen);

  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    const overflow = document.body.style.overflow;
    document.body.style.overflow = 'hidden';
    return () => { document.body.style.overflow = overflow; before?.focus?.(); };
  }, []);
  const onKey = (e: React.KeyboardEvent) => {
    if (e.key === 'Escape') { e.stopPropagation(); onClose(); return; }
    if (e.key !== 'Tab' || !box.current) return;
    // Tab and Shift+Tab go round the window's visible controls.
    const all = [...box.current.querySelectorAll<HTMLElement>('button, input, select, textarea, a[href], [tabindex]:not([tabindex="-1"])')]
      .filter((el) => !(el as HTMLButtonElement).disabled && el.offsetParent !== null);
    if (all.length === 0) return;
    const at = all.indexOf(document.activeElement as HTMLElement);
    const next = e.shiftKey ? (at <= 0 ? all.length - 1 : at - 1) : (at === all.length - 1 ? 0 : at + 1);
    e.preventDefault();
    all[next].focus();
  };

  return (
    <div className="settings-backdrop" onPointerDown={(e) => { if (e.target === e.currentTarget) onClose(); }}>
      <div className="settings-window" role="dialog" aria-modal="true" aria-label={t('settings.title')} ref={box} onKeyDown={onKey}>
        <nav className="settings-nav">
          <label className="settings-search">
            <Search size={14} aria-hidden="true" />
            <input ref={search} autoFocus type="search" placeholder={t('settings.search')} aria-label={t('settings.search')} value={query}
              onChange={(e) => setQuery(e.target.value)} />
          </label>
          {groups.map((g) => (
            <div key={g.title} className="settings-group">
              <h3>{t(g.title)}</h3>
              {g.ids.map((id) => {
                const Icon = ICONS[id];
                return (
                  <button type="button" key={id} className={id === shown ? 'current' : ''} aria-current={id === shown ? 'page' : undefined}
                    data-section={id} onClick={() => setChosen(id)}>
                    <Icon size={14} aria-hidden="true" />{t(`settings.sections.${id}`)}
                  </button>
                );
              })}
            </div>
          ))}
          {groups.length === 0 ? <p className="muted">{t('settings.noMatch')}</p> : null}
        </nav>
        <section className="settings-body">
          <button type="button" className="settings-done" onClick={onClose}><X size={14} aria-hidden="true" />{t('settings.done')}</button>
          {shown ? (
            <>
              <h2>{t(`settings.sections.${shown}`)}</h2>
              <SectionBody id={shown} host={host} onConnect={() => { setQuery(''); setChosen('providers'); search.current?.focus(); }} />
            </>
          ) : null}
        </section>
      </div>
    </div>
  );
}

function SectionBody({ id, host, onConnect }: { id: SectionId; host: StudioHost | null; onConnect: () => void }) {
  switch (id) {
    case 'general': return <><Appearance /><Storage host={host} />{isFn(host?.update?.onState) ? <DesktopAbout update={host!.update!} /> : <About host={host} />}</>;
    case 'advanced': return <Advanced />;
    case 'developer': return <Developer host={host} />;
    case 'shortcuts': return <ShortcutsSection canRefer desktop={Boolean(host?.tabs)} />;
    case 'cli': return <CommandLine host={host} />;
    case 'agents': return <Agents host={host} />;
    case 'providers': return <Providers />;
    case 'models': return <Services onConnect={onConnect} />;
    default: return <Placeholder id={id} />;
  }
}

function Appearance() {
  const t = useWords();
  const [theme, setTheme] = useState<ThemeChoice>(themeChoice());
  const [lang, setLang] = useState<LanguageChoice>(languageChoice());
  return (
    <div className="settings-block">
      <h3>{t('settings.appearance.title')}</h3>
      <Row title={t('settings.appearance.theme')} hint={t('settings.appearance.themeHint')}>
        <div role="radiogroup" aria-label={t('settings.appearance.theme')} className="segmented">
          {(['system', 'light', 'dark'] as ThemeChoice[]).map((c) => (
            <button type="button" role="radio" aria-checked={theme === c} key={c} onClick={() => { setTheme(c); setThemeChoice(c); }}>
              {t(`settings.appearance.${c}`)}
            </button>
          ))}
        </div>
      </Row>
      <Row title={t('settings.appearance.language')} hint={t('settings.appearance.languageHint')}>
        <ChoiceMenu title={t('settings.appearance.language')} value={lang}
          options={[{ value: 'system' as LanguageChoice, label: t('settings.appearance.sameAsSystem') },
            ...LANGUAGES.map((l) => ({ value: l.code as LanguageChoice, label: l.name }))]}
          onChange={(v) => { setLang(v); setLanguageChoice(v); }} />
      </Row>
    </div>
  );
}

type Place = { path: string; default?: string; chosen?: boolean; count?: number; free?: number };

function Storage({ host }: { host: StudioHost | null }) {
  const t = useWords();
  const [place, setPlace] = useState<Place | null>(null);
  const [typing, setTyping] = useState<string | null>(null);
  const [ask, setAsk] = useState<string | null | undefined>(undefined);
  const [note, setNote] = useState<string | null>(null);
  const read = () => studioApi.locations().then((r) => setPlace((r?.projects as Place | undefined) ?? null), () => setPlace(null));
  useEffect(() => { void read(); }, []);
  const move = async (to: string | null, moveToo: boolean) => {
    setAsk(undefined);
    try {
      const r = await studioApi.moveLibrary(to as string, moveToo) as { moved?: unknown; failed?: unknown; projects?: Place } | null;
      const parts = [];
      if (typeof r?.moved === 'number' && r.moved > 0) parts.push(format(t('settings.storage.moved'), { count: r.moved }));
      if (Array.isArray(r?.failed) && r.failed.length > 0) parts.push(format(t('settings.storage.failed'), { names: r.failed.join(', ') }));
      setNote(parts.join(' ') || null);
      if (r?.projects) setPlace(r.projects); else void read();
    } catch (e) {
      setNote(e instanceof Error ? e.message : String(e));
    }
  };
  const change = (to: string | null) => {
    setTyping(null);
    if (place && (place.count ?? 0) > 0 && (to ?? place.default) !== place.path) setAsk(to);
    else void move(to, false);
  };
  const pick = async () => {
    try {
      const to = await pickFolder(host, { title: t('settings.storage.chooseTitle'), button: t('settings.storage.choose'), at: place?.path });
      if (to) change(to);
    } catch {
      setTyping(place?.path ?? '');
    }
  };
  return (
    <div className="settings-block">
      <h3>{t('settings.storage.title')}</h3>
      <Row title={t('settings.storage.projectsFolder')}
        hint={place ? <><code>{place.path}</code>{typeof place.free === 'number' ? ` · ${format(t('settings.storage.free'), { size: freeSize(place.free) })}` : ''}</> : null}>
        <button type="button" onClick={() => void pick()}>{t('settings.storage.change')}</button>
        {place?.chosen ? <button type="button" onClick={() => change(null)}>{t('settings.storage.useDefault')}</button> : null}
        <button type="button" onClick={() => { studioApi.openLocation('projects').catch(() => {}); }}>{t('settings.storage.show')}</button>
      </Row>
      {typing !== null ? (
        <form className="settings-row" onSubmit={(e) => { e.preventDefault(); change(typing.trim() || null); }}>
          <input className="grow" value={typing} aria-label={t('settings.storage.projectsFolder')} autoFocus
            onChange={(e) => setTyping(e.target.value)} onKeyDown={(e) => { if (e.key === 'Escape') { e.stopPropagation(); setTyping(null); } }} />
          <button type="submit">{t('settings.storage.save')}</button>
        </form>
      ) : null}
      {ask !== undefined && place ? (
        <div className="settings-confirm" role="alertdialog" aria-label={t('settings.storage.moveTitle')}>
          <strong>{t('settings.storage.moveTitle')}</strong>
          <p>{format(t('settings.storage.moveText'), { count: place.count ?? 0, from: place.path, to: ask ?? place.default ?? '' })}</p>
          <button type="button" className="primary" onClick={() => void move(ask, true)}>{t('settings.storage.moveProjects')}</button>
          <button type="button" onClick={() => void move(ask, false)}>{t('settings.storage.leaveThem')}</button>
          <button type="button" onClick={() => setAsk(undefined)}>{t('confirm.cancel')}</button>
        </div>
      ) : null}
      {note ? <p className="muted" role="status">{note}</p> : null}
    </div>
  );
}

type UpdateRun = { status?: string; version?: string; error?: string };
type StudioVersion = {
  version?: string; latest?: string; newer?: boolean; source?: boolean; checking?: boolean;
  checkedAt?: string | number | null; update?: UpdateRun;
};

/** The studio form of About; the desktop program's own update state is its bridge's to show. */
function About({ host }: { host: StudioHost | null }) {
  const t = useWords();
  const [v, setV] = useState<StudioVersion | null>(null);
  const [failed, setFailed] = useState(false);
  const [busy, setBusy] = useState(false);
  useEffect(() => { studioApi.version().then((r) => setV(r as StudioVersion), () => {}); }, []);
  const check = async () => {
    setBusy(true);
    try {
      const r = (await studioApi.version(true)) as StudioVersion;
      setFailed(!r.checkedAt || r.checkedAt === v?.checkedAt);
      setV(r);
    } catch {
      setFailed(true);
    }
    setBusy(false);
  };
  let hint: string;
  if (host) hint = t('settings.about.desktop');
  else if (v?.source) hint = t('settings.about.source');
  else if (v && v.checking === false) hint = t('settings.about.checksOff');
  else if (busy) hint = t('settings.about.checking');
  else if (failed) hint = t('settings.about.checkFailed');
  else if (v?.newer && v.latest) hint = format(t('settings.about.newer'), { version: v.latest });
  else if (v?.latest) hint = t('settings.about.current');
  else hint = t('settings.about.notChecked');
  return (
    <div className="settings-block">
      <h3>{t('settings.about.title')}</h3>
      <Row title={v?.version ? `Frindlewick ${v.version}` : 'Frindlewick'} hint={hint}>
        {!host && v?.checking !== false ? <button type="button" disabled={busy} onClick={() => void check()}>{t('settings.about.check')}</button> : null}
      </Row>
      {!host && !v?.source && v?.newer ? <UpdateRow run={v.update} /> : null}
      {!host ? <DesktopRow /> : null}
    </div>
  );
}

/** The studio's own update: started here, followed until the studio comes back on the new version
 *  or the update program fails. */
function UpdateRow({ run }: { run?: UpdateRun }) {
  const t = useWords();
  const [state, setState] = useState<UpdateRun | undefined>(run);
  const [refusal, setRefusal] = useState('');
  const updating = state?.status === 'updating';
  useEffect(() => {
    if (!updating) return;
    const timer = setInterval(() => {
      studioApi.version().then((r) => { if ((r as StudioVersion).update) setState((r as StudioVersion).update); }, () => {});
    }, 2000);
    return () => clearInterval(timer);
  }, [updating]);
  const start = async () => {
    setRefusal('');
    try {
      setState(((await studioApi.update()) as { update?: UpdateRun }).update);
    } catch (e) {
      const code = e instanceof ApiError ? e.body.code : undefined;
      if (code === 'exporting') setRefusal(t('settings.about.updateExporting'));
      else if (code === 'making') setRefusal(t('settings.about.updateMaking'));
      else setRefusal(format(t('settings.about.updateFailed'), { error: (e as Error).message }));
    }
  };
  let hint = t('settings.about.updateHint');
  if (refusal) hint = refusal;
  else if (updating) hint = t('settings.about.updating');
  else if (state?.status === 'failed') hint = format(t('settings.about.updateFailed'), { error: state.error ?? '' });
  return (
    <Row title={t('settings.about.update')} hint={hint}>
      <button type="button" disabled={updating} onClick={() => void start()}>{t('settings.about.update')}</button>
    </Row>
  );
}

/** The desktop program offered in a plain browser: the studio opens the installer for this system
 *  (or the home page) in the person's browser. */
function DesktopRow() {
  const t = useWords();
  const [asked, setAsked] = useState(false);
  const download = async () => {
    await askDesktopDownload();
    setAsked(true);
  };
  return (
    <Row title={t('settings.about.desktopApp')} hint={asked ? t('settings.about.desktopOpened') : t('settings.about.desktopAppHint')}>
      <button type="button" onClick={() => void download()}>{t('settings.about.download')}</button>
    </Row>
  );
}

function Advanced() {
  const t = useWords();
  const [prefs, setPrefs] = useState<{ autoVersions: boolean; on: boolean; height: number } | null>(null);
  const [preview, setPreview] = useState(() => ({ fitPages: previewPref('fitPages'), renders: previewPref('renders') }));
  useEffect(() => {
    studioApi.prefs().then((reply) => {
      const p = reply as { autoVersions?: unknown; proxies?: { on?: unknown; height?: unknown } } | null;
      setPrefs({
        autoVersions: p?.autoVersions === true, on: p?.proxies?.on !== false, height: Number(p?.proxies?.height) || 720,
      });
    }, () => {});
  }, []);
  const patch = (next: Partial<NonNullable<typeof prefs>>, body: Record<string, unknown>) => {
    const before = prefs;
    setPrefs((p) => (p ? { ...p, ...next } : p));
    studioApi.setPrefs(body).catch(() => setPrefs(before));
  };
  const previewSwitch = (name: 'fitPages' | 'renders', on: boolean) => {
    setPreviewPref(name as PreviewPref, on);
    setPreview((p) => ({ ...p, [name]: on }));
  };
  return (
    <>
      <p className="muted">{t('settings.advanced.note')}</p>
      <div className="settings-block">
        <h3>{t('settings.versions.title')}</h3>
        <Row title={t('settings.versions.auto')} hint={t('settings.versions.autoHint')}>
          <Switch label={t('settings.versions.auto')} on={prefs?.autoVersions ?? false}
            onChange={(on) => patch({ autoVersions: on }, { autoVersions: on })} />
        </Row>
      </div>
      <div className="settings-block">
        <h3>{t('settings.playback.title')}</h3>
        <Row title={t('settings.playback.proxies')}>
          <Switch label={t('settings.playback.proxies')} on={prefs?.on ?? true} onChange={(on) => patch({ on }, { proxies: { on } })} />
        </Row>
        {prefs?.on ? (
          <Row title={t('settings.playback.proxySize')}>
            <select aria-label={t('settings.playback.proxySize')} value={prefs.height}
              onChange={(e) => { const height = Number(e.target.value); patch({ height }, { proxies: { height } }); }}>
              {[540, 720, 1080].map((h) => <option key={h} value={h}>{h}p</option>)}
            </select>
          </Row>
        ) : null}
        <Row title={t('settings.playback.fitPages')}>
          <Switch label={t('settings.playback.fitPages')} on={preview.fitPages} onChange={(on) => previewSwitch('fitPages', on)} />
        </Row>
        <Row title={t('settings.playback.renders')}>
          <Switch label={t('settings.playback.renders')} on={preview.renders} onChange={(on) => previewSwitch('renders', on)} />
        </Row>
      </div>
    </>
  );
}

function Developer({ host }: { host: StudioHost | null }) {
  const t = useWords();
  const [stats, setStats] = useState(() => previewPref('stats'));
  return (
    <>
      <p className="muted">{t('settings.developer.note')}</p>
      <DiagnosticsReport />
      <div className="settings-block">
        <h3>{t('settings.playback.title')}</h3>
        <Row title={t('settings.developer.stats')}>
          <Switch label={t('settings.developer.stats')} on={stats} onChange={(on) => { setPreviewPref('stats', on); setStats(on); }} />
        </Row>
      </div>
      {host?.developer ? <EachTurn developer={host.developer} /> : null}
      <div className="settings-block">
        <h3>{t('settings.developer.releases')}</h3>
        <Row title={t('settings.developer.whatsNew')} hint={format(t('settings.developer.whatsNewHint'), { version: NOTES_VERSION })}>
          <button type="button" onClick={openWhatsNew}>{t('settings.developer.preview')}</button>
        </Row>
      </div>
    </>
  );
}

type Turns = { changes?: boolean; logs?: boolean };

/** The desktop program's switches for each agent turn: read once, followed, and written one at a
 *  time (shown at once). */
function EachTurn({ developer }: { developer: NonNullable<StudioHost['developer']> }) {
  const t = useWords();
  const [v, setV] = useState<Turns>({});
  useEffect(() => {
    let live = true;
    if (isFn(developer.get)) Promise.resolve(developer.get()).then((r) => { if (live && r && typeof r === 'object') setV(r as Turns); }, () => {});
    const off = isFn(developer.onChange) ? developer.onChange((r) => { if (r && typeof r === 'object') setV(r as Turns); }) : null;
    return () => { live = false; if (typeof off === 'function') off(); };
  }, [developer]);
  const flip = (name: keyof Turns, on: boolean) => {
    setV((x) => ({ ...x, [name]: on }));
    if (isFn(developer.set)) developer.set({ [name]: on });
  };
  return (
    <div className="settings-block" data-group="each-turn">
      <h3>{t('settings.developer.eachTurn')}</h3>
      <Row title={t('settings.developer.changes')}>
        <Switch label={t('settings.developer.changes')} on={Boolean(v.changes)} onChange={(on) => flip('changes', on)} />
      </Row>
      <Row title={t('settings.developer.logs')}>
        <Switch label={t('settings.developer.logs')} on={Boolean(v.logs)} onChange={(on) => flip('logs', on)} />
      </Row>
      <p className="muted">{t('settings.developer.eachTurnFootnote')}</p>
    </div>
  );
}

/** The spinner before the words of an update at work. */
const busyMark = <Loader2 size={13} className="spin update-spinner" data-spinner="" aria-hidden="true" />;

const RESTART_REASONS: Record<string, WordKey> = {
  'agent-busy': 'settings.about.app.agentBusy', exporting: 'settings.about.app.exporting', 'install-failed': 'settings.about.app.installFailed',
};

/** The desktop program's own updates: its state followed, a first check when the last is old. */
function DesktopAbout({ update }: { update: NonNullable<StudioHost['update']> }) {
  const t = useWords();
  const [s, setS] = useState<UpdateState | null>(null);
  const [reason, setReason] = useState('');
  const first = useRef(true);
  useEffect(() => {
    const off = update.onState!((st) => {
      setS(st);
      if (!first.current) return;
      first.current = false;
      if (asksForCheck(st, Date.now()) && isFn(update.check)) void Promise.resolve(update.check()).catch(() => {});
    });
    return () => { if (typeof off === 'function') off(); };
  }, [update]);
  const version = { version: s?.availableVersion ?? '' };
  const check = () => { if (isFn(update.check)) void Promise.resolve(update.check()).catch(() => {}); };
  const restart = async () => {
    if (!isFn(update.restart)) return;
    const r = await Promise.resolve(update.restart()).catch((e) => ({ ok: false, error: String(e) }));
    if (r && r.ok === false && r.error) setReason(r.error);
  };
  const reasonText = (code: string) => (RESTART_REASONS[code] ? format(t(RESTART_REASONS[code]), version) : code);
  let hint: React.ReactNode = '';
  let control: React.ReactNode = null;
  switch (s?.status) {
    case 'off': hint = t('settings.about.app.off'); break;
    case 'idle': case 'checking': hint = <>{busyMark}{t('settings.about.app.checking')}</>; break;
    case 'current':
      hint = `${t('settings.about.app.current')}${s.checkedAt ? ` ${format(t('settings.about.app.checked'), { time: relativeTime(s.checkedAt, Date.now()) })}` : ''}`;
      control = <button type="button" onClick={check}>{t('settings.about.app.check')}</button>;
      break;
    case 'available': case 'downloading': {
      // The bridge sends whole percents already (0..100).
      const pct = Math.min(100, Math.max(0, Number.isFinite(s.progress) ? s.progress : 0));
      hint = <>{busyMark}{format(t('settings.about.app.downloading'), version)}{s.status === 'downloading' ? ` ${Math.floor(pct)}%` : ''}
        <div className="progress"><div style={{ width: `${Math.max(2, pct)}%` }} /></div></>;
      break;
    }
    case 'staging': hint = <>{busyMark}{format(t('settings.about.app.staging'), version)}</>; break;
    case 'ready':
      hint = reason || s.error ? reasonText(reason || s.error || '') : format(t('settings.about.app.ready'), version);
      control = <button type="button" className="primary" onClick={() => void restart()}>{t('settings.about.app.restart')}</button>;
      break;
    case 'installing': hint = <>{busyMark}{t('settings.about.app.installing')}</>; break;
    case 'error':
      hint = t(s.error === 'offline' ? 'settings.about.app.offline' : s.error === 'unavailable' ? 'settings.about.app.unavailable' : 'settings.about.app.failed');
      control = <button type="button" onClick={check}>{t('settings.about.app.tryAgain')}</button>;
      break;
  }
  return (
    <div className="settings-block" data-about="desktop">
      <h3>{t('settings.about.title')}</h3>
      <Row title={`Frindlewick ${s?.version ?? ''}`.trim()} hint={<span data-update-status={s?.status ?? ''}>{hint}</span>}>
        {s?.channel === 'beta' ? <span className="badge">{t('settings.about.app.beta')}</span> : null}
        {control}
      </Row>
      {hasNotes(s?.version) ? <button type="button" className="link whats-new-link" onClick={openWhatsNew}>{t('settings.about.app.whatsNew')}</button> : null}
    </div>
  );
}

function Placeholder({ id }: { id: SectionId }) {
  const t = useWords();
  return <p className="muted" data-placeholder={id}>{t(sentKey(`settings.${id}.intro`))}</p>;
}
