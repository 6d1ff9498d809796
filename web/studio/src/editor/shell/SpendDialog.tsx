// The question a page shows before an agent's video clip spends the person's credits, and the
// notice that the credits ran out. The oldest open question shows first; its answer goes to the
// studio, which settles it for every page of the project.

import { useState } from 'react';
import { studioApi } from '../../lib/api';
import { useWords } from '../../lib/prefs';
import { format } from '../../lib/words';
import type { SpendAsk, SpendNotice } from '../page/spend';

export function SpendDialog({ ask, onDone }: { ask: SpendAsk; onDone: (id: string) => void }) {
  const t = useWords();
  const [busy, setBusy] = useState(false);
  const answer = (allow: boolean) => {
    setBusy(true);
    // Whatever the studio says (answered here, or already settled elsewhere), the question is over.
    studioApi.answerSpend(ask.id, allow).catch(() => false).finally(() => { setBusy(false); onDone(ask.id); });
  };
  return (
    <div className="spend-cover">
      <div className="spend-dialog" role="alertdialog" aria-modal="true" aria-label={t('spend.title')} data-ask={ask.id}>
        <strong>{t('spend.title')}</strong>
        <p>{format(t('spend.body'), { provider: ask.provider })}</p>
        {ask.model ? <p className="spend-fact">{format(t('spend.model'), { model: ask.model })}</p> : null}
        {ask.seconds > 0 ? <p className="spend-fact">{format(t('spend.seconds'), { s: ask.seconds })}</p> : null}
        {ask.prompt ? (
          <figure className="spend-prompt">
            <figcaption>{t('spend.prompt')}</figcaption>
            <blockquote>{ask.prompt}</blockquote>
          </figure>
        ) : null}
        <div className="spend-buttons">
          <button type="button" disabled={busy} onClick={() => answer(false)}>{t('spend.deny')}</button>
          <button type="button" className="primary" disabled={busy} onClick={() => answer(true)}>{t('spend.allow')}</button>
        </div>
      </div>
    </div>
  );
}

export function SpendNoticeBar({ notice, onDismiss }: { notice: SpendNotice; onDismiss: () => void }) {
  const t = useWords();
  return (
    <div className="spend-notice" role="alert" data-notice={notice.kind}>
      <span>{format(t('spend.noBalance'), { provider: notice.provider })}</span>
      <button type="button" onClick={onDismiss}>{t('spend.dismiss')}</button>
    </div>
  );
}
