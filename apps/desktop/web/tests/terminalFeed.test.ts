import { describe, expect, it } from 'vitest';
import { ACK_STEP, FRAME_UNITS, TerminalFeed } from '../src/workspace/terminalFeed';

// An emulator that writes only when the test says so, and frames the test runs.
function rig({ canAcknowledge = true } = {}) {
  const writes: { data: string; done: () => void }[] = [];
  const written: string[] = [];
  const acks: number[] = [];
  let frame: (() => void) | null = null;
  const control = { canAcknowledge };
  const feed = new TerminalFeed({
    emulator: { write: (data, done) => writes.push({ data, done }) },
    acknowledge: (units) => {
      if (!control.canAcknowledge) return false;
      acks.push(units);
      return true;
    },
    schedule: (job) => {
      frame = job;
      return () => {
        if (frame === job) frame = null;
      };
    },
  });
  return {
    feed,
    writes,
    written,
    acks,
    control,
    runFrame() {
      const job = frame;
      frame = null;
      job?.();
    },
    get framePending() {
      return frame !== null;
    },
    // The emulator writes the oldest `count` writes it holds.
    write(count = writes.length) {
      for (const w of writes.splice(0, count)) {
        written.push(w.data);
        w.done();
      }
    },
    handed: () => writes.reduce((sum, w) => sum + w.data.length, 0),
  };
}

const sum = (values: number[]) => values.reduce((a, b) => a + b, 0);
const loneSurrogate = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;

describe('TerminalFeed', () => {
  it('hands a frame its output as one write within the budget, and the rest in later frames', () => {
    const t = rig();
    const text = 'x'.repeat(FRAME_UNITS * 2 + 1234);
    for (let at = 0; at < text.length; at += 10000) t.feed.push(text.slice(at, at + 10000));
    expect(t.writes).toHaveLength(0);
    t.runFrame();
    expect(t.writes.map((w) => w.data.length)).toEqual([FRAME_UNITS]);
    expect(t.framePending).toBe(true);
    // A frame while the emulator still holds its budget hands nothing more.
    t.runFrame();
    expect(t.writes).toHaveLength(1);
    while (t.framePending) {
      t.write();
      t.runFrame();
    }
    t.write();
    expect(t.written.map((w) => w.length)).toEqual([FRAME_UNITS, FRAME_UNITS, 1234]);
    expect(t.written.join('')).toBe(text);
    expect(t.feed.waiting).toBe(0);
    expect(t.feed.writing).toBe(0);
  });

  it('keeps every piece whole and in order, whatever the emulator\u2019s pace', () => {
    const t = rig();
    const pieces: string[] = [];
    let x = 3;
    for (let i = 0; i < 300; i++) {
      x = (x * 1103515245 + 12345) % 2147483648;
      // Odd lengths of emoji and accents, so cuts fall at every offset.
      pieces.push(`${i}:` + '\u{1F600}é'.repeat(x % 9000) + (i % 2 ? '\x1b[31m' : '\n'));
    }
    for (const [i, piece] of pieces.entries()) {
      t.feed.push(piece);
      if (i % 7 === 0) t.runFrame();
      if (i % 5 === 0) t.write(Math.ceil(t.writes.length / 2));
    }
    while (t.framePending || t.writes.length) {
      t.runFrame();
      t.write(1);
    }
    expect(t.written.join('')).toBe(pieces.join(''));
    for (const data of t.written) expect(data).not.toMatch(loneSurrogate);
    expect(sum(t.acks)).toBe(pieces.join('').length);
  });

  it('hands a pair whole when the budget has room for only its first half', () => {
    const t = rig();
    t.feed.push('a'.repeat(FRAME_UNITS - 1) + '\u{1F600}\u{1F600}');
    t.runFrame();
    t.runFrame();
    t.write();
    t.runFrame();
    t.write();
    expect(t.written.map((w) => w.length)).toEqual([FRAME_UNITS - 1, 2, 2]);
    for (const data of t.written) expect(data).not.toMatch(loneSurrogate);
  });

  it.each([
    // One push a frame, the emulator behind by all three, then writing them one by one.
    ['in steps while the emulator is behind', [40000, 40000, 40000], [2 * 40000, 40000]],
    ['the remainder as soon as it catches up', [1000, 2000], [3000]],
  ])('acknowledges only what is written: %s', (_, sizes, acks) => {
    const t = rig();
    for (const size of sizes) {
      t.feed.push('a'.repeat(size));
      t.runFrame();
    }
    expect(t.writes.map((w) => w.data.length)).toEqual(sizes);
    expect(t.acks).toEqual([]);
    while (t.writes.length) t.write(1);
    expect(t.acks).toEqual(acks);
    expect(acks[0]).toBeGreaterThanOrEqual(Math.min(ACK_STEP, sizes[0]));
  });

  it('holds the acknowledgement until the back end can be told, then sends it all', () => {
    const t = rig({ canAcknowledge: false });
    t.feed.push('one ');
    t.feed.push('two');
    t.runFrame();
    t.write();
    expect(t.acks).toEqual([]);
    t.control.canAcknowledge = true;
    t.feed.acknowledgeWritten();
    expect(t.acks).toEqual([7]);
    t.feed.acknowledgeWritten();
    expect(t.acks).toEqual([7]);
  });

  it('writes the end after all output, then calls back, and takes nothing after it', () => {
    const t = rig();
    const ended: string[] = [];
    t.feed.push('y\r\n'.repeat(FRAME_UNITS));
    t.feed.end('[end]', () => ended.push(t.writes.at(-1)!.data));
    t.feed.push('late');
    t.runFrame();
    expect(ended).toEqual([]);
    while (t.framePending) {
      t.write();
      t.runFrame();
    }
    expect(ended).toEqual(['[end]']);
    t.write();
    expect(t.written.join('')).toBe('y\r\n'.repeat(FRAME_UNITS) + '[end]');
  });

  it('with nothing waiting, writes the end at once', () => {
    const t = rig();
    let ended = false;
    t.feed.end('[end]', () => (ended = true));
    expect(t.writes.map((w) => w.data)).toEqual(['[end]']);
    expect(ended).toBe(true);
    expect(t.framePending).toBe(false);
  });

  it('once stopped writes and acknowledges nothing more', () => {
    const t = rig();
    t.feed.push('a'.repeat(FRAME_UNITS + 10));
    t.runFrame();
    t.feed.stop();
    expect(t.framePending).toBe(false);
    t.write();
    t.feed.push('more');
    t.runFrame();
    expect(t.writes).toHaveLength(0);
    expect(t.acks).toEqual([]);
  });
});
