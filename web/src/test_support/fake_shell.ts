// The shell's side of the command bridge for unit tests: window.webkit.messageHandlers.invoke
// taking the calls' texts and answering them by id through handlers by command name, and channel
// delivery, as the shell does it.
export type Handler = (args: Record<string, unknown>, shell: FakeShell) => unknown;

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

type Host = {
  webkit?: unknown;
  __tallyvaneBridge: {
    deliver(id: string, index: number, text: string | null): void;
    answer(id: string, text: string): void;
  };
};
const host = globalThis as unknown as Host;

export class FakeShell {
  readonly calls: Call[] = [];
  private waiting: { cmd: string; resolve: (call: Call) => void }[] = [];

  constructor(private readonly handlers: Record<string, Handler>) {
    host.webkit = {
      messageHandlers: {
        invoke: {
          postMessage: async (text: string) => {
            const message = JSON.parse(text) as Call & { id: string };
            void this.receive(message).then((envelope) => host.__tallyvaneBridge.answer(message.id, JSON.stringify(envelope)));
          },
        },
      },
    };
  }

  private async receive(message: Call): Promise<unknown> {
    const call = { cmd: message.cmd, args: message.args };
    this.calls.push(call);
    for (const waiter of this.waiting.filter((entry) => entry.cmd === call.cmd)) waiter.resolve(call);
    this.waiting = this.waiting.filter((entry) => entry.cmd !== call.cmd);
    const handler = this.handlers[call.cmd];
    if (handler === undefined) return { ok: false, error: `\`${call.cmd}\` is not available in this build.` };
    try {
      return { ok: true, value: (await handler(call.args, this)) ?? null };
    } catch (error) {
      return { ok: false, error };
    }
  }

  /** The next call of `cmd` (an earlier one counts when it has not been waited for). */
  next_call(cmd: string, after = 0): Promise<Call> {
    const earlier = this.calls.slice(after).find((call) => call.cmd === cmd);
    if (earlier !== undefined) return Promise.resolve(earlier);
    return new Promise((resolve) => this.waiting.push({ cmd, resolve }));
  }

  /** Posts a message on a channel the page passed as `ready`. */
  post(channel: unknown, index: number, message: unknown): void {
    host.__tallyvaneBridge.deliver(String(channel), index, JSON.stringify(message));
  }

  names(): string[] {
    return this.calls.map((call) => call.cmd);
  }

  remove(): void {
    delete host.webkit;
  }
}
