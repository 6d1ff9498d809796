// A timeline block's tooltip: its title, and what troubles its media.

import type { TimelineBlock } from '../lanes';

/** The block's tooltip: its title, and what troubles its media. */
export function blockTitle(b: TimelineBlock, trouble: string | null, words: Record<'noLength' | 'missing' | 'decode' | 'other', string>): string {
  const why = trouble === 'missing' ? words.missing : trouble === 'decode' ? words.decode : trouble ? words.other : b.noLength ? words.noLength : null;
  return why ? `${b.title}\n${why}` : b.title;
}
