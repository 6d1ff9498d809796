// The title bar's small signs: the studio's own update (a newer release that the update service
// named), the desktop program's update waiting for a restart, and the outside agent at work on the
// project.
//
//   <StudioUpdateChip onOpen={() => openSettings('general')} />
//   <DesktopUpdateChip update={host.update} />      // only where the bridge has update.onChange
//   <OutsideAgentBadge agent={outside} />

import { useEffect, useState } from 'react';
import { ArrowUpCircle, Loader2, RotateCw } from 'lucide-react';
import { studioApi } from '../../lib/api';
import type { HostUpdate, StudioHost } from '../../lib/host';
import { useWords } from '../../lib/prefs';
import { format, type WordKey } from '../../lib/words';
import type { OutsideAgent } from '../assistant/client';

/** The newer release the studio knows of, when it updates itself and one is out; else null. */
function newerRelease(v: unknown): string | null {
  const r = v as { newer?: unknown; latest?: unknown; source?: unknown } | null;
  return r && r.newer === true && r.source !== true && typeof r.latest === 'string' && r.latest ? r.latest : null;
}

/** The studio's update, asked once when the title bar shows: opens the settings, where it is run. */
export function StudioUpdateChip({ onOpen }: { onOpen: () => void }) {
  const t = useWords();
  const [latest, setLatest] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    studioApi.version().then((v) => { if (live) setLatest(newerRelease(v)); }, () => {});
    return () => { live = false; };
  }, []);
  if (!latest) return null;
  return (
    <button type="button" className="title-chip update" data-chip="studio-update" title={format(t('editor.update.studioHint'), { version: latest })} onClick={onOpen}>
      <ArrowUpCircle size={14} aria-hidden="true" />{format(t('editor.update.studio'), { version: latest })}
    </button>
  );
}

const WAITING_WORDS: Record<string, WordKey> = {
  'agent-busy': 'editor.update.waitAgent', exporting: 'editor.update.waitExport', 'install-failed': 'editor.update.installFailed',
};

/** The desktop program's update: "Restart to update" once it is ready, a spinner while it installs. */
export function DesktopUpdateChip({ update }: { update: NonNullable<StudioHost['update']> }) {
  const t = useWords();
  const [state, setState] = useState<HostUpdate>(null);
  const [refused, setRefused] = useState('');
  useEffect(() => {
    try {
      const off = update.onChange?.((u) => { setState(u ?? null); setRefused(''); });
      return typeof off === 'function' ? off : undefined;
    } catch {
      return undefined;
    }
  }, [update]);
  if (!state || (state.status !== 'ready' && state.status !== 'installing')) return null;
  const installing = state.status === 'installing';
  const why = refused || (state.waiting && WAITING_WORDS[state.waiting] ? t(WAITING_WORDS[state.waiting]) : '');
  const hint = format(t(installing ? 'editor.update.installing' : 'editor.update.readyHint'), { version: state.version });
  const restart = async () => {
    try {
      const r = await update.restart?.();
      if (r && r.ok === false) setRefused(WAITING_WORDS[r.error ?? ''] ? t(WAITING_WORDS[r.error!]) : t('editor.update.installFailed'));
    } catch {
      setRefused(t('editor.update.installFailed'));
    }
  };
  return (
    <button type="button" className={`title-chip update${why ? ' waiting' : ''}`} data-chip="desktop-update" disabled={installing}
      title={why ? `${hint} ${why}` : hint} onClick={() => void restart()}>
      {installing ? <Loader2 size={14} className="spin" aria-hidden="true" /> : <RotateCw size={14} aria-hidden="true" />}
      {installing ? format(t('editor.update.installingShort'), { version: state.version }) : t('editor.update.restart')}
    </button>
  );
}

/** The outside agent at work on the project: its name, the sentence as tooltip. */
export function OutsideAgentBadge({ agent }: { agent: OutsideAgent }) {
  const t = useWords();
  if (!agent.busy) return null;
  const name = agent.name || t('chat.project.outsideAgentUnnamed');
  const sentence = agent.name ? format(t('chat.project.outsideAgent'), { name: agent.name }) : t('chat.project.outsideAgentUnnamed');
  return <span className="title-agent-badge" role="status" aria-label={sentence} title={sentence}>{name}</span>;
}
