// The question a sibling program's sign-in asks when another account is signed in: the masked phone
// it offers, accepted or declined once.
import { useState } from 'react';
import { accountErrorText } from '../../lib/accountErrors';
import { ApiError, apiCall } from '../../lib/api';
import { format } from '../../lib/words';
import { useWords } from '../../lib/prefs';

/** Asks about the offer of `phone`; `onDone` runs once the studio took the answer (or the offer was gone). */
export function SignInOffer({ phone, onDone }: { phone: string; onDone: () => void }) {
  const t = useWords();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const answer = async (accept: boolean) => {
    setBusy(true);
    setError('');
    try {
      await apiCall('home/signin/answer', { method: 'POST', json: { accept } });
      onDone();
    } catch (e) {
      // 409: the offer lapsed or was answered elsewhere; there is nothing left to ask.
      if (e instanceof ApiError && e.status === 409) onDone();
      else setError(format(t('home.offer.failed'), { error: accountErrorText(e, t) }));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="signin-offer-backdrop">
      <div className="signin-offer" role="alertdialog" aria-modal="true" aria-label={t('home.offer.title')}>
        <h2>{t('home.offer.title')}</h2>
        <p>{format(t('home.offer.body'), { phone })}</p>
        {error ? <p className="signin-error" role="alert">{error}</p> : null}
        <div className="signin-offer-actions">
          <button type="button" disabled={busy} onClick={() => void answer(false)}>{t('home.offer.decline')}</button>
          <button type="button" className="primary" disabled={busy} onClick={() => void answer(true)}>{t('home.offer.accept')}</button>
        </div>
      </div>
    </div>
  );
}
