// The account dialog the editor opens (from the assistant's sign-in and credits lines): the sign-in
// forms while signed out, else the account with its credits over the page.
import { SignInScreen } from './SignInScreen';
import { AccountPopover } from './AccountButton';
import { useAccount } from './account';

/** Signs in (then closes, the gate reading the status again) or shows the account; `onClose` ends it. */
export function AccountDialog({ onClose }: { onClose: () => void }) {
  const account = useAccount();
  if (account?.status.logged_in !== true) {
    return <SignInScreen onClose={onClose} onSignedIn={() => { account?.reload(); onClose(); }} />;
  }
  return (
    <div className="account-dialog-backdrop">
      <AccountPopover onClose={onClose} onSignedOut={() => { account.reload(); onClose(); }} />
    </div>
  );
}
