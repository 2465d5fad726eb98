// How a terminal's output reaches its emulator: queued as it arrives, handed
// over once a frame as one write within a budget, and acknowledged to the back
// end only once the emulator has written it. The emulator parses a write whole
// before it yields: the budget bounds that stretch (a slow frame no longer
// lets the next write grow to all the back end sent), and one write a frame
// leaves the page idle between writes, where it answers input. What the
// emulator hasn't taken waits here, so the back end's window bounds what a
// terminal holds in the page.

// The most the emulator holds unwritten after a frame's top-up, in UTF-16
// code units; the rest waits for the next frame.
export const FRAME_UNITS = 262144;
// How much written output is acknowledged at once; whatever is written is
// also acknowledged whenever the emulator has caught up, so the back end
// never waits on a remainder.
export const ACK_STEP = 65536;

// Runs `job` once, at the next frame, or after 100 ms when no frame comes (a
// window that isn't shown paints no frames but must still take the output).
// Answers the way to cancel it.
export function nextFrame(job: () => void): () => void {
  let done = false;
  const run = () => {
    if (done) return;
    done = true;
    cancelAnimationFrame(frame);
    clearTimeout(timer);
    job();
  };
  const frame = requestAnimationFrame(run);
  const timer = setTimeout(run, 100);
  return () => {
    done = true;
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}

// What the feed needs of the emulator: a write whose callback runs once the
// text is written.
export interface FeedEmulator {
  write(data: string, written: () => void): void;
}

export interface TerminalFeedOptions {
  emulator: FeedEmulator;
  // Tells the back end that `units` more code units were written; false when
  // it can't yet (no terminal id), and the units are offered again later.
  acknowledge: (units: number) => boolean;
  // When the next top-up runs; the next frame unless a test says otherwise.
  schedule?: (job: () => void) => () => void;
}

export class TerminalFeed {
  private readonly emulator: FeedEmulator;
  private readonly acknowledgeUnits: (units: number) => boolean;
  private readonly schedule: (job: () => void) => () => void;
  // Arrived and not yet handed over: pieces from `head` on, the first from `offset`.
  private pieces: string[] = [];
  private head = 0;
  private offset = 0;
  private queued = 0;
  private inEmulator = 0;
  private unacked = 0;
  private cancelFrame: (() => void) | null = null;
  private ending: { line: string; then: () => void } | null = null;
  private stopped = false;

  constructor(options: TerminalFeedOptions) {
    this.emulator = options.emulator;
    this.acknowledgeUnits = options.acknowledge;
    this.schedule = options.schedule ?? nextFrame;
  }

  /** Output to show, in order. */
  push(text: string): void {
    if (this.stopped || this.ending || text.length === 0) return;
    this.pieces.push(text);
    this.queued += text.length;
    this.wake();
  }

  /** The end: `line` is written after all output pushed before it, then `then` runs. */
  end(line: string, then: () => void): void {
    if (this.stopped || this.ending) return;
    this.ending = { line, then };
    if (this.queued === 0) this.topUp();
    else this.wake();
  }

  /** Acknowledges what is written and not yet acknowledged (once the back end can be told). */
  acknowledgeWritten(): void {
    this.acknowledge(true);
  }

  /** Nothing more is written or acknowledged. */
  stop(): void {
    this.stopped = true;
    this.cancelFrame?.();
    this.cancelFrame = null;
    this.pieces = [];
    this.head = 0;
    this.offset = 0;
    this.queued = 0;
  }

  /** Code units waiting here, and handed to the emulator but not yet written. */
  get waiting(): number {
    return this.queued;
  }
  get writing(): number {
    return this.inEmulator;
  }

  private wake() {
    this.cancelFrame ??= this.schedule(() => this.topUp());
  }

  private topUp() {
    this.cancelFrame?.();
    this.cancelFrame = null;
    if (this.stopped) return;
    if (this.queued > 0 && this.inEmulator < FRAME_UNITS) {
      const text = this.take(FRAME_UNITS - this.inEmulator);
      this.inEmulator += text.length;
      this.emulator.write(text, () => this.written(text.length));
    }
    if (this.queued > 0) {
      this.wake();
    } else if (this.ending) {
      const { line, then } = this.ending;
      this.emulator.write(line, () => {});
      this.stop();
      then();
    }
  }

  // The next `most` code units of the queue as one text (one more when all
  // that is left of the budget is a pair's first half), never cutting a pair.
  private take(most: number): string {
    const parts: string[] = [];
    let room = most;
    while (room > 0 && this.head < this.pieces.length) {
      const text = this.pieces[this.head];
      let end = Math.min(text.length, this.offset + room);
      if (end < text.length && end > this.offset + 1 && isHighSurrogate(text.charCodeAt(end - 1))) end -= 1;
      if (end < text.length && end === this.offset + 1 && isHighSurrogate(text.charCodeAt(this.offset))) {
        if (parts.length) break;
        end += 1;
      }
      parts.push(this.offset === 0 && end === text.length ? text : text.slice(this.offset, end));
      room -= end - this.offset;
      if (end === text.length) {
        this.head += 1;
        this.offset = 0;
      } else {
        this.offset = end;
        break;
      }
    }
    // Drop what is handed over now and then, not on every take.
    if (this.head === this.pieces.length) {
      this.pieces = [];
      this.head = 0;
    } else if (this.head >= 64) {
      this.pieces = this.pieces.slice(this.head);
      this.head = 0;
    }
    const text = parts.length === 1 ? parts[0] : parts.join('');
    this.queued -= text.length;
    return text;
  }

  private written(units: number) {
    this.inEmulator -= units;
    if (this.stopped) return;
    this.unacked += units;
    this.acknowledge(this.inEmulator === 0);
  }

  private acknowledge(force: boolean) {
    if (this.stopped || this.unacked === 0 || (!force && this.unacked < ACK_STEP)) return;
    if (this.acknowledgeUnits(this.unacked)) this.unacked = 0;
  }
}

const isHighSurrogate = (code: number) => code >= 0xd800 && code <= 0xdbff;
