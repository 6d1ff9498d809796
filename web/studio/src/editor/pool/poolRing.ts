// The file the assistant's chat points at (its `highlight` command with a file reference), which
// the media pool rings. One page shows one project, so the page holds one ring.
//
//   chatRing.set('assets/a.png');                                  // the chat asks
//   const ringed = useSyncExternalStore(chatRing.subscribe, chatRing.get);

import { PageValue } from '../pageValue';

/** The ringed file, or none (null). */
export class RingStore extends PageValue<string | null> {
  constructor() { super(null); }
}

export const chatRing = new RingStore();

/** The file a `highlight` command points at: a file reference's path, else none (the chat points at
 *  something else, so the ring goes). */
export function ringedBy(ref: unknown): string | null {
  const r = ref as { kind?: unknown; path?: unknown } | null;
  return r && typeof r === 'object' && r.kind === 'file' && typeof r.path === 'string' && r.path !== '' ? r.path : null;
}
