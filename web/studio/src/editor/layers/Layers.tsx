// The layers pane on the project page: the pane wired to the page's stage, selection and edits.
//
//   <Layers width={240} page={page} lanes={lanes} onClose={() => hide()} />

import { useMemo } from 'react';
import { useWords } from '../../lib/prefs';
import type { ProjectPage } from '../shell/page';
import type { TimelineLane } from '../timeline/lanes';
import { LayersPane } from './LayersPane';
import { layerHandlers } from './wire';
import './layers.css';

export function Layers({ width, page, lanes, onClose }: { width: number; page: ProjectPage; lanes: TimelineLane[]; onClose: () => void }) {
  const t = useWords();
  const blocks = useMemo(() => new Map(lanes.flatMap((l) => l.blocks).filter((b) => b.clipId).map((b) => [b.clipId!, b])), [lanes]);
  const clipOf = (id: string) => {
    const b = blocks.get(id);
    return b ? { title: b.title, kind: b.kind } : null;
  };
  const layer = page.layer;
  const selectedLayers = useMemo(() => (layer && typeof layer.loc === 'string' ? [{ clipId: layer.clip, loc: layer.loc }] : []),
    [layer?.clip, layer?.loc]);
  return (
    <LayersPane width={width} ask={page.stageAsk} playheadMs={page.playheadMs} playing={page.playing} filmKey={page.film} pagesKey={page.reloads}
      clipOf={clipOf} selectedLayers={selectedLayers} selectedClips={page.selected} on={layerHandlers(page, t)} onClose={onClose} />
  );
}
