// An agent's connection help: the steps for its case, signing in, choosing its installation folder,
// what a search on this computer finds with the technical report, and the agent's own website.
import { useEffect, useState } from 'react';
import { isFn, type Bridge } from '../../lib/host';
import { useWords } from '../../lib/prefs';
import { format } from '../../lib/words';
import { diagnoseText, helpCase, locateText, type Agent } from './bridgeRules';


const STEP_KEYS = { 'code-tab': 'codeTab', found: 'found', app: 'app', kept: 'kept', install: 'install' } as const;

export function AgentHelp({ agents, agent, name, onClose }: { agents: Bridge; agent: Agent; name: string; onClose: () => void }) {
  const t = useWords();
  const [located, setLocated] = useState<{ ok: boolean; text: string } | null>(null);
  const [searching, setSearching] = useState(false);
  const [report, setReport] = useState<{ line: string; text: string } | null>(null);
  const [copied, setCopied] = useState(false);
  const diagnose = async () => {
    if (!isFn(agents.diagnose)) return;
    setSearching(true);
    try {
      const r = await agents.diagnose(agent.id);
      const said = r as { text?: unknown } | null | undefined;
      setReport({ line: diagnoseText(r, t), text: typeof said?.text === 'string' ? said.text : '' });
    } catch (e) {
      setReport({ line: e instanceof Error ? e.message : String(e), text: '' });
    }
    setSearching(false);
  };
  useEffect(() => { void diagnose(); }, [agent.id]);
  const locate = async () => {
    if (!isFn(agents.locate)) return;
    const r = await Promise.resolve(agents.locate(agent.id, { title: format(t('settings.agents.help.locateTitle'), { name }), button: t('settings.agents.help.useThis'), kind: 'folder' }))
      .catch((e: unknown) => ({ ok: false, error: e instanceof Error ? e.message : String(e) }));
    if (r) setLocated(locateText(r, name, t));
  };
  const copy = async () => {
    if (!report?.text) return;
    await navigator.clipboard?.writeText(report.text).catch(() => {});
    setCopied(true);
    setTimeout(() => setCopied(false), 2000);
  };
  return (
    <div className="settings-confirm agent-help" role="alertdialog" aria-label={format(t('settings.agents.help.title'), { name })}>
      <strong>{format(t('settings.agents.help.title'), { name })}</strong>
      <p>{format(t(`settings.agents.help.steps.${STEP_KEYS[helpCase(agent)]}`), { name })}</p>
      <p className="muted">{t('settings.agents.help.signIn')}</p>
      <h4>{t('settings.agents.help.notFound')}</h4>
      {isFn(agents.locate) ? <div><button type="button" onClick={() => void locate()}>{t('settings.agents.help.locate')}</button></div> : null}
      {located ? <p className={located.ok ? undefined : 'error'} role="status">{located.text}</p> : null}
      <h4>{t('settings.agents.help.here')}</h4>
      {isFn(agents.diagnose) ? (
        <div>
          <button type="button" disabled={searching} onClick={() => void diagnose()}>
            {t(searching ? 'settings.agents.help.searching' : 'settings.agents.help.checkAgain')}
          </button>
          {report ? <p data-diagnosis="">{report.line}</p> : null}
        </div>
      ) : null}
      {report?.text ? (
        <details>
          <summary>{t('settings.agents.help.details')}</summary>
          <pre>{report.text}</pre>
          <button type="button" onClick={() => void copy()}>{t(copied ? 'settings.agents.help.copied' : 'settings.agents.help.copy')}</button>
        </details>
      ) : null}
      <div>
        {agent.install ? <a href={agent.install} target="_blank" rel="noreferrer">{t('settings.agents.help.website')}</a> : null}
        <button type="button" className="primary" onClick={onClose}>{t('settings.agents.help.gotIt')}</button>
      </div>
    </div>
  );
}
