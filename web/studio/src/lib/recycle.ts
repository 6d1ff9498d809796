// The person's sentence for a refusal of the trash: the studio answers 409 with code "recycle" and
// the refusal's facts (name, why, drive and, for an item too big for its bin, size and holds), and
// the editor words them in the page's language with the platform's trash and file manager.
//
//   catch (e) { say(recycleRefusal(e, t) ?? t('pool.deleteFailed')); }

import { ApiError } from './api';
import { format } from './words';
import type { Words } from './words';

const REASONS = new Set(['network', 'no-volume', 'removable', 'no-bin', 'policy', 'nuke']);
type Reason = 'network' | 'no-volume' | 'removable' | 'no-bin' | 'policy' | 'nuke' | 'too-big';

/** The refusal's sentence, or null when the error is no refusal of the trash. */
export function recycleRefusal(e: unknown, t: Words): string | null {
  if (!(e instanceof ApiError) || e.body?.code !== 'recycle') return null;
  const text = (k: string) => (typeof e.body[k] === 'string' ? (e.body[k] as string) : '');
  if (!text('name')) return e.message || null;
  // Any other reason is the one of an item larger than its bin, as the studio words it too.
  const why = (REASONS.has(text('why')) ? text('why') : 'too-big') as Reason;
  const facts = { drive: text('drive'), size: text('size'), holds: text('holds') };
  return format(t('recycle.refused'), { name: text('name'), reason: format(t(`recycle.${why}`), facts) });
}
