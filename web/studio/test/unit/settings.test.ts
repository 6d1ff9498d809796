// The own-key model editor's rules (context length, addresses by format, efforts, the key field,
// what a save sends and how its refusal reads), the desktop About's first check, and an agent's
// connection help (when it shows, its steps, what choosing a folder and a search answer).
import { describe, expect, it } from 'vitest';
import {
  addressForFormat, asksForCheck, canSave, contextLength, DEFAULT_ADDRESS, draftOf, keyPlaceholder, modelLine, saveBody,
  saveFailure, toggleEffort,
} from '../../src/app/settings/ownKey';
import { diagnoseText, helpCase, locateText, offersHelp, outdatedText, usageRows } from '../../src/app/settings/bridgeRules';
import { wordFor } from '../../src/lib/words';
import { reportInWords } from '../../src/app/settings/reportWords';

const t = (k: string) => wordFor(k, 'en');

describe('own-key model editor', () => {
  it.each([
    ['', null], ['  ', null], ['200,000', 200000], ['1 000 000', 1000000], ['32000', 32000], ['10.000.000', 10000000],
    ["1'000'000", 1000000], ['1’000’000', 1000000], ['31999', 'invalid'], ['12.5k', 'invalid'], ['10,000,001', 'invalid'],
    ['1,00,000', 'invalid'], ['200,000.5', 'invalid'], ['-50000', 'invalid'], ['5e6', 'invalid'], ['２００,０００', 'invalid'],
  ] as const)('context length %j reads %j', (text, want) => {
    expect(contextLength(text)).toBe(want);
  });

  it('a format change replaces only an empty or default address', () => {
    expect(addressForFormat('', 'anthropic')).toBe(DEFAULT_ADDRESS.anthropic);
    expect(addressForFormat(DEFAULT_ADDRESS.responses, 'anthropic')).toBe(DEFAULT_ADDRESS.anthropic);
    expect(addressForFormat('https://llm.example/v1', 'chat')).toBe('https://llm.example/v1');
  });

  it('keeps one effort ticked and the first effort among the ticked', () => {
    let d = draftOf(null);
    expect(d.levels).toEqual(['auto']);
    expect(toggleEffort(d, 'auto').levels).toEqual(['auto']);
    d = toggleEffort(toggleEffort(d, 'high'), 'low');
    expect(d.levels).toEqual(['auto', 'low', 'high']);
    d = { ...d, effort: 'high' };
    d = toggleEffort(d, 'high');
    expect(d).toMatchObject({ levels: ['auto', 'low'], effort: 'auto' });
  });

  it('the key field names a kept key, a shared one, or asks for one, and the save needs one', () => {
    const models = [{ id: 'm1', name: 'Big', baseUrl: 'https://llm.example/v1/', model: 'big', last4: 'ab12' }];
    const fresh = { ...draftOf(null), baseUrl: 'https://llm.example/v1', model: 'small' };
    expect(keyPlaceholder(models, fresh, null, t)).toBe("Leave empty to use Big's key");
    expect(keyPlaceholder(models, draftOf(models[0]), models[0], t)).toBe('Key ending in ab12 (leave empty to keep it)');
    const elsewhere = { ...fresh, baseUrl: DEFAULT_ADDRESS.responses };
    expect(keyPlaceholder(models, elsewhere, null, t)).toBe('Paste your API key');
    expect(canSave(models, fresh, null)).toBe(true);
    expect(canSave(models, elsewhere, null)).toBe(false);
    expect(canSave(models, { ...elsewhere, key: 'sk-1' }, null)).toBe(true);
    expect(canSave(models, { ...fresh, context: '12.5k' }, null)).toBe(false);
    expect(canSave(models, { ...fresh, model: ' ' }, null)).toBe(false);
  });

  it('sends the key only when typed and the context only when given', () => {
    const editing = { id: 'm1', name: 'Big', format: 'chat' as const, baseUrl: 'https://llm.example/v1', model: 'big', last4: 'ab12', levels: ['low', 'high'], effort: 'high', context: 200000 };
    expect(saveBody(draftOf(editing), editing)).toEqual({
      id: 'm1', name: 'Big', format: 'chat', baseUrl: 'https://llm.example/v1', model: 'big', levels: ['low', 'high'], effort: 'high', context: 200000,
    });
    expect(saveBody({ ...draftOf(null), model: 'm', key: ' sk-2 ', context: '' }, null)).toEqual({
      name: '', format: 'responses', baseUrl: DEFAULT_ADDRESS.responses, model: 'm', key: 'sk-2', levels: ['auto'], effort: 'auto',
    });
  });

  it.each([
    [{ ok: true }, null],
    [{ ok: false, code: 'no-vision' }, 'This model cannot read pictures, and the agent has to look at its frames: choose one that does.'],
    [{ ok: false, code: 'html', url: 'https://x.example', status: 200 }, 'https://x.example answers with a web page (200), not the API: check the address and the API format.'],
    [{ ok: false, code: 'unreachable', reason: 'timed out' }, 'The service could not be reached: timed out'],
    [{ ok: false, code: 'strange', error: 'its own words' }, 'its own words'],
    [{ ok: false }, 'That did not work. Try again.'],
  ])('a save answered %j reads %j', (answer, line) => {
    expect(saveFailure(answer, t)).toBe(line);
  });

  it('a model line names the model, the host, the key end and several efforts', () => {
    expect(modelLine({ name: '', model: 'big', baseUrl: 'https://llm.example:8443/v1', last4: 'ab12', levels: ['low', 'high'] }))
      .toEqual({ name: 'big', detail: 'big · llm.example:8443 · •••• ab12 · low / high' });
  });
});

describe('desktop About', () => {
  const now = Date.parse('2026-12-17T10:00:00Z');
  it.each([
    [{ status: 'idle', checkedAt: null }, true],
    [{ status: 'current', checkedAt: now - 9 * 60_000 }, false],
    [{ status: 'current', checkedAt: now - 10 * 60_000 }, false],
    [{ status: 'current', checkedAt: now - 11 * 60_000 }, true],
    [{ status: 'error', checkedAt: '2026-12-17T09:00:00Z' }, true],
    [{ status: 'downloading', checkedAt: null }, false],
    [{ status: 'off', checkedAt: null }, false],
  ])('the first state %j asks for a check: %s', (state, asks) => {
    expect(asksForCheck(state, now)).toBe(asks);
  });
});

describe('an agent\'s connection help', () => {
  it.each([
    [{ id: 'claude', status: 'missing' }, true, 'install'],
    [{ id: 'claude', status: 'missing', setupRequired: 'code-tab' }, true, 'code-tab'],
    [{ id: 'cursor', status: 'missing', app: 'Cursor' }, true, 'app'],
    [{ id: 'cursor', status: 'missing', app: 'Cursor', installer: true }, true, 'kept'],
    [{ id: 'codex', status: 'ready' }, false, 'found'],
    [{ id: 'codex', status: 'ready', connectionIssue: { kind: 'quota' } }, true, 'found'],
    [{ id: 'byok', status: 'off' }, false, 'found'],
  ])('%j offers help %s with the %s steps', (agent, offers, steps) => {
    expect(offersHelp(agent)).toBe(offers);
    expect(helpCase(agent)).toBe(steps);
  });

  it.each([
    [{ ok: true, version: '2.1' }, { ok: true, text: 'Connection program is ready 2.1' }],
    [{ ok: false, code: 'app' }, { ok: false, text: 'Found the Cursor desktop app. This version needs a separate connection component. Install it, or choose the folder containing an existing component.' }],
    [{ ok: false, code: 'did-not-start', error: 'exit 127' }, { ok: false, text: 'It did not start from there: exit 127' }],
    [{ ok: false, code: 'not-a-program' }, { ok: false, text: 'No Cursor connection component was found in this folder. Check the installation location, or install the component if you only have the desktop editor.' }],
  ])('choosing a folder answered %j reads %j', (answer, want) => {
    expect(locateText(answer, 'Cursor', t)).toEqual(want);
  });

  it('a search names what it found, else why by its kind', () => {
    expect(diagnoseText({ found: '/opt/cursor-agent' }, t)).toBe('Found: /opt/cursor-agent');
    expect(diagnoseText({ hint: 'unusable', program: 'cursor-agent' }, t)).toBe('A cursor-agent was found, but it does not run.');
    expect(diagnoseText({ hint: 'strange' }, t)).toBe('No connection component was found in the usual places.');
  });
});

describe('the details under an agent', () => {
  it('an outdated agent names who updates it', () => {
    const head = 'Codex 0.30 is older than the 0.41 Frindlewick was tested with, so the model menu may not have its newest models.';
    expect(outdatedText({ id: 'codex', outdated: { update: 'npm i -g codex', version: '0.30', tested: '0.41' } }, 'Codex', t))
      .toEqual({ text: `${head} Update it with:`, command: 'npm i -g codex' });
    expect(outdatedText({ id: 'codex', outdated: { app: true, version: '0.30', tested: '0.41' } }, 'Codex', t)?.text.startsWith(head)).toBe(true);
    expect(outdatedText({ id: 'codex' }, 'Codex', t)).toBe(null);
  });

  it('the plan\'s windows read by kind, with their tone from 70 and 90 %', () => {
    expect(usageRows([
      { kind: 'five_hour', usedPercent: 69.6, resetsAt: 5 }, { kind: 'seven_day', usedPercent: 89 }, { kind: 'other', minutes: 720, usedPercent: 140 },
    ], t)).toEqual([
      { label: '5 hours', percent: 70, tone: 'amber', resetsAt: 5 },
      { label: 'This week', percent: 89, tone: 'amber', resetsAt: null },
      { label: '12 hours', percent: 100, tone: 'red', resetsAt: null },
    ]);
  });
});

describe('the diagnostics report in the editor\'s words', () => {
  // The engine's rows as the studio's report gives them (the command line's doctor texts).
  const report = [
    '  Frindlewick  0.4.0(Studio 内嵌;run as frindlewick)',
    '✗ ffmpeg       未在 PATH 上找到',
    '✗ Browser      无法启动',
    '✗ Data         /tmp/x(不可写:permission denied)',
    '  Studio data  ~/data (12 GB free)',
    '',
    '需修:',
    '  ffmpeg:安装 ffmpeg(需含 ffmpeg):https://ffmpeg.org/download.html',
    '  Browser:影片以软件渲染绘制(未用显卡),预览与渲染都会很慢:更新显卡驱动',
    '  Data:引擎无法写入 /tmp/x:请给账户对该目录的写权限',
    '',
  ].join('\n');

  it('reads the engine\'s phrases in English and leaves the rest as it is', () => {
    expect(reportInWords(report, t)).toBe([
      '  Frindlewick  0.4.0 (built into Studio; run as frindlewick)',
      '✗ ffmpeg       not found on PATH',
      '✗ Browser      cannot start',
      '✗ Data         /tmp/x (not writable: permission denied)',
      '  Studio data  ~/data (12 GB free)',
      '',
      'To fix:',
      '  ffmpeg: install ffmpeg (with ffmpeg): https://ffmpeg.org/download.html',
      '  Browser: films are drawn in software (not on the graphics card), so previews and renders will be slow: update the graphics driver',
      '  Data: the engine cannot write /tmp/x: give your account write access to it',
      '',
    ].join('\n'));
  });

  it('in Chinese the report is the studio\'s own text', () => {
    expect(reportInWords(report, (k) => wordFor(k, 'zh-CN'))).toBe(report);
  });
});
