// The agents section's details that talk to the desktop program's agent bridge: an outdated or
// unreadable agent, the plan's usage, a chosen installation folder, the own-key models with their
// editor, and the skills and MCP servers an agent may use in Frindlewick.
import { useEffect, useRef, useState } from 'react';
import { isFn, type Bridge } from '../../lib/host';
import { useWords } from '../../lib/prefs';
import { format } from '../../lib/words';
import { outdatedText, relativeTime, usageRows, type Agent, type UsageWindow } from './bridgeRules';
import {
  EFFORTS, FORMATS, addressForFormat, canSave, contextLength, draftOf, keyPlaceholder, modelLine, saveBody, saveFailure,
  toggleEffort, type Draft, type OwnModel,
} from './ownKey';
import { Row, Switch } from './parts';


/** The own-key models of `byok`: each with Edit and Remove, "Add a model", and the editor. */
export function OwnKeyModels({ agents, models, onChanged }: { agents: Bridge; models: OwnModel[]; onChanged: () => void }) {
  const t = useWords();
  const [editing, setEditing] = useState<OwnModel | null | undefined>(undefined);
  const remove = async (m: OwnModel) => {
    if (!isFn(agents.removeOwnModel) || !m.id) return;
    await Promise.resolve(agents.removeOwnModel(m.id)).catch(() => {});
    onChanged();
  };
  return (
    <div className="settings-own" data-own-models="">
      {models.map((m) => {
        const line = modelLine(m);
        return (
          <Row key={m.id ?? line.name} title={line.name} hint={<code>{line.detail}</code>}>
            <button type="button" onClick={() => setEditing(m)}>{t('settings.agents.own.edit')}</button>
            {isFn(agents.removeOwnModel)
              ? <button type="button" onClick={() => void remove(m)}>{format(t('settings.agents.own.remove'), { name: line.name })}</button> : null}
          </Row>
        );
      })}
      {editing === undefined ? (
        <button type="button" onClick={() => setEditing(null)}>{t('settings.agents.own.add')}</button>
      ) : (
        <OwnModelEditor agents={agents} models={models} editing={editing}
          onDone={(saved) => { setEditing(undefined); if (saved) onChanged(); }} />
      )}
      <p className="muted">{t('settings.agents.own.notes')}</p>
      <p className="muted">{t('settings.agents.own.rules')}</p>
    </div>
  );
}

function OwnModelEditor({ agents, models, editing, onDone }: {
  agents: Bridge; models: OwnModel[]; editing: OwnModel | null; onDone: (saved: boolean) => void;
}) {
  const t = useWords();
  const [d, setD] = useState<Draft>(() => draftOf(editing));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const set = (patch: Partial<Draft>) => setD((x) => ({ ...x, ...patch }));
  const badContext = contextLength(d.context) === 'invalid';
  const save = async () => {
    if (!isFn(agents.saveOwnModel)) return;
    setBusy(true);
    setError('');
    let r: unknown;
    try {
      r = await agents.saveOwnModel(saveBody(d, editing));
    } catch (e) {
      r = { ok: false, error: e instanceof Error ? e.message : String(e) };
    }
    setBusy(false);
    const failed = saveFailure(r, t);
    if (failed) setError(failed);
    else onDone(true);
  };
  const field = (label: string, input: React.ReactNode, hint?: React.ReactNode) => (
    <label className="settings-field"><span>{label}</span>{input}{hint ? <span className="muted">{hint}</span> : null}</label>
  );
  return (
    <form className="settings-confirm own-editor" aria-label={t('settings.agents.ownKey')} onSubmit={(e) => { e.preventDefault(); void save(); }}>
      {field(t('settings.agents.own.name'),
        <input value={d.name} placeholder={t('settings.agents.own.namePlaceholder')} onChange={(e) => set({ name: e.target.value })} />)}
      {field(t('settings.agents.own.format'),
        <select value={d.format} onChange={(e) => { const f = e.target.value as Draft['format']; set({ format: f, baseUrl: addressForFormat(d.baseUrl, f) }); }}>
          {FORMATS.map((f) => <option key={f} value={f}>{t(`settings.agents.formats.${f}`)}</option>)}
        </select>)}
      {field(t('settings.agents.own.address'), <input value={d.baseUrl} onChange={(e) => set({ baseUrl: e.target.value })} />)}
      {field(t('settings.agents.own.model'),
        <input value={d.model} placeholder={t('settings.agents.own.modelPlaceholder')} onChange={(e) => set({ model: e.target.value })} />)}
      {field(t('settings.agents.own.key'),
        <input type="password" autoComplete="off" value={d.key} placeholder={keyPlaceholder(models, d, editing, t)} onChange={(e) => set({ key: e.target.value })} />)}
      <fieldset className="settings-field">
        <legend>{t('settings.agents.own.effort')}</legend>
        <div className="segmented">
          {EFFORTS.map((e) => (
            <button type="button" key={e} aria-pressed={d.levels.includes(e)} onClick={() => setD((x) => toggleEffort(x, e))}>
              {t(`settings.agents.efforts.${e}`)}
            </button>
          ))}
        </div>
      </fieldset>
      {d.levels.length > 1 ? field(t('settings.agents.own.startsOn'),
        <select value={d.effort} onChange={(e) => set({ effort: e.target.value as Draft['effort'] })}>
          {d.levels.map((e) => <option key={e} value={e}>{t(`settings.agents.efforts.${e}`)}</option>)}
        </select>) : null}
      {field(t('settings.agents.own.context'),
        <input inputMode="numeric" value={d.context} aria-invalid={badContext} onChange={(e) => set({ context: e.target.value })} />,
        <span className={badContext ? 'error' : undefined} data-context-hint="">
          {t(badContext ? 'settings.agents.own.contextInvalid' : 'settings.agents.own.contextHint')}
        </span>)}
      {error ? <p className="error" role="alert">{error}</p> : null}
      <div>
        <button type="submit" className="primary" disabled={busy || !canSave(models, d, editing)}>
          {t(busy ? 'settings.agents.own.saving' : 'settings.agents.own.save')}
        </button>
        <button type="button" onClick={() => onDone(false)}>{t('settings.agents.own.cancel')}</button>
      </div>
    </form>
  );
}

type Item = { name: string; description?: string; detail?: string; allowed?: boolean };
const KINDS = {
  skills: { read: 'skills', allow: 'allowSkill', list: 'skills', all: 'allSkills', some: 'someSkills' },
  mcp: { read: 'mcp', allow: 'allowMcp', list: 'servers', all: 'allMcp', some: 'someMcp' },
} as const;

/** Which of the person's own skills (or MCP servers) a ready agent uses in Frindlewick. */
export function UseFilter({ agents, id, name, kind }: { agents: Bridge; id: string; name: string; kind: keyof typeof KINDS }) {
  const t = useWords();
  const k = KINDS[kind];
  const [state, setState] = useState<{ filtered: boolean; items: Item[] } | null>(null);
  const [open, setOpen] = useState(false);
  const read = () => {
    Promise.resolve(agents[k.read](id)).then((reply) => {
      const r = reply as Record<string, unknown> | null | undefined;
      const items = Array.isArray(r?.[k.list]) ? (r[k.list] as Item[]) : [];
      setState({ filtered: Boolean(r?.filtered), items });
    }, () => setState(null));
  };
  useEffect(read, [agents, id]);
  if (!state || !isFn(agents[k.allow])) return null;
  const n = state.items.length;
  const on = state.items.filter((i) => i.allowed !== false).length;
  const line = state.filtered
    ? format(t(`settings.agents.filters.${k.some}`), { on, n })
    : format(t(`settings.agents.filters.${k.all}`), { agent: name, n });
  return (
    <div className="settings-filter" data-filter={kind}>
      <Row title={line}>
        <button type="button" aria-expanded={open} onClick={() => setOpen(!open)}>{t('settings.agents.filters.choose')}</button>
      </Row>
      {open ? state.items.map((i) => (
        <Row key={i.name} title={i.name} hint={i.description ?? i.detail}>
          <Switch label={format(t('settings.agents.filters.use'), { name: i.name })} on={i.allowed !== false}
            onChange={(allowed) => { void Promise.resolve(agents[k.allow](id, i.name, allowed)).finally(read); }} />
        </Row>
      )) : null}
    </div>
  );
}

/** What shows under a row besides its filters: outdated, a read problem, the usage of codex when
 *  ready (read on showing and on window focus, the newest answer counting), a chosen folder. */
export function AgentDetails({ agents, agent, name, onChanged }: { agents: Bridge; agent: Agent; name: string; onChanged: () => void }) {
  const t = useWords();
  const old = outdatedText(agent, name, t);
  const [usage, setUsage] = useState<UsageWindow[] | null>(null);
  const asked = useRef(0);
  const reads = agent.id === 'codex' && agent.status === 'ready' && isFn(agents.usage);
  useEffect(() => {
    if (!reads) return;
    const read = () => {
      const n = ++asked.current;
      Promise.resolve(agents.usage(agent.id)).then((reply) => {
        const u = reply as { windows?: unknown } | null | undefined;
        if (n === asked.current) setUsage(Array.isArray(u?.windows) ? (u.windows as UsageWindow[]) : []);
      }, () => {});
    };
    read();
    window.addEventListener('focus', read);
    return () => window.removeEventListener('focus', read);
  }, [reads, agents, agent.id]);
  return (
    <div className="settings-agent-details">
      {old ? <p className="muted" data-outdated="">{old.text}{old.command ? <code className="block">{old.command}</code> : null}</p> : null}
      {agent.problem ? <p className="muted">{t('settings.agents.readProblem')} <code className="block">{agent.problem}</code></p> : null}
      {reads ? (
        usage === null ? <p className="muted">{t('settings.agents.usage.reading')}</p> : (
          <div className="usage" data-usage="">
            {usageRows(usage, t).map((w) => (
              <div key={w.label} className="usage-row">
                <span>{w.label}</span>
                <span className="usage-bar" data-tone={w.tone || undefined}><span style={{ width: `${w.percent}%` }} /></span>
                <span className="muted">{format(t('settings.agents.usage.used'), { percent: w.percent })}
                  {w.resetsAt ? ` · ${format(t('settings.agents.usage.resets'), { time: relativeTime(w.resetsAt, Date.now()) })}` : ''}</span>
              </div>
            ))}
          </div>
        )
      ) : null}
      {agent.chosen ? (
        <Row title={format(t('settings.agents.chosen'), { path: String(agent.chosen) })}>
          {isFn(agents.useAutomatic)
            ? <button type="button" onClick={() => { void Promise.resolve(agents.useAutomatic(agent.id)).finally(onChanged); }}>{t('settings.agents.automatic')}</button> : null}
        </Row>
      ) : null}
    </div>
  );
}
