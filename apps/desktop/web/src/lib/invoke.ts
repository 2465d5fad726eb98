// Commands, channels and events through the shell's bridge, with every answer
// checked against its schema.
import type { z } from 'zod';
import { bridge } from './bridge';
import { reportFrontendError } from './errors';

export type Unlisten = () => void;

function requireBridge() {
  const b = bridge();
  if (!b) throw new Error('the desktop bridge is not available');
  return b;
}

function checked<S extends z.ZodType>(command: string, schema: S, value: unknown, what: string): z.infer<S> {
  const result = schema.safeParse(value);
  if (result.success) return result.data;
  const issues = result.error.issues.map((i) => `${i.path.join('.') || '(root)'}: ${i.message}`).join('; ');
  reportFrontendError(`${command} ${what} didn't match its schema: ${issues}`);
  throw `Quillmere got an unexpected answer from ${command}.`;
}

// Invokes one command; resolves with its checked answer, rejects with the
// back end's sentence (or ours, for an answer of the wrong shape).
export async function call<S extends z.ZodType>(
  command: string,
  schema: S,
  args: Record<string, unknown> = {},
): Promise<z.infer<S>> {
  const value = await requireBridge().invoke(command, args);
  return checked(command, schema, value === undefined ? null : value, 'answer');
}

// Invokes a command that streams progress: the channel's handler is set before
// the call and receives each message, checked, in the order sent. A message of
// the wrong shape is logged and skipped rather than breaking the stream.
export async function callWithChannel<S extends z.ZodType, M extends z.ZodType>(
  command: string,
  schema: S,
  args: Record<string, unknown>,
  messageSchema: M,
  onMessage: (message: z.infer<M>) => void,
): Promise<z.infer<S>> {
  const b = requireBridge();
  const channel = new b.Channel();
  channel.onmessage = (message: unknown) => {
    let value: z.infer<M>;
    try {
      value = checked(command, messageSchema, message, 'channel message');
    } catch {
      return;
    }
    onMessage(value);
  };
  const value = await b.invoke(command, { ...args, onEvent: channel });
  return checked(command, schema, value === undefined ? null : value, 'answer');
}

// Subscribes to an application event. The returned function may be called at
// once: it then waits for the subscription to be confirmed and unlistens.
export function subscribe<S extends z.ZodType>(event: string, schema: S, handler: (payload: z.infer<S>) => void): Unlisten {
  const b = bridge();
  if (!b) return () => {};
  let stopped = false;
  const pending = b.listen(event, (e) => {
    if (stopped) return;
    const result = schema.safeParse(e.payload);
    if (!result.success) {
      reportFrontendError(`${event} payload didn't match its schema: ${result.error.issues.map((i) => i.message).join('; ')}`);
      return;
    }
    handler(result.data);
  });
  pending.catch((error: unknown) => reportFrontendError(`listening to ${event} failed: ${String(error)}`));
  return () => {
    if (stopped) return;
    stopped = true;
    pending.then((unlisten) => unlisten()).catch(() => {});
  };
}
