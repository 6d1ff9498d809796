// A latest-value queue for a stream of stage operations that follows the pointer: one call in
// flight, a value pushed meanwhile replaces any still waiting, errors are swallowed, and `idle`
// resolves once the queue has drained (a commit waits for it so the last shown state is the written one).
//
//   const q = new Latest((box) => frames.stage('place', { clip, box }));
//   q.push(box1); q.push(box2);   // box1 runs, box2 waits (a box3 would replace it)
//   await q.idle();

export class Latest<T> {
  private waiting: { v: T } | null = null;
  private running: Promise<void> | null = null;

  constructor(private readonly run: (v: T) => Promise<unknown>) {}

  push(v: T) {
    this.waiting = { v };
    if (!this.running) this.running = this.drain();
  }

  idle(): Promise<void> {
    return this.running ?? Promise.resolve();
  }

  private async drain() {
    while (this.waiting) {
      const { v } = this.waiting;
      this.waiting = null;
      try {
        await this.run(v);
      } catch {
        // a failed preview shows nothing more; the commit decides
      }
    }
    this.running = null;
  }
}
