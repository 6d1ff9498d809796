// The stage's channel to the film page: one ask for any of its stage operations, and the queues that
// follow the pointer while a drag shows its change there (a clip placed, a layer painted, a look
// shown, a layer group painted, a clip group placed), each keeping only the latest value waiting.
// The film page answers asynchronously; a paint's answer is where it drew the layer, which the
// stage shows while the drag lasts and keeps when it ends.
//
//   const ch = useStageChannel(frames, S);
//   ch.places.push({ clip, box });  await ch.places.idle();

import { useRef, useState, type MutableRefObject } from 'react';
import type { PreviewFrames } from '../preview/frames';
import type { Rect } from './geometry';
import type { G } from './group';
import type { Painted } from './gestures';
import { groupDrag, type Drag } from './model';
import { Latest } from './queue';

/** What the paints' answers are shown through: the drag going on, and the live frames. */
type ChannelHost = {
  dragRef: MutableRefObject<Drag | null>;
  setLive: (f: Painted['frame'] | null) => void;
  setGroupLive: (r: (Rect | null)[] | null) => void;
};

export type StageChannel = {
  /** Asks the film page's stage; null when no film page is shown. */
  ask: (op: string, args?: Record<string, unknown>) => Promise<unknown>;
  places: Latest<{ clip: string; box: unknown }>;
  paints: Latest<{ handle: number; g: unknown; center?: unknown }>;
  looks: Latest<{ clip: string; css: string | null }>;
  groupPaints: Latest<{ items: { handle: number; g: G }[] }>;
  groupPlaces: Latest<{ clip: string; box: unknown }[]>;
  /** The last paint of a single layer's drag. */
  lastPaint: MutableRefObject<Painted | null>;
  /** Where the film page last painted a layer group's members. */
  lastGroupPaint: MutableRefObject<(Rect | null)[] | null>;
};

/** The channel over the film page `frames` gives; `S` is read when an answer comes. */
export function useStageChannel(frames: () => PreviewFrames | null, S: ChannelHost): StageChannel {
  const framesRef = useRef(frames);
  framesRef.current = frames;
  const lastPaint = useRef<Painted | null>(null);
  const lastGroupPaint = useRef<(Rect | null)[] | null>(null);
  const [ch] = useState(() => {
    const ask = (op: string, args: Record<string, unknown> = {}) => framesRef.current()?.stage(op, args) ?? Promise.resolve(null);
    return {
      ask, lastPaint, lastGroupPaint,
      places: new Latest<{ clip: string; box: unknown }>((v) => ask('place', v)),
      paints: new Latest<{ handle: number; g: unknown; center?: unknown }>(async (v) => {
        const res = (await ask('paint', v)) as Painted | null;
        if (res && S.dragRef.current && 'layer' in S.dragRef.current) {
          lastPaint.current = res;
          S.setLive(res.frame);
        }
      }),
      looks: new Latest<{ clip: string; css: string | null }>((v) => ask('look', v)),
      groupPaints: new Latest<{ items: { handle: number; g: G }[] }>(async (v) => {
        const res = await ask('paintMany', v);
        if (!Array.isArray(res)) return;
        lastGroupPaint.current = res.map((r: { rect?: Rect } | null) => (r?.rect ? r.rect : null));
        if (groupDrag(S.dragRef.current)) S.setGroupLive(lastGroupPaint.current);
      }),
      groupPlaces: new Latest<{ clip: string; box: unknown }[]>(async (list) => {
        for (const v of list) await ask('place', v);
      }),
    };
  });
  return ch;
}
