// The open film as the project page's screens show it: its rows of blocks, its length, the selected
// clip and its block, the stage; and what the viewer says about the playhead (a missing file, a file
// still being prepared).
//
//   const view = useFilmView(page);             // { film, lanes, totalMs, selectedClip, selectedBlock, stage }
//   const { missing, preparing } = atPlayhead(view.lanes, page);

import { useMemo } from 'react';
import { buildLanes, type TimelineBlock, type TimelineLane } from '../timeline/lanes';
import { isMissing } from './media';
import type { ProjectPage } from './page';
import { preparingOf } from './proxies';
import { onAtMs } from '@film-doc';

export function useFilmView(page: ProjectPage) {
  const film = page.film;
  const info = page.info;
  const lanes = useMemo(() => (film ? buildLanes(film, {
    spans: info.spans, sounds: info.sounds as never,
    durations: Object.fromEntries([...page.facts].filter(([, f]) => f.durationMs).map(([p, f]) => [p, f.durationMs! / 1000])),
  }) : []), [film, info, page.facts]);
  const totalMs = Math.max(info.duration ? info.duration * 1000 : 0, ...lanes.flatMap((l) => l.blocks.map((b) => b.endMs)), 0);
  const selectedClip = useMemo(() => {
    const id0 = page.selected[0];
    for (const tr of film?.tracks ?? []) for (const c of tr?.clips ?? []) if (c?.id === id0) return c;
    return null;
  }, [film, page.selected]);
  const selectedBlock = lanes.flatMap((l) => l.blocks).find((b) => b.clipId === page.selected[0]);
  const stage = film?.stage && film.stage.w > 0 && film.stage.h > 0 ? film.stage : { w: info.width || 1920, h: info.height || 1080 };
  return { film, lanes, totalMs, selectedClip, selectedBlock, stage };
}

const fileName = (b: TimelineBlock) => b.src.split('/').pop() ?? b.src;

/** The name of a file missing under the playhead, and a file under it still being prepared. */
export function atPlayhead(lanes: TimelineLane[], page: ProjectPage) {
  const under = lanes.flatMap((l) => l.blocks).filter((b) => !b.off && onAtMs(b.startMs, b.endMs, page.playheadMs));
  const missing = under.find((b) => isMissing(b.src, page.listing));
  const preparingBlock = under.find((b) => preparingOf(page.proxyStates[b.src]));
  const preparing = preparingBlock ? preparingOf(page.proxyStates[preparingBlock.src]) : null;
  return {
    missing: missing ? fileName(missing) : null,
    preparing: preparing && preparingBlock ? { file: fileName(preparingBlock), preparing } : null,
  };
}
