// Between the page and the editor: the sign-in screen while the studio requires a sign-in and none
// is stored, and the question of a sibling program's sign-in over whatever shows.
import { useCallback, useEffect, useState, type ReactNode } from 'react';
import { apiCall } from '../../lib/api';
import { openEventSocket } from '../../lib/sockets';
import { LoadingScreen } from '../../lib/ui/LoadingScreen';
import { AccountContext, type AccountStatus } from './account';
import { SignInOffer } from './SignInOffer';
import { SignInScreen } from './SignInScreen';

type Status = AccountStatus;
type Pending = { pending?: { phone?: string } | null };

/** Shows `children` once the account status allows it. */
export function AccountGate({ children }: { children: ReactNode }) {
  const [status, setStatus] = useState<Status | null>(null);
  const [offer, setOffer] = useState('');
  const [dialogAsks, setDialogAsks] = useState(0);
  const openDialog = useCallback(() => setDialogAsks((n) => n + 1), []);
  // A studio that cannot tell its status keeps its editor: the account is needed only by its AI
  // services, which report their own refusals.
  const loadStatus = useCallback(() => {
    apiCall<Status>('home/status').then(setStatus, () => setStatus((s) => s ?? {}));
  }, []);
  const loadOffer = useCallback(() => {
    apiCall<Pending>('home/signin').then((r) => setOffer(typeof r.pending?.phone === 'string' ? r.pending.phone : ''), () => {});
  }, []);
  useEffect(() => {
    loadStatus();
    loadOffer();
    return openEventSocket('events?visible=0', (ev) => {
      if (ev.type === 'home-signin') loadOffer();
      else if (ev.type === 'home-changed' || ev.type === 'home-auth-expired') loadStatus();
    }, { onBack: () => { loadStatus(); loadOffer(); } });
  }, [loadStatus, loadOffer]);

  if (!status) return <LoadingScreen label="home.checking" />;
  const question = offer ? <SignInOffer phone={offer} onDone={() => { setOffer(''); loadOffer(); loadStatus(); }} /> : null;
  if (status.required === true && status.logged_in !== true) {
    return <>{<SignInScreen onSignedIn={loadStatus} />}{question}</>;
  }
  return <AccountContext.Provider value={{ status, reload: loadStatus, openDialog, dialogAsks }}>{children}{question}</AccountContext.Provider>;
}
