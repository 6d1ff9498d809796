// The timeline view's edit in progress: the preview a gesture shows (kept in a ref too, for the
// handlers that run between renders), the toolbar's status line, and committing a plan through the
// host with what the status line then says.
//
//   const [preview, previewRef, setPreview] = usePreview();
//   const { status, say, commit } = useEditStatus(p.onEditOps, setPreview, t);
//   await commit(plan, 'history.stepMove');   // false when there was nothing to do or it failed

import { useRef, useState, type MutableRefObject } from 'react';
import type { Op } from '../../filmops';
import type { EditPlan } from '../model';
import type { DragPreview } from './drag';
import type { Words } from '../../../lib/words';

export type Status = { text: string; kind: 'error' | 'note' | 'saving' } | null;
export type SetPreview = (pv: DragPreview | null | ((x: DragPreview | null) => DragPreview | null)) => void;

export function usePreview(): [DragPreview | null, MutableRefObject<DragPreview | null>, SetPreview] {
  const [preview, setPreviewState] = useState<DragPreview | null>(null);
  const previewRef = useRef<DragPreview | null>(null);
  const setPreview: SetPreview = (pv) => {
    const next = typeof pv === 'function' ? pv(previewRef.current) : pv;
    previewRef.current = next;
    setPreviewState(next);
  };
  return [preview, previewRef, setPreview];
}

/** The note of a ripple that could not close all the way (`shortMs` of it left open), or null when
 *  it closed (within a millisecond). */
export const shortfallNote = (shortMs: number, t: Words): string | null =>
  (shortMs > 1 ? t('timeline.rippleShort').replace('{s}', (shortMs / 1000).toFixed(2)) : null);

export function useEditStatus(onEditOps: (ops: Op[], label: string) => Promise<string | null>, setPreview: SetPreview, t: Words) {
  const [status, setStatus] = useState<Status>(null);
  const say = (text: string, kind: 'error' | 'note' = 'note') => setStatus({ text, kind });
  /** Hands the plan's operations to the host; `keep` leaves the preview up (a landed move). */
  const commit = async (plan: EditPlan | null | undefined, label: string, keep = false): Promise<boolean> => {
    if (!plan || plan.ops.length === 0) { setPreview(null); return false; }
    setStatus({ text: t('editor.saving'), kind: 'saving' });
    const err = await onEditOps(plan.ops, label);
    if (err) {
      setStatus({ text: err, kind: 'error' });
      setPreview(null);
      return false;
    }
    const note = shortfallNote(plan.shortMs, t);
    if (note) say(note);
    else setStatus(null);
    if (!keep) setPreview(null);
    return true;
  };
  return { status, setStatus, say, commit };
}
