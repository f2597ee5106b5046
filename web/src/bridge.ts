// The page's only way to the native back end.
//
// Calls: the shell exposes a script message handler `invoke` (WebKitGTK's
// window.webkit.messageHandlers). The page posts the JSON text of {id, cmd, args}; the shell
// refuses a call it cannot read by rejecting the post with an Error, and otherwise answers later
// by calling window.__tallyvaneBridge.answer(id, envelopeText), where the envelope is
// {ok: true, value} or {ok: false, error} and both value and error are JSON values (an error is an
// English sentence or an error object). `invoke` resolves with the value or rejects with the error
// itself, never with an Error object. Each call gets an id of its own; a document's ids carry a
// random part, so an answer meant for an earlier document (before a reload) matches none.
//
// Channels: the page opens a channel, passes it inside a command's arguments (it serialises to its
// id) and the back end posts messages to it. The shell delivers each message by calling
// window.__tallyvaneBridge.deliver(id, index, jsonText), numbered from 0 per channel, and may close
// the channel with deliver(id, count, null). Messages reach the handler strictly in index order,
// and before the answer of any call the back end answers after posting them.

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

interface InvokeHandler {
  postMessage(message: string): Promise<unknown>;
}

interface BridgeHost {
  webkit?: { messageHandlers?: { invoke?: InvokeHandler } };
  __tallyvaneBridge?: BridgeEntry;
}

interface BridgeEntry {
  deliver(id: string, index: number, text: string | null): void;
  answer(id: string, text: string): void;
}

const host = globalThis as unknown as BridgeHost;

export const shellUnavailable = "The desktop shell is not available.";
export const unreadableAnswer = "The desktop shell gave an answer the page cannot read.";
// The shell's own bound (src/platform/bridge.hpp), in UTF-16 code units: a longer call is refused
// here, before it is posted.
export const maxCallLength = 32_000_000;
export const callTooLong =
  "The request is too large: Tallyvane accepts at most 32,000,000 characters in one command call.";

function handler(): InvokeHandler | undefined {
  return host.webkit?.messageHandlers?.invoke;
}

/** True when the page runs inside the desktop shell. */
export function insideShell(): boolean {
  return handler() !== undefined;
}

function unwrap(envelope: unknown): unknown {
  if (typeof envelope === "object" && envelope !== null && "ok" in envelope) {
    const answer = envelope as { ok: unknown; value?: unknown; error?: unknown };
    if (answer.ok === true) return answer.value === undefined ? null : answer.value;
    if (answer.ok === false) throw answer.error === undefined ? unreadableAnswer : answer.error;
  }
  throw unreadableAnswer;
}

function randomPart(): string {
  return globalThis.crypto?.randomUUID?.() ?? `${Date.now()}-${Math.random().toString(36).slice(2)}`;
}

interface PendingCall {
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

// The calls waiting for their answer, by id: each is settled once, by whichever comes first of
// its answer and the shell's refusal, and then forgotten.
const pendingCalls = new Map<string, PendingCall>();
const documentPart = randomPart();
let nextCallNumber = 0;

function settle(id: string): PendingCall | undefined {
  const call = pendingCalls.get(id);
  pendingCalls.delete(id);
  return call;
}

/** Calls a named back-end command with one object of camelCase arguments. */
export async function invoke(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const target = handler();
  if (target === undefined) throw shellUnavailable;
  nextCallNumber += 1;
  const id = `call-${nextCallNumber}-${documentPart}`;
  // Channels and other objects with toJSON are turned into their JSON form here, so the shell
  // receives plain data.
  const text = JSON.stringify({ id, cmd: name, args });
  if (text.length > maxCallLength) throw callTooLong;
  return await new Promise((resolve, reject) => {
    pendingCalls.set(id, { resolve, reject });
    let posted: Promise<unknown>;
    try {
      posted = target.postMessage(text);
    } catch (error) {
      posted = Promise.reject(error);
    }
    posted.then(
      () => {},
      (error: unknown) => {
        // The shell refused the call itself (it rejects with an Error): pass on its text.
        settle(id)?.reject(error instanceof Error ? error.message : String(error));
      },
    );
  });
}

type ChannelHandler<T> = (message: T) => void;

const channels = new Map<string, Channel<never>>();
let nextChannelNumber = 0;

function newChannelId(): string {
  nextChannelNumber += 1;
  return `ch-${nextChannelNumber}-${randomPart()}`;
}

/** A channel the back end posts to; passed to a command as one of its arguments. */
export class Channel<T = unknown> {
  readonly id: string;
  private handler: ChannelHandler<T>;
  private nextIndex = 0;
  private held = new Map<number, T>();
  private endAt: number | undefined;

  constructor(handler: ChannelHandler<T>) {
    this.id = newChannelId();
    this.handler = handler;
    channels.set(this.id, this as unknown as Channel<never>);
  }

  /** Replaces the message handler. */
  set onmessage(handler: ChannelHandler<T>) {
    this.handler = handler;
  }

  /** Stops listening; later messages are dropped. */
  close(): void {
    channels.delete(this.id);
  }

  toJSON(): string {
    return this.id;
  }

  /** @internal */
  receive(index: number, message: T | undefined, end: boolean): void {
    if (end) {
      this.endAt = index;
    } else if (index >= this.nextIndex) {
      this.held.set(index, message as T);
    }
    while (this.held.has(this.nextIndex)) {
      const next = this.held.get(this.nextIndex) as T;
      this.held.delete(this.nextIndex);
      this.nextIndex += 1;
      try {
        this.handler(next);
      } catch (error) {
        // A failing handler must not stop delivery; report it outside this call.
        setTimeout(() => {
          throw error;
        }, 0);
      }
    }
    if (this.endAt !== undefined && this.nextIndex >= this.endAt) this.close();
  }
}

host.__tallyvaneBridge = {
  deliver(id: string, index: number, text: string | null): void {
    const channel = channels.get(id);
    if (channel === undefined || !Number.isSafeInteger(index) || index < 0) return;
    if (text === null) {
      channel.receive(index, undefined, true);
      return;
    }
    let message: never;
    try {
      message = JSON.parse(text) as never;
    } catch {
      return;
    }
    channel.receive(index, message, false);
  },
  answer(id: string, text: string): void {
    if (typeof id !== "string" || typeof text !== "string") return;
    const call = settle(id);
    if (call === undefined) return;
    let envelope: unknown;
    try {
      envelope = JSON.parse(text);
    } catch {
      call.reject(unreadableAnswer);
      return;
    }
    try {
      call.resolve(unwrap(envelope));
    } catch (error) {
      call.reject(error);
    }
  },
};
