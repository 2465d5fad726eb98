// A stand-in for the terminal emulator, which needs a real layout engine:
// it records what is written and lets a test type into it. Writes are taken
// at once unless a test holds them (`hold`), then when it releases them.
export const written: string[] = [];
export const typers: ((data: string) => void)[] = [];
export const focused: Terminal[] = [];
export const held: (() => void)[] = [];
export const writeControl = { hold: false };

export class Terminal {
  cols = 80;
  rows = 24;
  disposed = false;
  constructor(readonly options: unknown) {}
  loadAddon() {}
  open() {}
  write(data: string, done?: () => void) {
    written.push(data);
    if (!done) return;
    if (writeControl.hold) held.push(done);
    else queueMicrotask(done);
  }
  focus() {
    focused.push(this);
  }
  onData(handler: (data: string) => void) {
    typers.push(handler);
    return { dispose: () => typers.splice(typers.indexOf(handler), 1) };
  }
  dispose() {
    this.disposed = true;
  }
}

export class FitAddon {
  fit() {}
}
