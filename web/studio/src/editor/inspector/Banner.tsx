// The refusal of a view's last edit, until dismissed or the next edit.
//
//   <Banner text={error} onDismiss={() => setError(null)} />

import { useWords } from '../../lib/prefs';

export function Banner({ text, onDismiss }: { text: string | null; onDismiss: () => void }) {
  const t = useWords();
  if (!text) return null;
  return (
    <div className="insp-error" role="alert">
      <span>{text}</span>
      <button type="button" onClick={onDismiss}>{t('inspector.dismiss')}</button>
    </div>
  );
}
