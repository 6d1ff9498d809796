// Which release notes the editor carries, and the asking for the what's-new dialog (WhatsNew.tsx
// shows it on the window event `frindlewick:whats-new`).

import { WINDOW_EVENTS } from '../lib/storage';

/** The version whose notes the editor carries. */
export const NOTES_VERSION = '0.4.0';

/** Whether the running version has the notes built in. */
export const hasNotes = (version: string | null | undefined) => version === NOTES_VERSION;

/** Asks the what's-new dialog to show. */
export function openWhatsNew() {
  window.dispatchEvent(new Event(WINDOW_EVENTS.whatsNew));
}
