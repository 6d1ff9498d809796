// The editor's hold of the film's captions, with the studio's answers stood in for.
import { describe, expect, it } from 'vitest';
import { ApiError } from '../../src/lib/api';
import { failureText } from '../../src/lib/accountErrors';
import { FilmCaptions, cueAt, problemText, type CaptionsDeps, type FilmCaptionsReply } from '../../src/editor/captions/captions';
import { wordFor } from '../../src/lib/words';
import { readSubtitleFile } from '../../src/editor/captions/subtitleFile';
import { heardAt } from '../../src/editor/captions/heard';

const reply = (text: string): FilmCaptionsReply => ({ cues: [{ startMs: 0, durMs: 1000, text, src: 'a.wav', line: 0, part: 1 }], untranscribed: [], languages: [], sourceLanguage: null });

function deps(over: Partial<CaptionsDeps>): CaptionsDeps {
  return {
    read: async () => reply('x'), setLine: async () => ({}), transcribe: async () => ({ transcribed: [], failed: [] }),
    credits: async () => null, account: async () => ({ logged_in: true }), readStyle: async () => null, writeStyle: async (_id, s) => s, remember: () => {},
    source: async () => ({ cues: [] }), writeSource: async () => ({ before: { files: {} }, after: { files: {} } }), restore: async () => ({}),
    translate: async (_id, language) => ({ language, translated: [], already: 0, same: 0, failed: [] }), ...over,
  };
}
const settle = () => new Promise((r) => setTimeout(r, 0));

describe('FilmCaptions', () => {
  it('tells a translation\'s refusal by its case, and each failed file\'s reason in the editor\'s words where it knows it', async () => {
    const en = (k: string) => wordFor(k, 'en');
    const zh = (k: string) => wordFor(k, 'zh-CN');
    const refused = (status: number, body: Record<string, unknown>) => deps({ translate: async () => { throw new ApiError(String(body.error ?? `Studio answered ${status}`), status, body); } });
    const noService = new FilmCaptions('p', () => {}, refused(503, { error: '没有设置账号服务：启动 Studio 前用环境变量 HOME_BASE_URL 指定账号服务的地址', code: 'no-account-service' }));
    await noService.translate('de', false);
    expect(noService.translateProblem).toMatchObject({ noService: true, connect: false });
    const signedOut = new FilmCaptions('p', () => {}, refused(409, { error: 'Sign in to Frindlewick to translate subtitles: the account button at the top right.', code: 'no-translator' }));
    await signedOut.translate('de', false);
    expect(signedOut.translateProblem).toMatchObject({ connect: true });
    // Every file failed: a 502 whose files carry the reasons; one went through: some.
    const all = new FilmCaptions('p', () => {}, refused(502, { failed: [{ src: 'a.wav', error: '无法连接模型网关：timed out' }, { src: 'b.wav', error: 'quota exceeded' }] }));
    await all.translate('de', false);
    expect(all.translateProblem?.some).toBeFalsy();
    expect(problemText(all.translateProblem!, en)).toBe('a.wav: Cannot reach the account service: timed out b.wav: quota exceeded');
    expect(problemText(all.translateProblem!, zh)).toBe('a.wav: 无法连接服务器：timed out b.wav: quota exceeded');
    const some = new FilmCaptions('p', () => {}, deps({ translate: async (_id, language) => ({ language, translated: ['b.wav'], already: 0, same: 0, failed: [{ src: 'a.wav', error: '未登录，请先登录账号' }] }) }));
    await some.translate('de', false);
    expect(some.translateProblem?.some).toBe(true);
    expect(problemText(some.translateProblem!, en)).toBe('a.wav: You are not signed in to Frindlewick: sign in first.');
    // The studio's quote of the gateway's answer reads in the editor's language; what the gateway
    // said stays as it came, unless it is one of the studio's own texts.
    expect(failureText('Frindlewick answered 503: upstream busy', en)).toBe('Frindlewick answered 503: upstream busy');
    expect(failureText('Frindlewick answered 503: upstream busy', zh)).toBe('Frindlewick 返回 503：upstream busy');
    expect(failureText('Frindlewick answered 500: 模型调用失败', (k) => wordFor(k, 'es'))).toBe('Frindlewick respondió 500: La llamada al modelo falló.');
    // A transport's reason is put in as it came, whatever signs it holds.
    expect(failureText("无法连接服务器：no route to $&x, then $' and $$", en)).toBe("Cannot reach the account service: no route to $&x, then $' and $$");
  });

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

  it('undoes and redoes a source write with its snapshots, and a refused restore leaves both lists without it', async () => {
    const restored: Record<string, unknown>[] = [];
    let refuse = false;
    const before = { files: { 'a.vtt': 'old' } }, after = { files: { 'a.vtt': 'new' } };
    const c = new FilmCaptions('p', () => {}, deps({
      source: async () => ({ cues: [{ startMs: 0, endMs: 900, text: 'x', line: 0, marks: [{ index: 0, startMs: 0 }] }, { startMs: 900, endMs: 1000, text: 'y', line: 900 }] }),
      writeSource: async (_id, _src, cues) => { expect(cues[0]).toEqual({ startMs: 0, endMs: 900, text: 'Hi', alt: undefined }); expect(cues[1].text).toBe('y'); return { before, after }; },
      restore: async (_id, body) => { if (refuse) throw new Error('changed'); restored.push(body); return {}; },
    }));
    await c.retypeSource({ startMs: 0, durMs: 900, text: 'x', src: 'a.wav', line: 0 }, 'Hi');
    await c.undo();
    await c.redo();
    expect(restored).toEqual([{ src: 'a.wav', undo: true, from: after, to: before }, { src: 'a.wav', from: before, to: after }]);
    refuse = true;
    await expect(c.undo()).rejects.toThrow('changed');
    expect([c.undos.length, c.redos.length]).toEqual([0, 0]);
  });
});

describe('subtitle steps in the project history', () => {
  it('are recorded there in order, a quick second look joining the first; the panel runs only its own; a refusal answers why', async () => {
    const steps: { undo: () => Promise<string | null | void>; redo: () => Promise<string | null | void> }[] = [];
    let refuse = false;
    const c = new FilmCaptions('p', () => {}, deps({
      source: async () => ({ cues: [{ startMs: 0, endMs: 900, text: 'x', line: 0 }] }),
      writeSource: async () => ({ before: { files: { 'a.vtt': 'old' } }, after: { files: { 'a.vtt': 'new' } } }),
      restore: async () => { if (refuse) throw new Error('changed'); return {}; },
    }));
    let film: (typeof steps)[number] | null = null;
    c.history = {
      record: (o) => steps.push(o), next: () => film ?? steps[steps.length - 1] ?? null,
      run: async () => { await steps.pop()!.undo(); },
    };
    await c.retypeSource({ startMs: 0, durMs: 900, text: 'x', src: 'a.wav', line: 0 }, 'Hi');
    await c.setLook('bar');
    await c.setLook('plain');
    expect(steps.length).toBe(2);
    expect(c.can('undo')).toBe(true);
    await c.undo();
    expect((c.style as { look?: string }).look).toBeUndefined();
    // A film edit on top: the panel's Undo has nothing of its own to take back.
    film = { undo: async () => {}, redo: async () => {} };
    expect(c.can('undo')).toBe(false);
    film = null;
    refuse = true;
    expect(await steps[0].undo()).toBe('changed');
  });
});

describe('style writes', () => {
  it('go one at a time, the latest change in place of one still waiting, and a refusal puts back what the studio kept', async () => {
    const sent: unknown[] = [];
    const answers: ((s: unknown) => void)[] = [];
    let refuse = false;
    const c = new FilmCaptions('p', () => {}, deps({
      writeStyle: (_id, s) => { sent.push(s); return refuse ? Promise.reject(new Error('no')) : new Promise((res) => answers.push(() => res(s))); },
    }));
    const size = (n: number) => c.setStyle((s) => ({ ...s, font: { sizePct: n } }));
    const first = size(5);
    void size(6);
    void size(7);
    expect(c.style).toEqual({ font: { sizePct: 7 } });
    answers[0](null);
    await settle();
    answers[1](null);
    await first;
    expect(sent).toEqual([{ font: { sizePct: 5 } }, { font: { sizePct: 7 } }]);
    refuse = true;
    await expect(size(9)).rejects.toThrow('no');
    expect(c.style).toEqual({ font: { sizePct: 7 } });
  });
});

describe('readSubtitleFile', () => {
  it.each([
    ['SRT with numbers, two-line cues and markup', '1\r\n00:00:01,000 --> 00:00:02,500\r\n<i>Hello</i>\r\nthere\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\n{\\an8}Top\r\n',
      [{ startMs: 1000, endMs: 2500, text: 'Hello there' }, { startMs: 3000, endMs: 4000, text: 'Top' }]],
    ['WebVTT with a note, a cue id, settings, short stamps and entities', 'WEBVTT\n\nNOTE 00:00:09.000 --> 00:00:10.000 is no cue\n\nid-1\n01:02.5 --> 01:03.250 align:start\n<v Ana>Fish &amp; chips &lt;3\n',
      [{ startMs: 62500, endMs: 63250, text: 'Fish & chips <3' }]],
    ['blocks with a broken stamp or no text left out', '00:00:01,000 --> soon\nA\n\n00:00:02,000 --> 00:00:03,000\n<b></b>\n\n00:00:04,000 --> 00:00:05,000\nKept',
      [{ startMs: 4000, endMs: 5000, text: 'Kept' }]],
    ['no subtitles at all', 'just some text', []],
  ])('%s', (_what, text, cues) => expect(readSubtitleFile(text)).toEqual(cues));
});

describe('heardAt', () => {
  const film = { stage: { w: 1920, h: 1080 }, tracks: [
    { clips: [{ id: 'p', src: 'shots/a.html', time: [0, 9] }] },
    { clips: [{ id: 'v', src: 'assets/vo.wav', at: 1, time: [2, 6], speed: 2 }, { id: 'm', src: 'assets/music.mp3', at: 4, time: [0, 3] }] },
  ] };
  const length = () => 10000;
  it.each([
    ['inside a sped-up, trimmed clip: the file\'s own moment and the clip\'s end in it', 1500, ['assets/vo.wav'], { src: 'assets/vo.wav', ms: 3000, endMs: 6000 }],
    ['before the clip starts', 900, ['assets/vo.wav'], null],
    ['at its end, which it does not hold', 3000, ['assets/vo.wav'], null],
    ['over a sound that is not one of the heard files', 5000, ['assets/vo.wav'], null],
    ['over a heard sound of another track', 5000, ['assets/vo.wav', 'assets/music.mp3'], { src: 'assets/music.mp3', ms: 1000, endMs: 3000 }],
  ])('%s', (_what, ms, heard, at) => expect(heardAt(film, ms, heard, length)).toEqual(at));
});
