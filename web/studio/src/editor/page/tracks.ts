// The person's names and heights of the film's tracks as the project's settings keep them, matched
// to the film's tracks by their clips.

import type { Track } from '../filmops';
import { matchTrackEntries, readTrackEntries } from '../timeline/tracknames';
import type { ProjectPage } from './page';

/** The film's tracks by index, each with its clips that have an id. */
export const filmTracks = (page: ProjectPage) => (Array.isArray(page.film?.tracks) ? page.film!.tracks : []).map((t: Track, index: number) =>
  ({ index, clips: (t?.clips ?? []).filter((c) => typeof c?.id === 'string') }));
/** The settings' entries of one kind matched to the film's tracks, by track index. */
export const matchedEntries = (page: ProjectPage, key: 'trackNames' | 'trackHeights') => matchTrackEntries(readTrackEntries(page.settings[key]), filmTracks(page));

/** The person's heights of the film's tracks by index, as kept in the settings. */
export const trackHeightsOf = (page: ProjectPage) =>
  new Map([...matchedEntries(page, 'trackHeights')].filter(([, e]) => typeof e.height === 'number' && e.height > 0).map(([i, e]) => [i, e.height!]));
