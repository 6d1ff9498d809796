// The editor's picture requests to the studio: the pool's thumbnails, the timeline's frames, the
// probes of files and the posters warmed ahead. The studio draws pages one at a time, so a page's
// picture can take many seconds, and a browser opens at most six connections to one host: left to
// themselves, waiting pictures take them all, and an edit or a bring never leaves the browser. So
// they share PICTURE_SLOTS connections, and each is given up when its signal aborts (the picture
// was scrolled away, its project closed).
//
//   const shown = await fetchPicture(url, controller.signal);   // an object URL, or null
//   const facts = await pictureRequests.run(() => apiCall(path, { signal }), signal);

/** How many picture requests may be open at once: half the browser's connections to the studio. */
export const PICTURE_SLOTS = 3;

const abortError = () => new DOMException('The picture is no longer wanted', 'AbortError');

/** Runs asynchronous work at most `limit` at a time, the rest in order of asking. */
export class RequestLimiter {
  private running = 0;
  private waiting: Array<() => void> = [];

  constructor(readonly limit: number) {}

  /** How many runs are under way (for tests). */
  get active() { return this.running; }

  /** Runs `fn` once a slot is free and gives its outcome; with `signal` aborted before its turn it
   *  never runs and rejects with an AbortError. */
  run<T>(fn: () => Promise<T>, signal?: AbortSignal): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      if (signal?.aborted) { reject(abortError()); return; }
      const onAbort = () => {
        const at = this.waiting.indexOf(start);
        if (at >= 0) { this.waiting.splice(at, 1); reject(abortError()); }
      };
      const start = () => {
        signal?.removeEventListener('abort', onAbort);
        this.running++;
        let work: Promise<T>;
        try { work = Promise.resolve(fn()); } catch (e) { work = Promise.reject(e); }
        // The slot is given back before the outcome is handed on, so the next run is under way then.
        const done = () => { this.running--; this.next(); };
        work.then((v) => { done(); resolve(v); }, (e) => { done(); reject(e); });
      };
      signal?.addEventListener('abort', onAbort, { once: true });
      this.waiting.push(start);
      this.next();
    });
  }

  private next() {
    while (this.running < this.limit && this.waiting.length > 0) this.waiting.shift()!();
  }
}

/** The one limiter every picture request of the editor goes through. */
export const pictureRequests = new RequestLimiter(PICTURE_SLOTS);

export const isAbort = (e: unknown) => e instanceof DOMException && e.name === 'AbortError';

/** A picture of the studio fetched in one of the shared slots: an object URL of its bytes (the
 *  caller revokes it), or null when the studio answered an error or the request failed; rejects
 *  with an AbortError once `signal` aborts. */
export function fetchPicture(url: string, signal?: AbortSignal, limiter = pictureRequests): Promise<string | null> {
  return limiter.run(async () => {
    try {
      const res = await fetch(url, { signal });
      if (!res.ok) return null;
      return URL.createObjectURL(await res.blob());
    } catch (e) {
      if (signal?.aborted) throw abortError();
      return null;
    }
  }, signal);
}
