// What the media viewer says of a file: a Saved bundle's one-line summary, and the rows of a file's
// properties for the side column.

import { format, type WordsIn } from '../../lib/words';
import { savedMarks, type PoolEntry } from '../pool/pool';
import { durationText, proxyWords, sizeText, upperEnding } from '../pool/poolView';
import type { Words } from '../../lib/words';

/** A Saved bundle's summary as one line: its kind, a group's number of clips, its length and size. */
export function bundleSummary(e: PoolEntry, t: Words): string {
  const m = savedMarks(e);
  if (!m) return '';
  const parts = [t(`pool.savedKinds.${m.type}`)];
  if (m.component) parts.push(t('pool.marks.component'));
  if (m.count !== undefined) parts.push(String(m.count));
  if (e.durationMs) parts.push(durationText(e.durationMs));
  if (e.w && e.h) parts.push(`${e.w} × ${e.h}`);
  return parts.join(' · ');
}

/** The rows of a file's properties, each only with a value. */
export function propertyRows(e: PoolEntry, t: Words): [WordsIn<'pool.props'>, string][] {
  const rows: [WordsIn<'pool.props'>, string][] = [];
  const ending = upperEnding(e.name);
  const bundle = savedMarks(e);
  rows.push(['type', bundle ? t(`pool.savedKinds.${bundle.type}`) : `${t(`pool.kinds.${e.kind}`)}${e.kind !== 'mg' && ending ? ` · ${ending}` : ''}`]);
  if (bundle?.count !== undefined) rows.push(['clips', String(bundle.count)]);
  rows.push(['size', sizeText(e.size)]);
  if (e.durationMs) rows.push(['duration', durationText(e.durationMs)]);
  if (e.w && e.h) rows.push(['dimensions', `${e.w} × ${e.h}`]);
  if (e.kind === 'video' && e.fps) rows.push(['fps', `${Number(e.fps.toFixed(2))} fps`]);
  if (e.kind === 'video' && e.codec) rows.push(['codec', e.codec]);
  if (e.mtimeMs) rows.push(['modified', new Date(e.mtimeMs).toLocaleString()]);
  const proxy = proxyWords(e.proxy);
  if (proxy) rows.push(['proxy', format(t(proxy.key), proxy.values)]);
  if (e.link) rows.push(['keptAt', `${e.link.to}${e.link.missing ? ` (${t('pool.notFound')})` : ''}`]);
  return rows;
}
