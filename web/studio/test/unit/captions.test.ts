// The editor's hold of the film's captions, with the studio's answers stood in for.
import { describe, expect, it } from 'vitest';
import { ApiError } from '../../src/lib/api';
import { FilmCaptions, cueAt, type CaptionsDeps, type FilmCaptionsReply } from '../../src/editor/captions/captions';

const reply = (text: string): FilmCaptionsReply => ({ cues: [{ startMs: 0, durMs: 1000, text, src: 'a.wav', line: 0, part: 1 }], untranscribed: [], languages: [], sourceLanguage: null });

function deps(over: Partial<CaptionsDeps>): CaptionsDeps {
  return {
    read: async () => reply('x'), setLine: async () => ({}), transcribe: async () => ({ transcribed: [], failed: [] }),
    credits: async () => null, readStyle: async () => null, writeStyle: async (_id, s) => s, remember: () => {}, ...over,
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
    expect(c.problem).toEqual({ connect: true, text: 'Sign in' });
    expect(c.making).toBe(false);
  });

  it('finds the cue under a moment, its end not included', () => {
    const cues = reply('a').cues;
    expect(cueAt(cues, 999)?.text).toBe('a');
    expect(cueAt(cues, 1000)).toBeNull();
  });
});
