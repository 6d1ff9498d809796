// The editor's list of frame rates and the server's are one list: the film settings offer what the
// server's settings route takes, in the same order.
import { describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { RATES } from '../../src/lib/rates';

describe('frame rates', () => {
  it('are the ones the server takes', () => {
    const header = readFileSync(new URL('../../../../server/rate/rate.h', import.meta.url), 'utf8');
    const list = /kRates\[\] = \{([^}]*)\}/.exec(header);
    expect(list, 'server/rate/rate.h names kRates').not.toBeNull();
    expect(list![1].split(',').map(Number)).toEqual([...RATES]);
  });
});
