import { useWords } from '../prefs';
import type { WordKey } from '../words';

/** Full page: the logo, an optional label and a thin sliding bar, while a route or the gate waits. */
export function LoadingScreen({ label }: { label?: WordKey }) {
  const t = useWords();
  return (
    <div className="loading-screen" role="status">
      <div className="logo" aria-hidden="true">F</div>
      {label ? <div className="loading-label">{t(label)}</div> : null}
      <div className="loading-bar"><span /></div>
    </div>
  );
}
