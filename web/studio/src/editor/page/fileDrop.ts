// Files dragged from outside over the project page; a drop no screen took lands in assets, one file
// after another, the first failure stopping the rest with its message.
//
//   const drop = useFileDrop(page, t);
//   <div {...drop.attrs}>{drop.over ? <div className="file-drag-cover" /> : null}</div>

import { useRef, useState } from 'react';
import { studioApi } from '../../lib/api';
import { dropPaths, readHost } from '../../lib/host';
import { format } from '../../lib/words';
import type { ProjectPage } from './page';
import type { Words } from '../../lib/words';

export function useFileDrop(page: ProjectPage, t: Words) {
  const [over, setOver] = useState(false);
  const depth = useRef(0);
  const hasFiles = (e: React.DragEvent) => Array.from(e.dataTransfer?.types ?? []).includes('Files');
  const attrs = {
    'data-file-drag': over ? '' : undefined,
    onDragEnter: (e: React.DragEvent) => { if (hasFiles(e)) { depth.current++; setOver(true); } },
    onDragLeave: (e: React.DragEvent) => { if (hasFiles(e) && --depth.current <= 0) { depth.current = 0; setOver(false); } },
    onDragOver: (e: React.DragEvent) => { if (hasFiles(e)) e.preventDefault(); },
    onDrop: async (e: React.DragEvent) => {
      depth.current = 0;
      setOver(false);
      if (e.defaultPrevented || !hasFiles(e)) return;
      e.preventDefault();
      const files = Array.from(e.dataTransfer.files);
      // In the desktop program the dropped files have their paths: they are copied in, not uploaded.
      const paths = dropPaths(readHost(), files);
      let n = 0;
      for (const [i, f] of files.entries()) {
        try {
          await (paths ? studioApi.bringIn(page.id, paths[i]) : studioApi.upload(page.id, `assets/${f.name}`, f));
          n++;
        } catch (err) {
          page.say(err instanceof Error && err.message ? err.message : t('editor.importFailed'), true);
          return;
        }
      }
      if (n > 0) page.say(format(t('editor.imported'), { n }));
    },
  };
  return { over, attrs };
}
