// The viewer's notice over a clip at the playhead whose video this browser cannot decode: its proxy
// being made, with a bar, or why it failed.
import { useWords } from '../../lib/prefs';
import { format } from '../../lib/words';
import type { preparingOf } from '../page/proxies';

export function PreparingNotice({ file, preparing }: { file: string; preparing: NonNullable<ReturnType<typeof preparingOf>> }) {
  const t = useWords();
  if (preparing.kind === 'failed') {
    return <div className="viewer-notice warn" role="alert" data-notice="proxy-failed">{format(t('editor.cantPlay'), { reason: preparing.reason })}</div>;
  }
  const making = preparing.kind === 'making';
  return (
    <div className="viewer-notice" role="status" data-notice="preparing" data-percent={making ? preparing.percent : undefined}>
      <div>{making ? format(t('editor.preparing'), { p: preparing.percent }) : t('editor.preparingWaiting')}</div>
      <div className="preparing-bar"><span style={{ width: `${making ? Math.max(2, preparing.percent) : 0}%` }} /></div>
      <div className="muted">{format(t('editor.preparingWhy'), { file })}</div>
    </div>
  );
}
