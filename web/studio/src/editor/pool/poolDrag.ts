// Dragging in the pool: items dragged out carry their paths (for folders), their resource (for the
// timeline) and, in the project, their chat reference; folders take items (a move) and files from
// the computer (an import).
//
//   e.dataTransfer.setData(DRAG_TYPES.resource, JSON.stringify(dragResource(entry, false)));
//   <div {...drags.dropTarget('assets/shots')} />

import type React from 'react';
import type { ChatRef } from '../../lib/host';
import { DRAG_TYPES } from '../../lib/storage';
import { heldResource, readResource } from '../timeline/landing';
import type { PoolEntry } from './pool';
import { fileRef } from './poolView';

/** The resource a dragged entry carries; a Saved item carries its Saved path, so that dropping it
 *  takes it into the project first. */
export const dragResource = (f: PoolEntry, inSaved: boolean) => ({
  path: f.path, name: f.name, kind: f.kind, dir: f.dir, size: f.size, mtimeMs: f.mtimeMs, durationMs: f.durationMs, w: f.w, h: f.h, fps: f.fps,
  ...(inSaved ? { saved: f.path } : {}),
});

/** What a drag over the pool brings: pool items to move, files to import, or nothing it takes. */
export function dragKind(types: readonly string[]): 'move' | 'files' | null {
  return types.includes(DRAG_TYPES.media) ? 'move' : types.includes('Files') ? 'files' : null;
}
const kindOfDrag = (e: React.DragEvent) => dragKind(Array.from(e.dataTransfer?.types ?? []));

export type DragContext = {
  picked: string[];
  byPath: Map<string, PoolEntry>;
  inSaved: boolean;
  refer?: (ref: ChatRef) => void;
  setDropAt: (change: string | null | ((now: string | null) => string | null)) => void;
  moveInto: (paths: string[], to: string) => Promise<void>;
  dropIn: (files: File[], folder: string) => Promise<void>;
};

export function poolDrags(c: DragContext) {
  const start = (e: React.DragEvent, path: string) => {
    const paths = c.picked.includes(path) ? c.picked : [path];
    e.dataTransfer.setData(DRAG_TYPES.media, paths.join('\n'));
    e.dataTransfer.setData('text/plain', path);
    const f = c.byPath.get(path);
    if (f) {
      const r = dragResource(f, c.inSaved);
      e.dataTransfer.setData(DRAG_TYPES.resource, JSON.stringify(r));
      if (c.refer && !c.inSaved) e.dataTransfer.setData(DRAG_TYPES.ref, JSON.stringify(fileRef(f)));
      heldResource.current = readResource(r);
    }
    e.dataTransfer.effectAllowed = 'copyMove';
  };
  const dropTarget = (folderPath: string) => ({
    onDragOver: (e: React.DragEvent) => { if (!kindOfDrag(e)) return; e.preventDefault(); e.stopPropagation(); c.setDropAt(folderPath); },
    onDragLeave: () => c.setDropAt((d) => (d === folderPath ? null : d)),
    onDrop: (e: React.DragEvent) => {
      const kind = kindOfDrag(e);
      if (!kind) return;
      e.preventDefault();
      e.stopPropagation();
      c.setDropAt(null);
      if (kind === 'move') void c.moveInto(e.dataTransfer.getData(DRAG_TYPES.media).split('\n').filter(Boolean), folderPath);
      else void c.dropIn(Array.from(e.dataTransfer.files), folderPath);
    },
  });
  return { start, dropTarget, kindOf: kindOfDrag };
}
