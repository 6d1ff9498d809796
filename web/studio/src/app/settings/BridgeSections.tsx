// The settings sections that show what the desktop program reports through its bridge (the
// command-line tool with the MCP configuration of outside agent programs, and the chat's agents),
// and the account's media services as the studio reports them.
import { useEffect, useRef, useState } from 'react';
import { Loader2 } from 'lucide-react';
import { apiCall, isNoAccountService } from '../../lib/api';
import { isFn, type CliStatus, type StudioHost } from '../../lib/host';
import { useWords } from '../../lib/prefs';
import { format, sentKey, type WordKey } from '../../lib/words';
import {
  agentAction, agentGroups, agentText, offersHelp, cliControls, cliHint, clientText, connectFailure, connectLead, serviceRows,
  type Agent, type McpClient, type ProviderState,
} from './bridgeRules';
import { AgentHelp } from './AgentHelp';
import { AgentDetails, OwnKeyModels, UseFilter } from './AgentDetails';
import { Row, Switch } from './parts';
import type { Words } from '../../lib/words';

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));
// A word that may be missing from the tables (they give back the key then), else the other text.
const wordOr = (t: Words, key: string, other: string) => { const w = t(sentKey(key)); return w === key ? other : w; };

export function CommandLine({ host }: { host: StudioHost | null }) {
  const t = useWords();
  const cli = host?.cli;
  const [status, setStatus] = useState<CliStatus | null>(null);
  const [clients, setClients] = useState<McpClient[]>([]);
  const [config, setConfig] = useState('');
  const [readError, setReadError] = useState<string | null>(null);
  const [opError, setOpError] = useState<string | null>(null);
  const [running, setRunning] = useState<string | null>(null);
  const [cancelled, setCancelled] = useState(false);
  const [asking, setAsking] = useState<McpClient | null>(null);
  const [connectError, setConnectError] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const readClients = () => (isFn(cli?.clients) ? Promise.resolve(cli!.clients!()) : Promise.resolve([]))
    .then((l) => setClients(Array.isArray(l) ? (l as McpClient[]) : []));
  useEffect(() => {
    if (!isFn(cli?.status)) return;
    Promise.all([cli!.status!(), readClients(), isFn(cli?.config) ? cli!.config!() : '']).then(([s, , c]) => {
      setStatus(s);
      setConfig(typeof c === 'string' ? c : '');
    }, (e: unknown) => setReadError(format(t('settings.cli.readFailed'), { error: messageOf(e) })));
  }, [cli]);
  // One operation at a time; its answer's status replaces the one shown.
  const run = async (name: string, op: (() => Promise<unknown>) | undefined) => {
    if (!op) return;
    setRunning(name);
    setOpError(null);
    try {
      const r = (await op()) as { ok?: boolean; code?: string; error?: string; status?: CliStatus } | null;
      if (r?.status) setStatus(r.status);
      if (r && r.ok === false) {
        setOpError(r.error || r.code || '');
        if (name === 'install') setCancelled(r.code === 'cancelled');
      }
    } catch (e) {
      setOpError(messageOf(e));
    }
    setRunning(null);
  };
  const connect = async (c: McpClient) => {
    setRunning(`connect:${c.id}`);
    let failure: string | null;
    try {
      failure = connectFailure(await cli?.connect?.(c.id), c, t);
    } catch (e) {
      failure = connectFailure({ ok: false, error: messageOf(e) }, c, t);
    }
    setConnectError(failure);
    if (!failure) setAsking(null);
    setRunning(null);
    readClients().catch(() => {});
  };
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(config);
      setCopied(true);
      setTimeout(() => setCopied(false), 2000);
    } catch {
      // A page without the clipboard keeps the button as it was.
    }
  };
  if (readError) return <p className="error" role="alert">{readError}</p>;
  const ctl = status ? cliControls(status, cancelled) : null;
  const button = (name: string, word: WordKey, op: (() => Promise<unknown>) | undefined) => (
    <button type="button" disabled={running !== null} onClick={() => void run(name, op)}>
      {running === name ? <Loader2 size={12} className="spin" aria-hidden="true" /> : null}{t(word)}
    </button>
  );
  return (
    <>
      <div className="settings-block">
        <h3>{t('settings.cli.tool')}</h3>
        <Row title={t('settings.cli.toolRow')} hint={status ? (
          <>
            {cliHint(status, t)}
            {status.installed && !status.onPath && status.note ? <pre className="settings-code">{status.note}</pre> : null}
            <div>{t('settings.cli.programLocation')} <code>{status.program}</code></div>
          </>
        ) : null}>
          {ctl?.install ? button('install', 'settings.cli.install', () => cli!.install!()) : null}
          {ctl?.installUser ? button('installUser', 'settings.cli.installUser', () => cli!.install!({ user: true })) : null}
          {ctl?.uninstall ? button('uninstall', 'settings.cli.uninstall', () => cli!.uninstall!()) : null}
        </Row>
        {opError ? <p className="error" role="alert">{opError}</p> : null}
      </div>
      <div className="settings-block" data-group="mcp">
        <h3>{t('settings.cli.assistants')}</h3>
        {clients.map((c) => (
          <Row key={c.id} title={c.name} hint={clientText(c, t)}>
            {c.state === 'ready' || c.state === 'stale' ? (
              <button type="button" disabled={running !== null} onClick={() => { setConnectError(null); setAsking(c); }}>
                {t(c.state === 'stale' ? 'settings.cli.update' : 'settings.cli.connect')}
              </button>
            ) : null}
          </Row>
        ))}
        <Row title={t('settings.cli.otherClients')}
          hint={<>{t('settings.cli.otherHint')}{status?.transient ? ` ${t('settings.cli.otherTransient')}` : ''}</>}>
          <button type="button" disabled={!config} onClick={() => void copy()}>{t(copied ? 'settings.cli.copied' : 'settings.cli.copy')}</button>
        </Row>
        <p className="muted">{t('settings.cli.footnote')}</p>
      </div>
      {asking ? (
        <div className="settings-confirm" role="alertdialog" aria-label={asking.name}>
          <p>{connectLead(asking, t)}</p>
          <pre className="settings-code" style={{ userSelect: 'text' }}>{asking.preview ?? ''}</pre>
          {connectError ? <p className="error" role="alert">{connectError}</p> : null}
          <button type="button" className="primary" disabled={running !== null} onClick={() => void connect(asking)}>{t('settings.cli.writeIt')}</button>
          <button type="button" onClick={() => setAsking(null)}>{t('confirm.cancel')}</button>
        </div>
      ) : null}
    </>
  );
}

export function Agents({ host }: { host: StudioHost | null }) {
  const t = useWords();
  const agents = host?.agents;
  const [list, setList] = useState<Agent[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState<Record<string, boolean>>({});
  const [failed, setFailed] = useState<Record<string, string>>({});
  const [switching, setSwitching] = useState<Agent | null>(null);
  // An agent's installer runs a program from outside: it runs only once the person says so.
  const [installing, setInstalling] = useState<Agent | null>(null);
  const [helping, setHelping] = useState<Agent | null>(null);
  const asked = useRef(0);
  const has = (m: string) => isFn(agents?.[m]);
  // Only the newest answer counts: reads on focus may overlap.
  const read = (how: 'list' | 'refresh' = 'list') => {
    const n = ++asked.current;
    const member = how === 'refresh' && has('refresh') ? 'refresh' : 'list';
    if (!has(member)) return;
    setError(null);
    Promise.resolve(agents![member]()).then((l: unknown) => {
      if (n !== asked.current) return;
      if (Array.isArray(l)) setList(l as Agent[]);
      else if (member === 'refresh') read('list');
    }, (e: unknown) => { if (n === asked.current) setError(messageOf(e)); });
  };
  useEffect(() => {
    read();
    const off = has('onChange') ? agents!.onChange((l: unknown) => { if (Array.isArray(l)) setList(l as Agent[]); }) : null;
    const onFocus = () => read();
    window.addEventListener('focus', onFocus);
    return () => { window.removeEventListener('focus', onFocus); if (typeof off === 'function') off(); };
  }, [agents]);
  const act = async (a: Agent, member: string, ...args: unknown[]) => {
    if (!has(member) || busy[a.id]) return;
    setBusy((b) => ({ ...b, [a.id]: true }));
    setFailed((f) => ({ ...f, [a.id]: '' }));
    try {
      const r = (await agents![member](a.id, ...args)) as { ok?: boolean; error?: string } | undefined;
      if (r && r.ok === false) {
        setFailed((f) => ({ ...f, [a.id]: r.error || t('settings.agents.didNotWork') }));
        if (a.id !== 'byok') setHelping(a);
      }
    } catch (e) {
      setFailed((f) => ({ ...f, [a.id]: messageOf(e) || t('settings.agents.didNotWork') }));
      if (a.id !== 'byok') setHelping(a);
    }
    setBusy((b) => ({ ...b, [a.id]: false }));
    read();
  };
  const groups = agentGroups(list);
  const row = (a: Agent, full: boolean) => {
    const name = a.id === 'byok' ? t('settings.agents.ownKey') : a.name ?? a.id;
    const main = agentAction(a, has);
    const connected = a.status === 'ready' && !a.connectionIssue && !a.problem;
    const ownModels = a.id === 'byok' ? (a.byok?.models ?? []).map((m) => m.name || m.model).filter(Boolean).join(', ') : '';
    return (
      <div key={a.id} className="settings-agent" data-agent={a.id} data-status={a.status}>
        <Row title={name} hint={<>
          {agentText(a, t)}
          {failed[a.id] ? <span className="error" role="alert"> {failed[a.id]}</span> : null}
          {a.status === 'waiting' ? <div>{t('settings.agents.finishSignIn')}</div> : null}
        </>}>
          {a.id === 'codex' || a.id === 'claude'
            ? <span className="badge" title={t('settings.agents.recommendedHint')}>{t('settings.agents.recommended')}</span> : null}
          {connected ? <span className="badge">{ownModels || t('settings.agents.connected')}</span> : null}
          {main === 'spinner' ? <Loader2 size={14} className="spin" aria-label={t('settings.agents.checking')} /> : null}
          {main && main !== 'spinner' && has(main.member)
            ? <button type="button" disabled={busy[a.id]} onClick={() => (main.member === 'install' ? setInstalling(a) : void act(a, main.member))}>{t(`settings.agents.${main.word}`)}</button> : null}
          {a.status === 'missing' && !a.installer && a.install && full
            ? <a className="button-link" href={a.install} target="_blank" rel="noreferrer">{t('settings.agents.installComponent')}</a> : null}
          {a.status === 'waiting' && has('connect')
            ? <button type="button" disabled={busy[a.id]} onClick={() => void act(a, 'connect')}>{t('settings.agents.startAgain')}</button> : null}
          {a.status === 'ready' && full && has('switchAccount')
            ? <button type="button" disabled={busy[a.id]} onClick={() => setSwitching(a)}>{t('settings.agents.switchAccount')}</button> : null}
          {a.status === 'ready' && has('disconnect')
            ? <button type="button" disabled={busy[a.id]} title={t('settings.agents.disconnectHint')} onClick={() => void act(a, 'disconnect')}>{t('settings.agents.disconnect')}</button> : null}
          {full && offersHelp(a) ? <button type="button" aria-label={format(t('settings.agents.help.open'), { name })}
            title={format(t('settings.agents.help.open'), { name })} onClick={() => setHelping(a)}>?</button> : null}
          <Switch label={format(t('settings.agents.showInChat'), { name })} on={Boolean(a.shown)} disabled={!has('setShown')}
            onChange={(on) => { setList((l) => l.map((x) => (x.id === a.id ? { ...x, shown: on } : x))); void act(a, 'setShown', on); }} />
        </Row>
        {full ? <AgentDetails agents={agents!} agent={a} name={name} onChanged={() => read()} /> : null}
        {full && a.id === 'byok' ? <OwnKeyModels agents={agents!} models={a.byok?.models ?? []} onChanged={() => read()} /> : null}
        {full && a.status === 'ready' && has('skills') ? <UseFilter agents={agents!} id={a.id} name={name} kind="skills" /> : null}
        {full && a.status === 'ready' && has('mcp') ? <UseFilter agents={agents!} id={a.id} name={name} kind="mcp" /> : null}
      </div>
    );
  };
  const name = switching ? switching.name ?? switching.id : '';
  return (
    <>
      <p className="muted">{t('settings.agents.intro')}</p>
      <div className="settings-block">
        <button type="button" onClick={() => read('refresh')}>{t('settings.agents.refresh')}</button>
        {error ? <p className="error" role="alert">{error}</p> : null}
      </div>
      {groups.yours.length > 0 ? (
        <div className="settings-block" data-group="yours">
          <h3>{t('settings.agents.yours')}</h3>
          {groups.yours.map((a) => row(a, true))}
          <p className="muted">{t('settings.agents.yoursFootnote')}</p>
        </div>
      ) : null}
      {groups.more.length > 0 ? (
        <div className="settings-block" data-group="more">
          <h3>{t('settings.agents.more')}</h3>
          {groups.more.map((a) => row(a, false))}
        </div>
      ) : null}
      {helping && agents ? (
        <AgentHelp agents={agents} agent={helping} name={helping.name ?? helping.id} onClose={() => setHelping(null)} />
      ) : null}
      {installing ? (
        <div className="settings-confirm" role="alertdialog" aria-label={t('settings.agents.installComponent')}
          ref={(el) => el?.scrollIntoView({ block: 'nearest' })}>
          <p>{format(t('settings.agents.installAsk'), { name: installing.name ?? installing.id })}</p>
          <button type="button" className="primary" onClick={() => { setInstalling(null); void act(installing, 'install'); }}>{t('settings.agents.runInstaller')}</button>
          <button type="button" onClick={() => setInstalling(null)}>{t('confirm.cancel')}</button>
        </div>
      ) : null}
      {switching ? (
        <div className="settings-confirm" role="alertdialog" aria-label={t('settings.agents.switchAccount')}>
          {switching.signOut ? (
            <>
              <p>{format(t('settings.agents.switchSignOut'), { name })}</p>
              <button type="button" className="primary" onClick={() => { setSwitching(null); void act(switching, 'switchAccount'); }}>{t('settings.agents.signOutSwitch')}</button>
            </>
          ) : (
            <>
              <p>{format(t('settings.agents.switchElsewhere'), { name, where: wordOr(t, `settings.agents.switchWhere.${switching.id}`, name) })}</p>
              <button type="button" className="primary" onClick={() => { setSwitching(null); void act(switching, 'connect'); }}>{t('settings.agents.done')}</button>
            </>
          )}
          <button type="button" onClick={() => setSwitching(null)}>{t('confirm.cancel')}</button>
        </div>
      ) : null}
    </>
  );
}

/** The account's media services: the studio's provider state; without a connected account, what
 *  is missing and the way to Providers to connect. */
export function Services({ onConnect }: { onConnect: () => void }) {
  const t = useWords();
  const [state, setState] = useState<ProviderState | null | undefined>(undefined);
  const [error, setError] = useState<string | null>(null);
  const [noService, setNoService] = useState(false);
  useEffect(() => {
    apiCall<ProviderState>('providers').then(setState, (e: unknown) => {
      setNoService(isNoAccountService(e));
      setState(null);
    });
  }, []);
  const use = async (verb: string, provider: string | null, model: string | null) => {
    setError(null);
    try {
      setState(await apiCall<ProviderState>('providers/use', { method: 'PUT', json: { verb, provider, model } }));
    } catch (e) {
      setError(messageOf(e));
    }
  };
  if (state === undefined) return null;
  const rows = serviceRows(state);
  if (!rows || rows.length === 0) {
    // Without an account service there is nothing to sign in to: the section says what is missing,
    // and Connect leads to Providers, which says how to name one.
    return (
      <div className="settings-block" data-services="none">
        <p className="muted">{t('settings.models.intro')}</p>
        <p>{t(noService ? 'settings.providers.noService' : 'settings.models.notConnected')}</p>
        <button type="button" className="primary" onClick={onConnect}>{t('settings.models.connect')}</button>
      </div>
    );
  }
  return (
    <div className="settings-block" data-services="connected">
      <p className="muted">{t('settings.models.intro')}</p>
      {rows.map((r) => (
        <Row key={r.verb} title={wordOr(t, `settings.models.verbs.${r.verb}`, r.verb)}>
          <select aria-label={r.verb} value={r.on ? r.model : ''}
            onChange={(e) => void use(r.verb, e.target.value ? 'home' : null, e.target.value || null)}>
            <option value="">{t('settings.models.off')}</option>
            {r.models.map((m) => <option key={m.id} value={m.id}>{m.name ?? m.id}</option>)}
          </select>
        </Row>
      ))}
      {error ? <p className="error" role="alert">{error}</p> : null}
    </div>
  );
}
