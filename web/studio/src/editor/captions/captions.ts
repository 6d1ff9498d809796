// The film's captions as the editor holds them: the subtitles that the studio works out from
// film.html and the transcripts, read again whenever the project's files change, a retyped subtitle
// written back into its transcript, and the making of transcripts for the heard files without one,
// which spends the person's credits and so is only started once they agreed to it. Every subtitle
// edit (a file's subtitles written, a look chosen) is a step of the project's one undo history, in
// order with the film's edits.
import { failureText } from '../../lib/accountErrors';
import { apiCall, ApiError, isNoAccountService } from '../../lib/api';
import { readSubtitleFile } from './subtitleFile';
import type { Words } from '../../lib/words';
import type { Outside } from '../store';

/** One subtitle on the film, as GET captions answers it (film ms). */
export type FilmCue = {
  startMs: number; durMs: number; text: string; src?: string; clip?: string;
  line?: number; part?: number; alt?: Record<string, string>;
};
export type FilmCaptionsReply = { cues: FilmCue[]; untranscribed: string[]; languages: string[]; sourceLanguage: string | null };

/** One subtitle of a media file as captions/source answers it (the file's own ms). */
export type SourceCue = {
  startMs: number; endMs: number; text: string; marks?: { index: number; startMs: number }[];
  alt?: Record<string, string>; line?: number; part?: number;
};
/** The transcript files of one media file before or after a write, as the studio answers them. */
export type SourceSnapshot = { files: Record<string, string | null> };
/** What translating the film's transcripts into one language came to. */
export type TranslateReply = { language: string; translated: string[]; already: number; same: number; failed: { src: string; error: string }[] };
/** One subtitle edit, for its undo and redo: a write of a media file's subtitles, or of the style. */
type SubtitleStep = { undo: () => Promise<void>; redo: () => Promise<void> };

/** The project's undo history as the subtitle edits use it (the edit store's): a step recorded, the
 *  step that undo or redo would run next, and running it. A step that fails answers why, and the
 *  history says it to the person. */
export type CaptionsHistory = {
  record: (outside: Outside) => void;
  next: (which: 'undo' | 'redo') => Outside | null;
  run: (which: 'undo' | 'redo') => Promise<void>;
};

/** Style changes this close together (a dragged slider) are one step. */
const STYLE_STEP_MS = 1000;

/** What making the missing transcripts will take: the files and the credits left. */
export type MakeCost = { files: string[]; credits: string | null };

export type CaptionsDeps = {
  read: (id: string) => Promise<FilmCaptionsReply>;
  setLine: (id: string, body: Record<string, unknown>) => Promise<unknown>;
  transcribe: (id: string) => Promise<{ transcribed: string[]; failed: { src: string; error: string }[] }>;
  credits: () => Promise<string | null>;
  /** The studio's account status: whether a service is set and someone is signed in to it. */
  account: () => Promise<{ configured?: boolean; logged_in?: boolean }>;
  readStyle: (id: string) => Promise<unknown>;
  writeStyle: (id: string, style: unknown) => Promise<unknown>;
  source: (id: string, src: string) => Promise<{ cues: SourceCue[] }>;
  writeSource: (id: string, src: string, cues: SourceCue[]) => Promise<{ before: SourceSnapshot; after: SourceSnapshot }>;
  restore: (id: string, body: Record<string, unknown>) => Promise<unknown>;
  translate: (id: string, language: string) => Promise<TranslateReply>;
  /** Remembers the style the person last chose, for the next new project. */
  remember: (style: unknown) => void;
};

const enc = encodeURIComponent;
export const captionsDeps: CaptionsDeps = {
  read: (id) => apiCall<FilmCaptionsReply>(`projects/${enc(id)}/captions`),
  setLine: (id, body) => apiCall(`projects/${enc(id)}/captions/line`, { method: 'PUT', json: body }),
  transcribe: (id) => apiCall(`projects/${enc(id)}/subtitles/transcribe`, { method: 'POST', json: {} }),
  credits: () => apiCall<{ credits?: string }>('home/account').then((a) => (typeof a.credits === 'string' ? a.credits : null), () => null),
  account: () => apiCall('home/status'),
  readStyle: (id) => apiCall<{ style: unknown }>(`projects/${enc(id)}/subtitles`).then((r) => r.style),
  writeStyle: (id, style) => apiCall<{ style: unknown }>(`projects/${enc(id)}/subtitles`, { method: 'PUT', json: { style } }).then((r) => r.style),
  source: (id, src) => apiCall(`projects/${enc(id)}/captions/source?src=${enc(src)}`),
  writeSource: (id, src, cues) => apiCall(`projects/${enc(id)}/captions/source`, { method: 'PUT', json: { src, cues } }),
  translate: (id, language) => apiCall(`projects/${enc(id)}/subtitles/translate`, { method: 'POST', json: { language } }),
  restore: (id, body) => apiCall(`projects/${enc(id)}/captions/files`, { method: 'PUT', json: body }),
  remember: (style) => { try { localStorage.setItem('frindlewick.subtitles', JSON.stringify(style)); } catch { /* storage off */ } },
};

export class FilmCaptions {
  cues: FilmCue[] = [];
  untranscribed: string[] = [];
  /** Making transcripts is under way. */
  making = false;
  /** A translation is under way. */
  translating = false;
  /** Why the last translation failed, whole or for some files. */
  translateProblem: CaptionsProblem | null = null;
  /** Why the last making failed or could not start. */
  problem: CaptionsProblem | null = null;
  /** The project's stored subtitle style, null when it has none (the default look then). */
  style: unknown = null;
  /** The subtitle edits that can be undone, oldest first, and those undone that can be redone; kept
   *  here only while no project history is given (`history`), which holds them otherwise. */
  undos: SubtitleStep[] = [];
  redos: SubtitleStep[] = [];
  history: CaptionsHistory | null = null;
  /** The steps recorded in the history, to tell them from the film's own. */
  private mine = new WeakSet<Outside>();
  /** The last style step, which a style change soon after joins while it is still the last step. */
  private lastStyle: { step: SubtitleStep; outside: Outside | null; after: unknown; at: number } | null = null;
  /** Making was asked for from elsewhere (the timeline's subtitle button): the making's question
   *  opens where the making is shown, which then clears this. */
  wanted = false;
  private asked = 0;
  /** The style the studio last kept, the style still to be written, and the writing under way. */
  private kept: unknown = null;
  private waiting: unknown = null;
  private writes: Promise<void> | null = null;

  constructor(private id: string, private changed: () => void, private deps: CaptionsDeps = captionsDeps) {}

  /** Reads the film's captions again; a later read wins over an earlier one still under way. */
  reload() {
    const n = ++this.asked;
    this.deps.read(this.id).then((r) => {
      if (n !== this.asked) return;
      this.cues = Array.isArray(r?.cues) ? r.cues : [];
      this.untranscribed = Array.isArray(r?.untranscribed) ? r.untranscribed : [];
      this.changed();
    }, () => {});
  }

  /** Reads the project's subtitle style. */
  readStyle() {
    this.deps.readStyle(this.id).then((s) => {
      // A change the person made meanwhile is newer than what was read.
      if (this.writes) return;
      this.style = s ?? null;
      this.changed();
    }, () => {});
  }

  /** Gives the subtitles one of the ready-made looks, keeping the rest of the style. */
  setLook(look: string) {
    return this.setStyle((old) => {
      const next: Record<string, unknown> = { ...old, look };
      // The look brings its own font, colour and layers; the size the person chose stays.
      for (const layer of ['fill', 'stroke', 'shadow', 'box']) delete next[layer];
      const font = old.font as Record<string, unknown> | undefined;
      next.font = typeof font?.sizePct === 'number' ? { sizePct: font.sizePct } : undefined;
      return next;
    });
  }

  /** Changes the stored style with `change` (given the style as it stands, a copy to change) and
   *  writes it. The panel shows the change at once; writes go one at a time, the latest change
   *  replacing one still waiting (a dragged slider sends its last place, not every step), and a
   *  refused write puts back what the studio last kept. */
  setStyle(change: (style: Record<string, unknown>) => Record<string, unknown>, step = true) {
    const old = (this.style && typeof this.style === 'object' ? this.style : {}) as Record<string, unknown>;
    if (!this.writes) this.kept = this.style;
    const before = this.style;
    this.style = change(JSON.parse(JSON.stringify(old)));
    if (step) this.styleStep(before, this.style);
    this.waiting = this.style;
    this.changed();
    this.writes ??= this.writeWaiting().finally(() => { this.writes = null; });
    return this.writes;
  }

  // A style change is a step whose undo and redo write the style as it was on either side; a change
  // soon after the last one, with nothing recorded between, moves that step's far side instead.
  private styleStep(before: unknown, after: unknown) {
    const last = this.lastStyle;
    const now = Date.now();
    const latest = last && (this.history ? last.outside !== null && this.history.next('undo') === last.outside : this.undos[this.undos.length - 1] === last.step);
    if (last && latest && now - last.at < STYLE_STEP_MS && this.redos.length === 0) {
      last.after = after;
      last.at = now;
      return;
    }
    const put = (style: unknown) => this.setStyle(() => JSON.parse(JSON.stringify(style ?? {})), false);
    const held = { step: null as unknown as SubtitleStep, outside: null as Outside | null, after, at: now };
    held.step = { undo: () => put(before), redo: () => put(held.after) };
    this.lastStyle = held;
    held.outside = this.push(held.step);
  }

  /** Keeps a subtitle edit for undo: in the project's history when there is one, else here. */
  private push(step: SubtitleStep): Outside | null {
    const h = this.history;
    if (!h) {
      this.undos.push(step);
      this.redos = [];
      return null;
    }
    // A step that cannot be taken back or made again answers why: the history says it and drops it.
    const run = (go: () => Promise<void>) => async () => {
      try {
        await go();
        return null;
      } catch (e) {
        return e instanceof Error ? e.message : String(e);
      }
    };
    const outside: Outside = { undo: run(step.undo), redo: run(step.redo) };
    this.mine.add(outside);
    h.record(outside);
    return outside;
  }

  /** Whether the panel's Undo or Redo has a subtitle edit to take back or make again next. */
  can(which: 'undo' | 'redo'): boolean {
    if (!this.history) return (which === 'undo' ? this.undos : this.redos).length > 0;
    const next = this.history.next(which);
    return !!next && this.mine.has(next);
  }

  private async writeWaiting() {
    while (this.waiting) {
      const body = this.waiting;
      this.waiting = null;
      try {
        const kept = await this.deps.writeStyle(this.id, body);
        this.kept = kept;
        if (!this.waiting) this.style = kept;
        this.deps.remember(kept);
      } catch (e) {
        this.waiting = null;
        this.style = this.kept;
        this.changed();
        throw e;
      }
      this.changed();
    }
  }

  /** Writes a retyped subtitle into its transcript, a write that cannot be undone (the subtitle row
   *  and the panel retype through `retypeSource`); the files event that follows reads the captions again. */
  async retype(cue: FilmCue, text: string) {
    if (!cue.src || typeof cue.line !== 'number') throw new Error('This subtitle has no transcript line to change.');
    const body: Record<string, unknown> = { src: cue.src, line: cue.line, text };
    if (typeof cue.part === 'number') body.part = cue.part;
    cue.text = text.trim().replace(/\s+/g, ' ');
    this.changed();
    try {
      await this.deps.setLine(this.id, body);
    } finally {
      this.reload();
    }
  }

  /** Retypes a subtitle through its media file's own subtitles, a write that can be undone: the
   *  file's cues are read, the one the subtitle shows gets the text, and all are written back. */
  async retypeSource(cue: FilmCue, text: string) {
    const { src, cues, at } = await this.sourceOf(cue);
    // Shown at once; the read after the write gives the text as the file keeps it, or as it was
    // when the write was refused.
    cue.text = text.trim().replace(/\s+/g, ' ');
    this.changed();
    try {
      // The timed words belong to the old text; the new one has none.
      await this.writeSource(src, cues.map((c, i) => (i === at ? { startMs: c.startMs, endMs: c.endMs, text, alt: c.alt } : c)));
    } catch (e) {
      this.reload();
      throw e;
    }
  }

  /** Takes a subtitle out of its media file's subtitles (a write that can be undone). */
  async remove(cue: FilmCue) {
    const { src, cues, at } = await this.sourceOf(cue);
    await this.writeSource(src, cues.filter((_, i) => i !== at));
  }

  /** Adds a line saying `text` to the subtitles of `src` at `ms` of that file (a write that can be
   *  undone): on the playhead inside a line it starts where that line ends, and it lasts two seconds
   *  or up to the next line, never past `endMs` (the end of the clip that plays the file). False,
   *  with nothing written, when that leaves less than 0.2 s. */
  async addLine(src: string, ms: number, endMs: number, text: string): Promise<boolean> {
    const { cues } = await this.deps.source(this.id, src);
    const inside = cues.find((c) => c.startMs <= ms && ms < c.endMs);
    const start = Math.round(inside ? inside.endMs : ms);
    const next = cues.filter((c) => c.startMs >= start).reduce((m, c) => Math.min(m, c.startMs), Infinity);
    const end = Math.round(Math.min(start + 2000, next, endMs));
    if (!(end - start >= 200)) return false;
    await this.writeSource(src, [...cues, { startMs: start, endMs: end, text }].sort((a, b) => a.startMs - b.startMs));
    return true;
  }

  /** Puts the lines of a subtitle file (SRT or WebVTT text) in place of the subtitles of `src`, a
   *  write that can be undone. False, with nothing written, when the text holds no readable line. */
  async bringIn(src: string, text: string): Promise<boolean> {
    const cues = readSubtitleFile(text);
    if (cues.length === 0) return false;
    await this.writeSource(src, cues);
    return true;
  }

  /** The heard files of the film: those with subtitles, then those without a transcript yet. */
  get heard(): string[] {
    const out: string[] = [];
    for (const c of this.cues) if (c.src && !out.includes(c.src)) out.push(c.src);
    for (const f of this.untranscribed) if (!out.includes(f)) out.push(f);
    return out;
  }

  /** The subtitles of the media file a film subtitle comes from, and which of them it shows. */
  private async sourceOf(cue: FilmCue) {
    if (!cue.src || typeof cue.line !== 'number') throw new Error('This subtitle has no transcript line to change.');
    const { cues } = await this.deps.source(this.id, cue.src);
    const at = cues.findIndex((c) => c.line === cue.line && (c.part ?? null) === (cue.part ?? null));
    if (at < 0) throw new Error('This subtitle is no longer in its transcript.');
    return { src: cue.src, cues, at };
  }

  /** Writes a media file's whole list of subtitles and keeps the write for Undo. */
  private async writeSource(src: string, cues: SourceCue[]) {
    const { before, after } = await this.deps.writeSource(this.id, src, cues);
    const restore = async (body: Record<string, unknown>) => {
      try {
        await this.deps.restore(this.id, { src, ...body });
      } finally {
        this.reload();
      }
    };
    this.push({ undo: () => restore({ undo: true, from: after, to: before }), redo: () => restore({ from: before, to: after }) });
    this.reload();
  }

  /** Translates the film's transcripts into `language` and shows that language (alone, or under
   *  the spoken line when `bilingual`); a file that failed is told in the problem. */
  async translate(language: string, bilingual: boolean) {
    this.translating = true;
    this.translateProblem = null;
    this.changed();
    try {
      const r = await this.deps.translate(this.id, language);
      if (r.failed.length > 0) this.translateProblem = { connect: false, text: '', failed: r.failed, some: r.translated.length > 0 || r.already > 0 };
      await this.showLanguage(language, bilingual);
    } catch (e) {
      this.translateProblem = problemOf(e, 'no-translator');
    } finally {
      this.translating = false;
      this.reload();
    }
  }

  /** Shows the subtitles in `language` (null: as spoken), alone or under the spoken line. */
  showLanguage(language: string | null, bilingual: boolean) {
    return this.setStyle((old) => ({ ...old, language, bilingual }));
  }

  /** Takes back the last subtitle edit (when the history's next undo is one). */
  undo() { return this.step('undo'); }
  /** Makes the last undone subtitle edit again. */
  redo() { return this.step('redo'); }

  private async step(which: 'undo' | 'redo') {
    if (this.history) {
      if (this.can(which)) await this.history.run(which);
      return;
    }
    const [from, to] = which === 'undo' ? [this.undos, this.redos] : [this.redos, this.undos];
    const s = from.pop();
    if (!s) return;
    this.changed();
    // A refused step (the files changed elsewhere) leaves both lists, and its error is thrown.
    await s[which]();
    to.push(s);
    this.changed();
  }

  /** What making the missing transcripts will take, for the person to agree to first; null, with
   *  the problem set, when the account cannot make them at all, so nobody is asked to spend in vain. */
  async cost(): Promise<MakeCost | null> {
    let status: { configured?: boolean; logged_in?: boolean } = {};
    try { status = await this.deps.account(); } catch { /* unknown: the making itself will say */ }
    const refusal = status.configured === false ? { connect: false, noService: true, text: '' }
      : status.logged_in === false ? { connect: true, text: '' } : null;
    if (refusal) {
      this.problem = refusal;
      this.changed();
      return null;
    }
    return { files: [...this.untranscribed], credits: await this.deps.credits() };
  }

  /** Asks for the making's question to open where the making is shown. */
  want() {
    this.wanted = true;
    this.changed();
  }

  /** Transcribes the heard files without a transcript; call it only after the person agreed. */
  async make() {
    this.making = true;
    this.problem = null;
    this.changed();
    try {
      const r = await this.deps.transcribe(this.id);
      if (r.failed.length > 0) this.problem = { connect: false, text: '', failed: r.failed, some: r.transcribed.length > 0 };
    } catch (e) {
      this.problem = problemOf(e, 'no-transcriber');
    } finally {
      this.making = false;
      this.reload();
    }
  }
}

/** Why a making or a translation failed: `connect` when signing in would help, `noService` when the
 *  studio has no account service to sign in to, else the files that failed with their reasons
 *  (`some`: others went through) or the one reason of the whole call. */
export type CaptionsProblem = { connect: boolean; noService?: boolean; text: string; failed?: { src: string; error: string }[]; some?: boolean };

/** The problem of a failed making or translation call; `refusal` is the studio's code for "sign in". */
function problemOf(e: unknown, refusal: string): CaptionsProblem {
  const connect = e instanceof ApiError && e.body?.code === refusal;
  // Every file failing is answered 502 with the files' own reasons: those say more than the status.
  const failed = e instanceof ApiError && Array.isArray(e.body?.failed) && e.body.failed.length > 0 ? e.body.failed as { src: string; error: string }[] : undefined;
  return { connect, noService: isNoAccountService(e), text: e instanceof Error ? e.message : String(e), ...(failed ? { failed } : {}) };
}

/** A problem's reasons in the editor's words where it knows the case, else as the account gave them. */
export function problemText(p: CaptionsProblem, t: Words): string {
  if (p.failed?.length) return p.failed.map((f) => `${f.src}: ${failureText(f.error, t)}`).join(' ');
  return failureText(p.text, t);
}

/** The subtitle shown at a film moment, or none. */
export function cueAt(cues: readonly FilmCue[], ms: number): FilmCue | null {
  for (const c of cues) if (c.startMs <= ms && ms < c.startMs + c.durMs) return c;
  return null;
}
