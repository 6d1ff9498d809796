// The project page's timeline: the timeline view wired to the page — the film's rows, the transport,
// the selection, edits through the edit store, and the pictures and waveforms of the media route
// versioned by each file's modification time, the project's markers, and drops of files and of Saved
// items through the page.
//
//   const markers = useMarkers(page);
//   <TimelinePane page={page} lanes={lanes} markers={markers} totalMs={ms} transport={tr} commandsRef={commands} />

import { useEffect, useMemo, useState, type MutableRefObject } from 'react';
import { studioApi } from '../../lib/api';
import { readResource, type Resource } from '../timeline/landing';
import { factOf } from './media';
import { readMarkers, type Marker } from '../timeline/markers';
import type { Transport } from '../player/transport';
import type { TimelineBlock, TimelineLane } from '../timeline/lanes';
import { frameUrl } from '../timeline/pictures';
import { TimelineView, type TimelineCommands } from '../timeline/view/TimelineView';
import { fileUrl, isMissing, mediaPictureUrl, relinkCandidates, troubleOf } from './media';
import type { ProjectPage } from './page';

export { TOOLBAR_PX, RULER_PX, rowHeight, timelineContentHeight } from '../timeline/view/TimelineView';
export { markerLaneShown } from '../timeline/markers';

const THUMB_W = 160;

type Props = {
  page: ProjectPage;
  lanes: TimelineLane[];
  markers: Marker[];
  totalMs: number;
  transport: Transport;
  commandsRef: MutableRefObject<TimelineCommands | null>;
};

/** Files dropped on the timeline, imported into assets one after another (each taking a free name)
 *  and probed, as the resources the drop lays out; the first failure stops the import. */
async function importDropped(id: string, files: File[]): Promise<Resource[]> {
  const out: Resource[] = [];
  for (const f of files) {
    const landed = await studioApi.upload(id, `assets/${f.name}`, f);
    const page = /\.html?$/i.test(landed.path);
    const fact = factOf(await studioApi.probe(id, landed.path, Date.now()).catch(() => null), page);
    const kind = page ? 'mg' : f.type.startsWith('image/') ? 'image' : f.type.startsWith('audio/') ? 'audio' : f.type.startsWith('video/') ? 'video'
      : /\.(png|jpe?g|gif|webp|avif|svg)$/i.test(landed.path) ? 'image' : /\.(mp3|wav|m4a|aac|ogg|flac|opus)$/i.test(landed.path) ? 'audio'
        : /\.(mp4|mov|webm|mkv|m4v)$/i.test(landed.path) ? 'video' : 'other';
    const r = readResource({ path: landed.path, kind, ...fact });
    if (r) out.push(r);
  }
  return out;
}

/** The project's markers, read when the page opens and again when its files change. */
export function useMarkers(page: ProjectPage): Marker[] {
  const [markers, setMarkers] = useState<Marker[]>([]);
  useEffect(() => {
    let live = true;
    studioApi.markers(page.id).then((list) => { if (live) setMarkers(readMarkers(list)); }, () => {});
    return () => { live = false; };
  }, [page.id, page.filesTick]);
  return markers;
}

export function TimelinePane({ page, lanes, markers, totalMs, transport, commandsRef }: Props) {
  const listing = page.listing;
  const folder = page.reply?.folder ?? '';
  const versions = useMemo(() => new Map((listing?.files ?? []).concat(listing?.pages ?? []).map((f) => [f.path, Math.round(f.mtime ?? 0)])), [listing]);
  const look = useMemo(() => ({
    // Pictures wait for the listing, which gives each file's version.
    thumbUrl: (b: TimelineBlock, sourceMs: number) => {
      if (!listing) return null;
      const v = versions.get(b.src) ?? 0;
      if (b.anchor.still) return folder ? fileUrl(folder, b.src, v) : null;
      return frameUrl(page.id, b.src, sourceMs, THUMB_W, v);
    },
    waveUrl: (b: TimelineBlock) => (listing ? mediaPictureUrl(page.id, 'wave', b.src, versions.get(b.src) ?? 0) : null),
    missing: (b: TimelineBlock) => isMissing(b.src, listing),
    trouble: (b: TimelineBlock) => troubleOf(b.src, listing, page.proxyStates[b.src]),
  }), [versions, folder, page.id, listing, page.proxyStates]);
  return (
    <TimelineView lanes={lanes} film={page.film} totalMs={totalMs} fps={page.fps} transport={transport}
      selected={page.selected} onSelect={(ids) => page.select(ids)} onEditOps={(ops, label) => page.edit(ops, label)}
      commandsRef={commandsRef} look={look} markers={markers} onNotice={(text) => page.say(text)}
      stage={page.film?.stage && page.film.stage.w > 0 && page.film.stage.h > 0 ? page.film.stage : undefined}
      importFiles={(files) => importDropped(page.id, files)} takeSaved={(path) => page.takeSaved(path)}
      freezeFrame={async (path, ms) => String(await studioApi.freezeFrame(page.id, path, ms))}
      relinkTo={(src) => relinkCandidates(src, listing)}
      loudness={async (path, from, to) => Number((await studioApi.loudness(page.id, path, from, to) as any)?.lufs)} />
  );
}
