// The page's one connection state with the studio: up, lost (the editor-wide socket has been down
// 2 s), gone (20 s) and locked (the studio refused the launch key). Only the editor-wide socket
// moves it between up, lost and gone; a 401 of the launch-key guard locks it until that socket opens again.
//
//   const off = connection.subscribe((s) => render(s));
//   connection.dropped();  // the watch socket closed: timers start
//   connection.opened();   // it opened again: up

export type ConnectionState = 'up' | 'lost' | 'gone' | 'locked';

export const LOST_AFTER_MS = 2000;
export const GONE_AFTER_MS = 20000;

type Timers = {
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
};

export class Connection {
  private state: ConnectionState = 'up';
  private listeners = new Set<(s: ConnectionState) => void>();
  private lostTimer: unknown = null;
  private goneTimer: unknown = null;

  constructor(private timers: Timers = {
    setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
    clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
  }) {}

  get(): ConnectionState {
    return this.state;
  }

  /** Calls the listener on every change; returns the function that unsubscribes. */
  subscribe(listener: (s: ConnectionState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Moves to s, except that locked is left only for up. */
  set(s: ConnectionState): void {
    if (s === this.state) return;
    if (this.state === 'locked' && s !== 'up') return;
    this.state = s;
    for (const l of [...this.listeners]) l(s);
  }

  setLocked(): void {
    this.set('locked');
  }

  /** The watch socket dropped: lost after 2 s and gone after 20 s, both counted from this drop. */
  dropped(): void {
    if (this.state !== 'up' || this.lostTimer !== null || this.goneTimer !== null) return;
    this.lostTimer = this.timers.setTimeout(() => {
      this.lostTimer = null;
      this.set('lost');
    }, LOST_AFTER_MS);
    this.goneTimer = this.timers.setTimeout(() => {
      this.goneTimer = null;
      this.set('gone');
    }, GONE_AFTER_MS);
  }

  /** The watch socket opened: the timers stop and the state is up (locked included). */
  opened(): void {
    this.cancelTimers();
    this.set('up');
  }

  /** Stops the timers and leaves the state as it is. */
  cancelTimers(): void {
    if (this.lostTimer !== null) this.timers.clearTimeout(this.lostTimer);
    if (this.goneTimer !== null) this.timers.clearTimeout(this.goneTimer);
    this.lostTimer = this.goneTimer = null;
  }
}

/** The page's connection state. */
export const connection = new Connection();
