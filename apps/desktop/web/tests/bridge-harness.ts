// A fake back end behind the shell's real page-side bridge: the test answers
// each command, and sends events and channel messages the way the shell does.
// The bridge script comes from the back end itself (QM_WEB_FIXTURES, written
// by the build); without it a copy of its protocol stands in.
import { readFileSync } from 'node:fs';
import path from 'node:path';

export interface SentCall {
  id: number;
  cmd: string;
  args: Record<string, unknown>;
}

type Answer = (args: Record<string, unknown>) => unknown;

const fixtures = process.env.QM_WEB_FIXTURES;
export const usingRealBridge = Boolean(fixtures);

function fallbackBridgeScript(): string {
  // The same protocol as the shell's bridge, for runs outside the build.
  return `(function () {
    const handler = window.webkit.messageHandlers.quillmere;
    const post = (m) => handler.postMessage(JSON.stringify(m));
    let nextId = 1; const calls = new Map(); const callbacks = new Map();
    const register = (fn) => { const id = nextId++; callbacks.set(id, { fn, next: 0, held: new Map() }); return id; };
    function invoke(cmd, args) { return new Promise((resolve, reject) => { const id = nextId++; calls.set(id, { resolve, reject }); post({ id, cmd, args: args === undefined ? {} : args }); }); }
    class Channel { #id; constructor(f) { this.onmessage = typeof f === 'function' ? f : () => {}; this.#id = register((m) => this.onmessage(m)); } get id() { return this.#id; } toJSON() { return { __channel__: this.#id }; } }
    function listen(event, fn) { const h = register(fn); return invoke('plugin:event|listen', { event, handler: h }).then((eventId) => () => { callbacks.delete(h); return invoke('plugin:event|unlisten', { event, eventId }); }); }
    const win = { close: () => invoke('plugin:window|close'), minimize: () => invoke('plugin:window|minimize'), toggleMaximize: () => invoke('plugin:window|toggle_maximize') };
    Object.defineProperty(window, '__QUILLMERE__', { value: Object.freeze({ invoke, Channel, listen, window: win,
      emit: (event, payload) => invoke('plugin:event|emit', { event, payload }),
      _answer(id, ok, v) { const c = calls.get(id); if (!c) return; calls.delete(id); (ok ? c.resolve : c.reject)(v); },
      _channel(id, index, m) { const c = callbacks.get(id); if (!c || index < c.next) return; c.held.set(index, m);
        while (c.held.has(c.next)) { const n = c.held.get(c.next); c.held.delete(c.next); c.next += 1; c.fn(n); } },
      _event(h, e) { const l = callbacks.get(h); if (l) l.fn(e); } }) });
  })();`;
}

export class FakeBackend {
  sent: SentCall[] = [];
  answers = new Map<string, Answer>();
  listeners = new Map<number, { event: string; handler: number }>();
  private nextListener = 1;
  // Listens held back until the test releases them.
  holdListens = false;
  private heldListens: (() => void)[] = [];

  constructor() {
    (window as unknown as { webkit: unknown }).webkit = {
      messageHandlers: { quillmere: { postMessage: (text: string) => this.receive(text) } },
    };
    const script = fixtures ? readFileSync(path.join(fixtures, 'bridge.js'), 'utf8') : fallbackBridgeScript();
    new Function(script)();
  }

  get bridge() {
    return (window as unknown as { __QUILLMERE__: Record<string, (...a: unknown[]) => void> }).__QUILLMERE__;
  }

  reset() {
    this.sent = [];
    this.answers.clear();
    this.holdListens = false;
    this.heldListens = [];
  }

  on(cmd: string, answer: Answer | unknown) {
    this.answers.set(cmd, typeof answer === 'function' ? (answer as Answer) : () => answer);
  }

  calls(cmd: string) {
    return this.sent.filter((c) => c.cmd === cmd);
  }

  private receive(text: string) {
    const message = JSON.parse(text) as SentCall;
    this.sent.push(message);
    const reply = (ok: boolean, value: unknown) =>
      queueMicrotask(() => this.bridge._answer(message.id, ok, value));
    if (message.cmd === 'plugin:event|listen') {
      const id = this.nextListener++;
      const confirm = () => {
        this.listeners.set(id, { event: String(message.args.event), handler: Number(message.args.handler) });
        reply(true, id);
      };
      if (this.holdListens) this.heldListens.push(confirm);
      else confirm();
      return;
    }
    if (message.cmd === 'plugin:event|unlisten') {
      this.listeners.delete(Number(message.args.eventId));
      reply(true, null);
      return;
    }
    const answer = this.answers.get(message.cmd);
    if (!answer) {
      reply(true, null);
      return;
    }
    Promise.resolve()
      .then(() => answer(message.args))
      .then(
        (value) => this.bridge._answer(message.id, true, value === undefined ? null : value),
        (error) => this.bridge._answer(message.id, false, error),
      );
  }

  releaseListens() {
    const held = this.heldListens;
    this.heldListens = [];
    held.forEach((confirm) => confirm());
  }

  emit(event: string, payload: unknown) {
    for (const [id, l] of this.listeners) {
      if (l.event === event) this.bridge._event(l.handler, { event, id, payload });
    }
  }

  channel(channelId: number, index: number, message: unknown) {
    this.bridge._channel(channelId, index, message);
  }
}

let backend: FakeBackend | null = null;

// One fake back end per test file (the bridge can be defined only once per page).
export function fakeBackend(): FakeBackend {
  backend ??= new FakeBackend();
  return backend;
}

export const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
