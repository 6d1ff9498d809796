// The account control of the library's header and the editor's title bar: the signed-in phone
// number, masked, and a popover (the account dialog) with the account's name, credits left, credit
// used and requests, to read again or to sign out; the account context can ask it to open.
import { useCallback, useEffect, useRef, useState } from 'react';
import { UserRound } from 'lucide-react';
import { accountErrorText, failureText } from '../../lib/accountErrors';
import { apiCall } from '../../lib/api';
import { useWords } from '../../lib/prefs';
import { format } from '../../lib/words';
import { maskPhone, useAccount } from './account';

/** The studio's answer to GET /api/home/account (members left out when the service gave none). */
type Account = {
  logged_in?: boolean;
  error?: string;
  username?: string;
  display_name?: string;
  email?: string;
  request_count?: number;
  quota?: number;
  used_quota?: number;
  credits?: string;
  debt?: string;
};

/** Nothing unless the person is signed in; then the button and, when opened, its popover. */
export function AccountButton() {
  const account = useAccount();
  const t = useWords();
  const [open, setOpen] = useState(false);
  const phone = account?.status.logged_in === true ? account.status.phone ?? '' : '';
  useEffect(() => {
    if (!phone) setOpen(false);
  }, [phone]);
  // An opening asked for elsewhere (the assistant's credits line) opens this popover.
  const asks = account?.dialogAsks ?? 0;
  const seenAsks = useRef(asks);
  useEffect(() => {
    if (asks === seenAsks.current) return;
    seenAsks.current = asks;
    if (phone) setOpen(true);
  }, [asks, phone]);
  if (!account || account.status.logged_in !== true) return null;
  const shown = phone ? maskPhone(phone) : t('home.account.title');
  return (
    <div className="account-anchor">
      <button type="button" aria-haspopup="dialog" aria-expanded={open} title={t('home.account.title')}
        onClick={(e) => { e.stopPropagation(); setOpen((o) => !o); }}>
        <UserRound size={14} aria-hidden="true" /> {shown}
      </button>
      {open ? <AccountPopover onClose={() => setOpen(false)} onSignedOut={account.reload} /> : null}
    </div>
  );
}

function AccountPopover({ onClose, onSignedOut }: { onClose: () => void; onSignedOut: () => void }) {
  const t = useWords();
  const [details, setDetails] = useState<Account | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const box = useRef<HTMLDivElement>(null);
  const read = useCallback(() => {
    setBusy(true);
    setError('');
    apiCall<Account>('home/account').then(
      (a) => { setDetails(a); setError(a.error ? failureText(a.error, t) : ''); },
      (e: unknown) => setError(accountErrorText(e, t)),
    ).finally(() => setBusy(false));
    // Read once a popover: its words are those of its opening, as t is a new function every render.
  }, []);
  useEffect(read, [read]);
  useEffect(() => {
    // A press outside the popover or Escape closes it, as the header's other menus do.
    const away = (e: PointerEvent) => { if (box.current && !box.current.contains(e.target as Node)) onClose(); };
    const key = (e: KeyboardEvent) => { if (e.key === 'Escape') onClose(); };
    window.addEventListener('pointerdown', away);
    window.addEventListener('keydown', key);
    return () => { window.removeEventListener('pointerdown', away); window.removeEventListener('keydown', key); };
  }, [onClose]);
  const signOut = async () => {
    setBusy(true);
    try {
      await apiCall('home/logout', { method: 'POST', json: {} });
      onClose();
      onSignedOut();
    } catch (e) {
      setError(format(t('home.account.failed'), { error: accountErrorText(e, t) }));
      setBusy(false);
    }
  };
  const name = details?.display_name || details?.username || '';
  const rows: [string, string][] = details && details.logged_in !== false ? [
    [t('home.account.credits'), details.credits ?? '—'],
    [t('home.account.used'), String(details.used_quota ?? 0)],
    [t('home.account.requests'), String(details.request_count ?? 0)],
  ] : [];
  return (
    <div ref={box} className="account-popover" role="dialog" aria-label={t('home.account.title')}>
      <h3>{name || t('home.account.title')}</h3>
      {details?.email ? <p className="account-email">{details.email}</p> : null}
      {details === null && busy ? <p>{t('home.working')}</p> : null}
      {rows.length ? (
        <dl className="account-rows">
          {rows.map(([k, v]) => <div key={k}><dt>{k}</dt><dd>{v}</dd></div>)}
        </dl>
      ) : null}
      {error ? <p className="signin-error" role="alert">{error}</p> : null}
      <div className="account-actions">
        <button type="button" disabled={busy} onClick={read}>{t('home.account.refresh')}</button>
        <button type="button" disabled={busy} onClick={() => void signOut()}>{t('home.account.logout')}</button>
      </div>
    </div>
  );
}
