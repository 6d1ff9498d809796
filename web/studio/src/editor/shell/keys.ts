// The keys the project page itself handles: undo and redo, outside text fields, menus and dialogs.
//
//   if (isEditorKey(e)) { const a = keyAction(e); if (a === 'undo') store.undo(); }

type KeyLike = { key: string; ctrlKey: boolean; metaKey: boolean; shiftKey: boolean; altKey: boolean; target: EventTarget | null };

const apple = () => /mac|iphone|ipad/i.test(globalThis.navigator?.platform ?? '');

/** Whether a key press is the page's rather than a text field's, a menu's or a dialog's. */
export function isEditorKey(e: KeyLike): boolean {
  const el = e.target as HTMLElement | null;
  if (!el || typeof el.closest !== 'function') return true;
  if (el.closest('input, textarea, select, [contenteditable=""], [contenteditable="true"], [role="menu"], [role="dialog"]')) return false;
  return true;
}

/** The page's action of a key press, or null. */
export function keyAction(e: KeyLike, onApple = apple()): 'undo' | 'redo' | null {
  const mod = onApple ? e.metaKey : e.ctrlKey;
  if (!mod || e.altKey) return null;
  const k = e.key.toLowerCase();
  if (k === 'z') return e.shiftKey ? 'redo' : 'undo';
  if (k === 'y' && !e.shiftKey && !onApple) return 'redo';
  return null;
}
