// A clip as the look sections edit it: its `style` declarations read, previewed on the stage through
// the film page's `look`, and written as one `props` edit (the inspector's look sections, the several
// clips' view and the stage's mask all edit through it).
//
//   const tg = clipTarget(page, 'a', { w: 1920, h: 1080 });   // null when the film has no clip "a"

import type { ProjectPage } from '../page/page';
import { clipInfo } from '../stage/model';
import type { Size } from '../stage/geometry';
import { propStepLabel } from '../page/steps';
import { clipEdit } from './clipEdits';
import { clipLookChange, mergeDecls, parseDecls, type LookTarget } from './targets';

/** Whether a clip of this kind is a picture placed on the stage: a page, a video or a still. */
export const placesOnStage = (kind: string | null) => kind === 'page' || kind === 'video' || kind === 'still';

/** The look target of a clip: its `style` declarations, previewed through the stage's `look`;
 *  `gone` is what a write says when the clip is no longer in the film. */
export function clipTarget(page: ProjectPage, id: string, size: Size | null, gone?: string): LookTarget | null {
  const c = clipInfo(page.film, id, page.info.spans, size ?? { w: 1, h: 1 });
  if (!c) return null;
  const style = typeof c.clip.style === 'string' ? c.clip.style : undefined;
  const decls = new Map(parseDecls(style));
  return {
    id, size,
    read: (prop) => decls.get(prop),
    preview: (change) => { void page.stageAsk?.('look', { clip: id, css: change ? mergeDecls(style, change) ?? '' : null }); },
    write: async (change) => {
      const value = mergeDecls(style, clipLookChange(change, style, {}));
      const edits = [clipEdit(id, 'style', value)];
      const msg = await page.edit([{ op: 'props', edits }], propStepLabel(edits), gone);
      // A refused look is taken off the picture again.
      if (msg) void page.stageAsk?.('look', { clip: id, css: null });
      return msg;
    },
  };
}
