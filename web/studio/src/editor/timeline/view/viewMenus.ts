// The timeline view's menus: the ruler's and the marker lane's (the range's play and clear, a film
// marker at the clicked time), a row's (paste, close a gap or all of them), a block's (the clip
// actions on what is chosen) and a transition's (remove it).
//
//   const menus = viewMenus({ ... });
//   <RulerRow onMenu={menus.ruler} />;  usePointer({ blockMenu: (o) => menus.block(o), ... });

import type React from 'react';
import type { Words } from '../../../lib/words';
import type { MenuAt, MenuItem } from '../../../lib/ui/ContextMenu';
import { editorKeys } from '../../shortcuts/keys';
import type { ActionId } from '../../shortcuts/keymap';
import type { PickedGap } from '../actions';
import { closeGapAt, closeTrackGaps } from '../gestures';
import type { Resource } from '../landing';
import type { TimelineBlock } from '../lanes';
import { snapToFrame, type EditPlan, type EditTrack, type GestureOpts } from '../model';
import { lastCopied, type ClipboardEntry } from '../paste';
import type { Transition } from '../transitions';
import { bearsSound, replaceCandidates, type clipTools } from './clipTools';
import type { Prepared } from './layout';
import type { markerCommands } from './markerCommands';
import { blockMenuItems, rowMenuItems } from './menu';
import type { BlockMenuAsk, TimelineViewProps } from './props';

export type MenuContext = {
  p: TimelineViewProps;
  tracks: EditTrack[];
  opts: GestureOpts & { fps: number };
  words: Words;
  msAt: (clientX: number) => number;
  setMenu: (m: { at: MenuAt; items: MenuItem[] }) => void;
  commit: (plan: EditPlan | null | undefined, label: string) => Promise<boolean>;
  tools: ReturnType<typeof clipTools>;
  markerTools: ReturnType<typeof markerCommands>;
  clipboard: { current: ClipboardEntry[] };
  /** Set while a loudness normalisation runs: no second one is offered meanwhile. */
  normalizing: { current: boolean };
  missing: (b: TimelineBlock) => boolean;
  speedMode: string[] | null;
  setSpeedMode: (ids: string[] | null) => void;
  setGap: (g: PickedGap | null) => void;
  setPicked: (key: string | null) => void;
  replace: (b: TimelineBlock, r: Resource | null) => Promise<void>;
  relink: (b: TimelineBlock, path: string | null) => Promise<void>;
};

export function viewMenus(c: MenuContext) {
  const { p, tracks, opts, tools, words: t } = c;
  const transport = p.transport;
  const hasClipboard = () => c.clipboard.current.length > 0 || lastCopied.current !== null;
  const ruler = (e: React.MouseEvent) => {
    e.preventDefault();
    const atMs = snapToFrame(Math.max(0, c.msAt(e.clientX)), p.fps);
    const items: MenuItem[] = [];
    if (transport.range) {
      items.push({ label: t('shortcuts.actions.play-range'), onSelect: () => transport.playRange() },
        { label: t('shortcuts.actions.clear-range'), onSelect: () => transport.setRange(null) }, 'separator');
    }
    if (p.onMarkers) items.push({ label: t('timeline.tools.addMarker'), onSelect: () => c.markerTools.add(atMs, undefined, true) });
    if (items.length > 0) c.setMenu({ at: { x: e.clientX, y: e.clientY }, items });
  };
  const row = (r: Prepared, atMs: number, at: MenuAt) => {
    const doc = r.lane.docIndex;
    const items = rowMenuItems({ lane: r.lane, tracks, atMs, hasClipboard: hasClipboard(), words: t, actions: {
      paste: () => tools.paste(doc ?? null, atMs, true),
      closeGap: (g) => { c.setGap(null); void c.commit(closeGapAt(tracks, g.doc, g, opts), 'history.stepCloseGap'); },
      closeAll: () => { if (doc !== undefined) void c.commit(closeTrackGaps(tracks, doc, opts), 'history.stepCloseGap'); },
    } });
    c.setMenu({ at, items });
  };
  const block: BlockMenuAsk = (o) => blockMenuItems({ ...o, tracks,
    replaceWith: o.block.clipId && p.replaceFiles ? replaceCandidates(p.film, o.block.clipId, p.replaceFiles()) : [], canPick: Boolean(p.pickReplacement), playheadMs: transport.playheadMs,
    speedMode: c.speedMode, setSpeedMode: c.setSpeedMode,
    normalizable: !c.normalizing.current && o.blocks.some(bearsSound), missing: c.missing(o.block), relinkTo: p.relinkTo?.(o.block.src) ?? [], hasClipboard: hasClipboard(), words: t,
    keyHint: (action) => editorKeys().hint(action as ActionId),
    actions: {
      normalize: p.loudness ? (target) => {
        c.normalizing.current = true;
        void tools.normalize(o.blocks, target).finally(() => { c.normalizing.current = false; });
      } : undefined,
      freeze: p.freezeFrame ? (b) => { void tools.freeze(b); } : undefined,
      replace: p.replaceFiles ? (b, r) => { void c.replace(b, r); } : undefined,
      markOnClip: p.onMarkers ? (b) => c.markerTools.add(snapToFrame(transport.playheadMs, p.fps), b) : undefined,
      split: () => p.commandsRef.current?.split(),
      rippleTrim: (edge) => (edge === 'start' ? p.commandsRef.current?.rippleTrimStart() : p.commandsRef.current?.rippleTrimEnd()),
      link: tools.link, unlink: tools.unlink, detach: tools.detach,
      mute: (m) => tools.mute(o.blocks, m),
      fade: tools.fade,
      relink: p.relinkTo ? (b, path) => { void c.relink(b, path); } : undefined,
      addToSaved: p.addToSaved,
      copy: tools.copy,
      paste: () => tools.paste(o.doc, o.atMs, true),
      duplicate: tools.duplicate,
      exportClip: p.exportClip ? (b) => p.exportClip!(b.clipId!) : undefined,
      remove: (ripple) => p.commandsRef.current?.remove(ripple),
    } });
  const transition = (tr: Transition, at: { x: number; y: number }) =>
    c.setMenu({ at, items: [{ label: t('timeline.removeTransition'), shortcut: editorKeys().hint('remove'), onSelect: () => { c.setPicked(null); tools.removeTransition(tr); } }] });
  return { ruler, row, block, transition };
}
