// The editor's hold of the film's captions, with the studio's answers stood in for.
import { describe, expect, it } from 'vitest';
import { ApiError } from '../../src/lib/api';
import { FilmCaptions, cueAt, type CaptionsDeps, type FilmCaptionsReply } from '../../src/editor/captions/captions';

const reply = (text: string): FilmCaptionsReply => ({ cues: [{ startMs: 0, durMs: 1000, text, src: 'a.wav', line: 0, part: 1 }], untranscribed: [], languages: [], sourceLanguage: null });

function deps(over: Partial<CaptionsDeps>): CaptionsDeps {
  return {
    read: async () => reply('x'), setLine: async () => ({}), transcribe: async () => ({ transcribed: [], failed: [] }),
    credits: async () => null, account: async () => ({ logged_in: true }), readStyle: async () => null, writeStyle: async (_id, s) => s, remember: () => {}, ...over,
  };
}
const settle = () => new Promise((r) => setTimeout(r, 0));

describe('FilmCaptions', () => {
  it('keeps the answer of the latest read when an earlier one arrives after it', async () => {
    const answers: ((r: FilmCaptionsReply) => void)[] = [];
    const c = new FilmCaptions('p', () => {}, deps({ read: () => new Promise((res) => answers.push(res)) }));
    c.reload();
    c.reload();
    answers[1](reply('new'));
    answers[0](reply('old'));
    await settle();
    expect(c.cues[0].text).toBe('new');
  });

  it('retypes a piece by its line and part, and tells sign-in trouble apart from other failures', async () => {
    const sent: unknown[] = [];
    const c = new FilmCaptions('p', () => {}, deps({
      setLine: async (_id, body) => { sent.push(body); return {}; },
      transcribe: async () => { throw new ApiError('Sign in', 409, { code: 'no-transcriber' }); },
    }));
    c.reload();
    await settle();
    await c.retype(c.cues[0], ' Hi   there ');
    expect(sent).toEqual([{ src: 'a.wav', line: 0, text: ' Hi   there ', part: 1 }]);
    await c.make();
    expect(c.problem).toEqual({ connect: true, noService: false, text: 'Sign in' });
    expect(c.making).toBe(false);
  });

  it('asks the account before the person is asked to spend: no service, signed out, signed in', async () => {
    const cases: [{ configured?: boolean; logged_in?: boolean }, object | null][] = [
      [{ configured: false, logged_in: false }, { connect: false, noService: true, text: '' }],
      [{ logged_in: false }, { connect: true, text: '' }],
      [{ logged_in: true }, null],
    ];
    for (const [status, problem] of cases) {
      let credits = 0;
      const c = new FilmCaptions('p', () => {}, deps({ account: async () => status, credits: async () => { credits++; return '5'; } }));
      c.untranscribed = ['a.wav'];
      const cost = await c.cost();
      expect(c.problem).toEqual(problem);
      expect(cost).toEqual(problem ? null : { files: ['a.wav'], credits: '5' });
      expect(credits).toBe(problem ? 0 : 1);
    }
  });

  it('finds the cue under a moment, its end not included', () => {
    const cues = reply('a').cues;
    expect(cueAt(cues, 999)?.text).toBe('a');
    expect(cueAt(cues, 1000)).toBeNull();
  });
});
