// A stand-in for the terminal emulator, which needs a real layout engine:
// it records what is written and lets a test type into it.
export const written: string[] = [];
export const typers: ((data: string) => void)[] = [];

export class Terminal {
  cols = 80;
  rows = 24;
  disposed = false;
  constructor(readonly options: unknown) {}
  loadAddon() {}
  open() {}
  write(data: string) {
    written.push(data);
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
