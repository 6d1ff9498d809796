// One value the page holds for its screens to read (the file the chat rings, the marks of the chat's
// draft), with listeners for useSyncExternalStore.
//
//   const ring = new PageValue<string | null>(null);
//   const ringed = useSyncExternalStore(ring.subscribe, ring.get);

export class PageValue<T> {
  private listeners = new Set<() => void>();
  constructor(private value: T) {}
  get = (): T => this.value;
  /** Holds a new value; listeners run at once, on the page's thread, unless it is the same value. */
  set = (value: T) => {
    if (Object.is(value, this.value)) return;
    this.value = value;
    for (const l of [...this.listeners]) l();
  };
  subscribe = (l: () => void) => {
    this.listeners.add(l);
    return () => { this.listeners.delete(l); };
  };
}
