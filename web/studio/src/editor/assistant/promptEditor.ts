// The composer's rich text: an editable element whose reference chips are inline elements that cannot
// be edited, only moved (dragged with the pill drag type) or removed. Its text is the typed text with
// each chip written as U+2063, the chip's id, U+2063; a U+2063 typed or pasted is dropped at once.
//
//   const ed = new PromptEditor(div, { chipView, changed, removed });
//   ed.setText(`see ${MARK}studio:time:3${MARK}`);
//   ed.insertChips([chip]);              // at the caret (or where it last was), then a blank
//   ed.focus();                          // the caret after it
//   ed.text();                           // the composer text

import { MARK, type Chip } from './compose';
import { DRAG_TYPES } from '../../lib/storage';

const MARKS = new RegExp(MARK, 'g');
const CHIP = 'data-chip';

export type EditorHooks = {
  /** Fills a chip's element with its look (icon, label, thumbnail, remove button). */
  chipView: (chip: Chip, el: HTMLElement) => void;
  /** The text changed (typed, pasted, a chip added, moved or removed). */
  changed: () => void;
  /** Chips that left the text. */
  removed: (ids: string[]) => void;
};

/** The composer text of an element: its text, its chips as marks and its line breaks. */
export function textOf(root: Node): string {
  let out = '';
  const walk = (n: Node) => {
    for (const c of Array.from(n.childNodes)) {
      if (c.nodeType === Node.TEXT_NODE) out += (c as Text).data.replace(MARKS, '');
      else if (c instanceof HTMLElement && c.hasAttribute(CHIP)) out += `${MARK}${c.getAttribute(CHIP)}${MARK}`;
      else if (c.nodeName === 'BR') out += '\n';
      else if (c.nodeName === 'DIV' || c.nodeName === 'P') {
        if (out && !out.endsWith('\n')) out += '\n';
        walk(c);
      } else walk(c);
    }
  };
  walk(root);
  // The editor keeps a last line break of its own so that a trailing new line shows.
  return root.lastChild?.nodeName === 'BR' ? out.replace(/\n$/, '') : out;
}

/** The chip ids of a composer text, in order (a chip used twice is listed twice). */
export function chipIdsOf(text: string): string[] {
  return [...text.matchAll(new RegExp(`${MARK}([^${MARK}]+)${MARK}`, 'g'))].map((m) => m[1]);
}

export class PromptEditor {
  /** Every chip the text has held, by id (a message given back brings its chips again). */
  readonly chips = new Map<string, Chip>();
  private last: Range | null = null;
  private present = new Set<string>();
  private offSelection: () => void;

  constructor(readonly root: HTMLElement, private hooks: EditorHooks) {
    root.contentEditable = 'true';
    root.setAttribute('role', 'textbox');
    root.setAttribute('aria-multiline', 'true');
    const keep = () => {
      const s = document.getSelection();
      if (s && s.rangeCount && root.contains(s.getRangeAt(0).startContainer)) this.last = s.getRangeAt(0).cloneRange();
    };
    document.addEventListener('selectionchange', keep);
    this.offSelection = () => document.removeEventListener('selectionchange', keep);
    root.addEventListener('input', () => this.typed());
    root.addEventListener('dragstart', (e) => {
      const el = (e.target as HTMLElement).closest?.(`[${CHIP}]`);
      if (!el || !e.dataTransfer) return;
      e.dataTransfer.setData(DRAG_TYPES.pill, el.getAttribute(CHIP)!);
      e.dataTransfer.effectAllowed = 'move';
    });
  }

  dispose() { this.offSelection(); }

  text(): string { return textOf(this.root); }

  /** Whether the text holds nothing but blanks (and no chip). */
  empty(): boolean { return !this.text().trim(); }

  /** Shows a composer text; chips it names that are not known are left out. */
  setText(text: string) {
    this.root.replaceChildren();
    const parts = text.split(MARK);
    parts.forEach((p, i) => {
      if (i % 2 === 1) {
        const chip = this.chips.get(p);
        if (chip) this.root.append(this.chipElement(chip));
      } else if (p) this.root.append(document.createTextNode(p));
    });
    if (text.endsWith('\n')) this.root.append(document.createElement('br'));
    this.last = null;
    this.sync(true);
  }

  private chipElement(chip: Chip): HTMLElement {
    const el = document.createElement('span');
    el.setAttribute(CHIP, chip.id);
    el.contentEditable = 'false';
    el.draggable = true;
    this.hooks.chipView(chip, el);
    return el;
  }

  /** Draws every element of a chip again (its attachment changed state, say). */
  redraw(id: string) {
    const chip = this.chips.get(id);
    if (!chip) return;
    for (const el of Array.from(this.root.querySelectorAll<HTMLElement>(`[${CHIP}]`))) {
      if (el.getAttribute(CHIP) === id) { el.replaceChildren(); this.hooks.chipView(chip, el); }
    }
  }

  /** Removes a chip from the text. */
  removeChip(id: string) {
    for (const el of Array.from(this.root.querySelectorAll<HTMLElement>(`[${CHIP}]`))) if (el.getAttribute(CHIP) === id) el.remove();
    this.sync(true);
  }

  /** The range where insertions go: the caret, else where it last was, else the end. */
  private target(): Range {
    const s = document.getSelection();
    if (s && s.rangeCount && this.root.contains(s.getRangeAt(0).startContainer)) return s.getRangeAt(0);
    if (this.last && this.root.contains(this.last.startContainer)) return this.last;
    const r = document.createRange();
    r.selectNodeContents(this.root);
    r.collapse(false);
    return r;
  }

  /** Inserts chips and a blank at `at` (the caret by default) and puts the caret after them. */
  insertChips(chips: readonly Chip[], at?: Range) {
    if (!chips.length) return;
    const range = at ?? this.target();
    range.deleteContents();
    const frag = document.createDocumentFragment();
    for (const c of chips) { this.chips.set(c.id, c); frag.append(this.chipElement(c)); }
    const blank = document.createTextNode(' ');
    frag.append(blank);
    range.insertNode(frag);
    this.caretAfter(blank);
    this.sync(true);
  }

  /** Inserts plain text at the caret (marks taken out), as typing would. */
  insertText(text: string) {
    const clean = text.replace(MARKS, '');
    if (!clean) return;
    this.root.focus();
    if (!document.execCommand('insertText', false, clean)) {
      const range = this.target();
      range.deleteContents();
      const node = document.createTextNode(clean);
      range.insertNode(node);
      this.caretAfter(node);
      this.sync(true);
    }
  }

  /** Moves a chip already in the text to `at`. */
  moveChip(id: string, at: Range) {
    const el = Array.from(this.root.querySelectorAll<HTMLElement>(`[${CHIP}]`)).find((e) => e.getAttribute(CHIP) === id);
    if (!el || el.contains(at.startContainer)) return;
    at.insertNode(el);
    this.caretAfter(el);
    this.sync(true);
  }

  private caretAfter(node: Node) {
    const s = document.getSelection();
    const r = document.createRange();
    r.setStartAfter(node);
    r.collapse(true);
    // The page's selection moves as well when it lies in the text, focused or not (a press on a
    // button elsewhere leaves it there): the insertion filled that very range, which would then span
    // what was put in, and the next key would replace it.
    const held = !!s && s.rangeCount > 0 && this.root.contains(s.getRangeAt(0).startContainer);
    if (held || document.activeElement === this.root || this.root.contains(document.activeElement)) { s?.removeAllRanges(); s?.addRange(r); }
    this.last = r.cloneRange();
  }

  /** Focuses the text with the caret where it last was (after what was put in last), and not
   *  where the browser puts it on focus. */
  focus() {
    this.root.focus();
    const s = document.getSelection();
    if (s && this.last && this.root.contains(this.last.startContainer)) { s.removeAllRanges(); s.addRange(this.last.cloneRange()); }
  }

  /** The text before the caret in its own run of text (a chip ends it), when the caret is in text. */
  beforeCaret(): { node: Text; offset: number; before: string } | null {
    const s = document.getSelection();
    if (!s || !s.rangeCount || !s.isCollapsed) return null;
    const r = s.getRangeAt(0);
    if (!this.root.contains(r.startContainer) || r.startContainer.nodeType !== Node.TEXT_NODE) return null;
    const node = r.startContainer as Text;
    return { node, offset: r.startOffset, before: node.data.slice(0, r.startOffset) };
  }

  /** Replaces the text from `start` to the caret in the caret's run with chips and a blank. */
  replaceBeforeCaret(start: number, chips: readonly Chip[]) {
    const at = this.beforeCaret();
    if (!at) { this.insertChips(chips); return; }
    const r = document.createRange();
    r.setStart(at.node, start);
    r.setEnd(at.node, at.offset);
    if (chips.length) { this.insertChips(chips, r); return; }
    // Nothing to put in: the typed query alone goes, and the caret stays where it began.
    r.deleteContents();
    this.last = r.cloneRange();
    this.sync(true);
  }

  /** The range at a point of the screen (where a drop lands), when it is inside the text. */
  rangeAt(x: number, y: number): Range | undefined {
    const r = document.caretRangeFromPoint?.(x, y);
    return r && this.root.contains(r.startContainer) && !(r.startContainer.parentElement?.closest(`[${CHIP}]`)) ? r : undefined;
  }

  /** After typing: marks dropped from the text, chips that left it reported. */
  private typed() {
    const walker = document.createTreeWalker(this.root, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode() as Text | null; n; n = walker.nextNode() as Text | null) {
      if (n.data.includes(MARK)) n.data = n.data.replace(MARKS, '');
    }
    this.sync(true);
  }

  private sync(tell: boolean) {
    const now = new Set(chipIdsOf(this.text()));
    const gone = [...this.present].filter((id) => !now.has(id));
    this.present = now;
    this.root.classList.toggle('empty', this.empty());
    if (gone.length) this.hooks.removed(gone);
    if (tell) this.hooks.changed();
  }
}
