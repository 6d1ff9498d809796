// The numbered marks of the message the person is writing in the chat (its `draft-refs` command):
// each reference's number on the timeline blocks of the clips it names, and on the picture over the
// box it names. One page shows one project, so the page holds one set of marks.
//
//   draftMarks.set(marksOf(cmd.refs));                               // the chat asks
//   const marks = useSyncExternalStore(draftMarks.subscribe, draftMarks.get);
//   marks.clips.get('c1')                                            // [1, 3]

import { PageValue } from './pageValue';

export type DraftBox = { n: number; x: number; y: number; w: number; h: number };
export type DraftMarks = {
  /** The numbers on each clip, by clip id and by its place in the film (`loc`), in rising order. */
  clips: ReadonlyMap<string, number[]>;
  /** The boxes over the picture, in stage pixels. */
  boxes: DraftBox[];
};

export const NO_MARKS: DraftMarks = { clips: new Map(), boxes: [] };

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** A reference's box in stage pixels, or null when it has none or it is not a box of positive size. */
function boxOf(r: Record<string, unknown>): Omit<DraftBox, 'n'> | null {
  const b = (r.box ?? (r.image as Record<string, unknown> | undefined)?.crop) as Record<string, unknown> | null | undefined;
  if (!b || typeof b !== 'object' || !finite(b.x) || !finite(b.y) || !finite(b.w) || !finite(b.h)) return null;
  return b.w > 0 && b.h > 0 ? { x: b.x, y: b.y, w: b.w, h: b.h } : null;
}

/** The marks of a draft's references, numbered from 1 in their order: a clip reference marks its clip
 *  (by id, else by place), a layer reference its clip and its box, a region reference its box.
 *  Anything else (no list, records of other kinds) keeps its number and marks nothing. */
export function marksOf(refs: unknown): DraftMarks {
  if (!Array.isArray(refs) || refs.length === 0) return NO_MARKS;
  const clips = new Map<string, number[]>();
  const boxes: DraftBox[] = [];
  const mark = (key: unknown, n: number) => {
    if (typeof key !== 'string' || key === '') return;
    const list = clips.get(key) ?? [];
    if (!list.includes(n)) clips.set(key, [...list, n]);
  };
  refs.forEach((ref, i) => {
    if (!ref || typeof ref !== 'object') return;
    const r = ref as Record<string, unknown>;
    const n = i + 1;
    if (r.kind === 'clip') mark(typeof r.id === 'string' && r.id ? r.id : r.loc, n);
    if (r.kind === 'layer') mark(r.clipId, n);
    if (r.kind === 'layer' || r.kind === 'region') {
      const box = boxOf(r);
      if (box) boxes.push({ n, ...box });
    }
  });
  return { clips, boxes };
}

/** The numbers a timeline block shows: those of its clip id and of its place. */
export function blockMarks(m: DraftMarks, block: { clipId?: string; loc?: string }): number[] {
  const a = block.clipId ? m.clips.get(block.clipId) ?? [] : [];
  const b = block.loc ? m.clips.get(block.loc) ?? [] : [];
  return b.length === 0 ? a : [...new Set([...a, ...b])].sort((x, y) => x - y);
}

export const draftMarks = new PageValue<DraftMarks>(NO_MARKS);
