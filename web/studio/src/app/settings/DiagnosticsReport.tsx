// The Developer section's diagnostics report: what the studio finds on this computer (its doctor
// report), the problems of the last two weeks, and the masked archive to send with a bug report.
import { useEffect, useState } from 'react';
import { studioApi } from '../../lib/api';
import { useWords } from '../../lib/prefs';
import { format } from '../../lib/words';
import { Row, Switch } from './parts';
import { reportInWords } from './reportWords';

type Doctor = { ok: boolean; text: string };
type Problem = { t?: unknown; area?: unknown; step?: unknown; what?: unknown; agent?: unknown };
type Saved = { path: string; files: string[] };

const text = (v: unknown) => (typeof v === 'string' ? v : '');

/** "2025-03-07 09:05" in the page's time, or the entry's own text when it is no time. */
function when(t: unknown): string {
  const d = new Date(text(t));
  if (Number.isNaN(d.getTime())) return text(t);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

function problemLine(p: Problem): string {
  const who = [text(p.agent) || text(p.area), text(p.step)].filter(Boolean).join(' · ');
  return [when(p.t), who, text(p.what)].filter(Boolean).join('  ');
}

export function DiagnosticsReport() {
  const t = useWords();
  const [doctor, setDoctor] = useState<Doctor | null>(null);
  const [checking, setChecking] = useState(false);
  const [problems, setProblems] = useState<Problem[] | null>(null);
  const [conversations, setConversations] = useState(false);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState<Saved | null>(null);
  const [error, setError] = useState('');
  const [copied, setCopied] = useState(false);

  const check = async () => {
    setChecking(true);
    setError('');
    const [d, p] = await Promise.allSettled([studioApi.doctor(), studioApi.problems()]);
    if (d.status === 'fulfilled') setDoctor(d.value as Doctor);
    else setError(format(t('settings.report.readFailed'), { error: (d.reason as Error).message }));
    setProblems(p.status === 'fulfilled' && Array.isArray(p.value) ? (p.value as Problem[]) : []);
    setChecking(false);
  };
  useEffect(() => { void check(); }, []);

  const save = async () => {
    setSaving(true);
    setError('');
    setSaved(null);
    try {
      setSaved((await studioApi.exportDiagnostics(doctor?.text, conversations)) as Saved);
    } catch (e) {
      setError(format(t('settings.report.saveFailed'), { error: (e as Error).message }));
    }
    setSaving(false);
  };
  const copy = async () => {
    if (!doctor) return;
    try {
      await navigator.clipboard.writeText(doctor.text);
      setCopied(true);
      setTimeout(() => setCopied(false), 2000);
    } catch { /* the report stays selectable */ }
  };

  let state = t('settings.report.checking');
  if (!checking && doctor) state = doctor.ok ? t('settings.report.allFine') : t('settings.report.needsFixing');
  return (
    <div className="settings-block" data-block="report">
      <h3>{t('settings.report.title')}</h3>
      <Row title={t('settings.report.computer')} hint={state}>
        <button type="button" disabled={checking} onClick={() => void check()}>{t('settings.report.again')}</button>
        <button type="button" disabled={!doctor} onClick={() => void copy()}>{copied ? t('settings.report.copied') : t('settings.report.copy')}</button>
      </Row>
      {doctor ? <pre className="settings-code" aria-label={t('settings.report.title')}>{reportInWords(doctor.text, t)}</pre> : null}
      <Row title={t('settings.report.problems')} hint={problems && problems.length === 0 ? t('settings.report.noProblems') : undefined} />
      {problems && problems.length > 0 ? (
        <ul className="report-problems" aria-label={t('settings.report.problems')}>
          {problems.map((p, i) => <li key={i}>{problemLine(p)}</li>)}
        </ul>
      ) : null}
      <Row title={t('settings.report.conversations')} hint={t('settings.report.conversationsHint')}>
        <Switch label={t('settings.report.conversations')} on={conversations} onChange={setConversations} />
      </Row>
      <Row title={t('settings.report.archive')} hint={t('settings.report.archiveHint')}>
        <button type="button" disabled={saving} onClick={() => void save()}>{saving ? t('settings.report.saving') : t('settings.report.save')}</button>
      </Row>
      {saved ? <p className="muted" role="status">{format(t('settings.report.saved'), { path: saved.path, count: String(saved.files.length) })}</p> : null}
      {error ? <p className="error" role="alert">{error}</p> : null}
    </div>
  );
}
