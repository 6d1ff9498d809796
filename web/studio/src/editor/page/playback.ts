// The project page's player and keys: the transport over the page's clock and playhead, the
// timeline's commands as the timeline fills them in, the editor's key map, and the window's key
// presses handed to the key dispatcher with what they act on.
//
//   const { transport, commands, keys } = usePlayback(page, lanes, totalMs, layout.timeline.shown, { list: markers, write, words: t });

import { useEffect, useMemo, useRef } from 'react';
import { Transport } from '../player/transport';
import { editorKeys } from '../shortcuts/keys';
import type { TimelineLane } from '../timeline/lanes';
import type { TimelineCommands } from '../timeline/view/TimelineView';
import { markerCommands } from '../timeline/view/markerCommands';
import { placeMarkers, type Marker } from '../timeline/markers';
import { snapToFrame } from '../timeline/model';
import { dispatchKey, releaseKey } from './keys';
import { referRefs } from './refs';
import type { ProjectPage } from './page';
import { copySelectedLayer, deskOf, pasteLayers } from '../layers/desk';
import { useWords } from '../../lib/prefs';
import type { Words } from '../../lib/words';

/** Focuses the inspector's speed field of the selected clip once the inspector shows it (it may be
 *  drawing the selection's panel still). */
function focusSpeedField(tries = 10) {
  const el = document.querySelector<HTMLInputElement>('input[name="clip-speed"]');
  if (el) {
    el.closest('details')?.setAttribute('open', '');
    el.scrollIntoView?.({ block: 'nearest' });
    el.focus();
    el.select();
    return;
  }
  if (tries > 0) requestAnimationFrame(() => focusSpeedField(tries - 1));
}

type HiddenMarkers = { list: Marker[]; write: (next: Marker[]) => void; words: Words };

/** The marker keys with the timeline hidden: adding at the playhead (on a selected clip under it)
 *  and stepping to the next or previous marker. */
function hiddenMarkers(page: ProjectPage, lanes: TimelineLane[], transport: Transport, m: HiddenMarkers) {
  const selectedBlocks = lanes.flatMap((l) => l.blocks).filter((b) => b.clipId && page.selected.includes(b.clipId));
  const tools = markerCommands({ markers: m.list, placed: placeMarkers(m.list, lanes), selectedBlocks, playheadMs: snapToFrame(transport.playheadMs, page.fps),
    fps: page.fps, write: m.write, say: (x) => page.say(x), words: m.words, seek: (ms) => transport.seekPaused(ms), openCard: () => {} });
  return { addMarker: () => tools.add(), stepMarker: tools.step };
}

export function usePlayback(page: ProjectPage, lanes: TimelineLane[], totalMs: number, timelineShown: boolean,
  markers?: HiddenMarkers) {
  const transport = useMemo(() => new Transport({ clock: () => page.clock, setPlayhead: (ms) => page.setPlayhead(ms) }), [page]);
  useEffect(() => () => transport.close(), [transport]);
  transport.setFilm(totalMs, page.fps);
  useEffect(() => { if (!transport.playing) transport.playheadMs = page.playheadMs; }, [transport, page.playheadMs]);
  // A film made shorter (a delete, a trim, an edit from outside) takes along a playhead past its new end.
  const lengthWas = useRef(totalMs);
  useEffect(() => {
    if (totalMs < lengthWas.current && page.playheadMs > totalMs && !transport.playing) transport.seek(totalMs);
    lengthWas.current = totalMs;
  }, [transport, page, totalMs]);
  const commands = useRef<TimelineCommands | null>(null);
  const keys = editorKeys();
  const words = useWords();
  useEffect(() => keys.subscribe(() => {}), [keys]);
  // The keys act on the latest render's page: the listeners stay, the context they read is new.
  const keyContext = useRef<() => Parameters<typeof dispatchKey>[1]>(null!);
  keyContext.current = () => ({
    keys, transport, timeline: timelineShown ? commands.current : null, lanes, selected: page.selected,
    undo: () => void page.store?.undo(), redo: () => void page.store?.redo(), focus: document.activeElement,
    markers: !timelineShown && markers ? hiddenMarkers(page, lanes, transport, markers) : null,
    openSpeed: () => focusSpeedField(), refer: page.refer ? () => {
      const refs = referRefs({ projectId: page.id, lanes, selected: page.selected, range: transport.range, playheadMs: transport.playheadMs,
        layer: page.layer, stage: page.film?.stage ?? { w: 1920, h: 1080 }, subtitles: page.subtitles });
      for (const r of refs) page.refer?.(r);
    } : undefined,
    layers: { copy: () => copySelectedLayer(page, words), paste: () => pasteLayers(page, words), clear: () => deskOf(page, words).clear() },
    typingInPicture: () => page.stageControl?.typing() ?? false,
    selectLayers: () => {
      const f = document.activeElement;
      if (f && f !== document.body && !f.closest('[data-pane="viewer"], .stage')) return false;
      return page.stageControl?.selectAll() ?? false;
    },
  });
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => { dispatchKey(e, keyContext.current()); };
    const onUp = (e: KeyboardEvent) => releaseKey(e, keyContext.current());
    const onBlur = () => transport.releaseStop();
    window.addEventListener('keydown', onKey);
    window.addEventListener('keyup', onUp);
    window.addEventListener('blur', onBlur);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('keyup', onUp);
      window.removeEventListener('blur', onBlur);
    };
  }, [page, transport]);
  return { transport, commands, keys };
}
