// The settings dialog's sections: which show for this page's bridge, the text each is searched by,
// and which one the dialog shows for a query.
//
//   const groups = visibleGroups(host, 'proxy', 'en');   // [{ title: 'settings.groups.settings', ids: [] }, ...]
//   const shown = shownSection(groups, 'general');       // 'advanced'

import type { StudioHost } from '../../lib/host';
import { wordFor, wordsUnder, type Language, type WordKey } from '../../lib/words';

export type SectionId = 'general' | 'agents' | 'cli' | 'providers' | 'models' | 'shortcuts' | 'advanced' | 'developer';

type SectionDef = { id: SectionId; words: string[]; when?: (host: StudioHost | null) => boolean };

const GROUPS: { title: WordKey; sections: SectionDef[] }[] = [
  {
    title: 'settings.groups.settings',
    sections: [
      { id: 'general', words: ['settings.appearance', 'settings.storage'] },
      { id: 'agents', words: ['settings.agents'], when: (h) => Boolean(h?.agents) },
      { id: 'cli', words: ['settings.cli'], when: (h) => Boolean(h?.cli) },
      { id: 'providers', words: ['settings.providers'] },
      { id: 'models', words: ['settings.models'] },
    ],
  },
  {
    title: 'settings.groups.help',
    sections: [
      { id: 'shortcuts', words: ['settings.shortcuts'] },
      { id: 'advanced', words: ['settings.advanced', 'settings.versions', 'settings.playback'] },
      { id: 'developer', words: ['settings.developer', 'settings.report'] },
    ],
  },
];

/** The text a section is found by: its title and every text under its word keys, in English and
 *  the page's language, lower-cased. */
export function searchText(id: SectionId, language: Language): string {
  const def = GROUPS.flatMap((g) => g.sections).find((s) => s.id === id)!;
  const key = `settings.sections.${id}`;
  const texts = [wordFor(key, 'en'), ...(language === 'en' ? [] : [wordFor(key, language)])];
  for (const w of def.words) texts.push(...wordsUnder(w, language));
  return texts.join(' ').toLowerCase();
}

export type Group = { title: WordKey; ids: SectionId[] };

/** The groups with the sections this bridge shows that hold the query; empty groups left out. */
export function visibleGroups(host: StudioHost | null, query: string, language: Language): Group[] {
  const q = query.trim().toLowerCase();
  return GROUPS.map((g) => ({
    title: g.title,
    ids: g.sections.filter((s) => (!s.when || s.when(host)) && (q === '' || searchText(s.id, language).includes(q))).map((s) => s.id),
  })).filter((g) => g.ids.length > 0);
}

/** The section shown: the chosen one while it is listed, else the first listed, else none. */
export function shownSection(groups: Group[], chosen: SectionId): SectionId | null {
  const ids = groups.flatMap((g) => g.ids);
  return ids.includes(chosen) ? chosen : ids[0] ?? null;
}

/** "{size} free" in GB to one decimal (none from 100 GB) from 10^9 bytes, else in MB (at least 1). */
export function freeSize(bytes: number): string {
  if (bytes >= 1e9) {
    const gb = bytes / 1e9;
    return `${gb >= 100 ? Math.round(gb) : Math.round(gb * 10) / 10} GB`;
  }
  return `${Math.max(1, Math.round(bytes / 1e6))} MB`;
}
