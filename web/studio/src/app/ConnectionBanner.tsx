import { useEffect, useState, useSyncExternalStore } from 'react';
import { connection } from '../lib/connection';
import { hasTabs, type StudioHost } from '../lib/host';
import { useWords } from '../lib/prefs';
import { isReloadWanted, onReloadWanted } from '../lib/sockets';

const COMMAND = 'frindlewick studio';

function useConnection() {
  return useSyncExternalStore((l) => connection.subscribe(l), () => connection.get());
}

/** The banner of a lost or stopped studio, the locked card, and the banner of an update that waits
 *  for unsent edits. Nothing while all is well. */
export function ConnectionBanner({ host }: { host: StudioHost | null }) {
  const t = useWords();
  const state = useConnection();
  const [copied, setCopied] = useState(false);
  const reloadWanted = useSyncExternalStore(onReloadWanted, isReloadWanted);
  useEffect(() => { if (state === 'up') setCopied(false); }, [state]);

  if (state === 'locked') {
    return (
      <div className="locked-backdrop" data-connection="locked">
        <div className="locked-card" role="alertdialog" aria-labelledby="locked-title">
          <h1 id="locked-title">{t('connection.lockedTitle')}</h1>
          <p>{t('connection.lockedText')}</p>
          <code className="locked-address">{`${location.origin}/open?key=…`}</code>
        </div>
      </div>
    );
  }
  if (state === 'up') {
    if (!reloadWanted) return null;
    return (
      <div className="banner banner-update" role="status" data-connection="update">
        <span>{t('update.reloadWhenSaved')}</span>
        <button type="button" onClick={() => location.reload()}>{t('update.reload')}</button>
      </div>
    );
  }
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(COMMAND);
    } catch {
      // The command is on screen to copy by hand.
    }
    setCopied(true);
  };
  return (
    <>
      {state === 'gone' ? <div className="gone-dim" aria-hidden="true" /> : null}
      <div className={`banner banner-${state}`} role="alert" data-connection={state}>
        <span className={`dot ${state === 'lost' ? 'pulse' : ''}`} aria-hidden="true" />
        {state === 'lost' ? <span>{t('connection.lost')}</span> : null}
        {state === 'gone' && hasTabs(host) ? <span>{t('connection.goneDesktop')}</span> : null}
        {state === 'gone' && !hasTabs(host) ? (
          <>
            <span>{t('connection.goneBrowser')}</span>
            <button type="button" className="command" onClick={copy}>
              {copied ? t('connection.copied') : COMMAND}
            </button>
          </>
        ) : null}
      </div>
    </>
  );
}
