// The settings' Providers section: the account that the assistant, media generation, transcription
// and translation run on. Signed in: who, and signing out; signed out: the sign-in form itself;
// without an account service: what is missing and the setting that names one.
import { useEffect, useState } from 'react';
import { apiCall } from '../../lib/api';
import { useWords } from '../../lib/prefs';
import { format } from '../../lib/words';
import { maskPhone, useAccount } from '../account/account';
import { SignInScreen } from '../account/SignInScreen';

/** The studio has no account service: the plain statement and how to start it with one. */
export function NoService() {
  const t = useWords();
  return (
    <div className="settings-block" data-providers="no-service">
      <p>{t('settings.providers.noService')}</p>
      <pre className="settings-code">HOME_BASE_URL=https://… frindlewick studio</pre>
    </div>
  );
}

export function Providers() {
  const t = useWords();
  const account = useAccount();
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  // Asked afresh when the section opens: a sign-out elsewhere (another page, the session expired)
  // tells this page nothing, and its sign-in form would stay out of reach.
  const reload = account?.reload;
  useEffect(() => { reload?.(); }, [reload]);
  const status = account?.status;
  if (!account || !status) return null;
  if (status.configured === false) return <NoService />;
  if (status.logged_in === true) {
    const signOut = async () => {
      setBusy(true);
      setError('');
      try {
        await apiCall('home/logout', { method: 'POST', json: {} });
        account.reload();
      } catch (e) {
        setError(format(t('settings.providers.signOutFailed'), { error: e instanceof Error ? e.message : String(e) }));
      } finally {
        setBusy(false);
      }
    };
    return (
      <div className="settings-block" data-providers="signed-in">
        <p>{format(t('settings.providers.signedInAs'), { phone: maskPhone(status.phone ?? '') })}</p>
        <div><button type="button" disabled={busy} onClick={() => void signOut()}>{t('settings.providers.signOut')}</button></div>
        {error ? <p className="error" role="alert">{error}</p> : null}
      </div>
    );
  }
  return (
    <div className="settings-block" data-providers="signed-out">
      <p className="muted">{t('settings.providers.intro')}</p>
      <SignInScreen inline onSignedIn={account.reload} />
    </div>
  );
}
