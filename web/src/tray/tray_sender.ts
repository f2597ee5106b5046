// Hands the tray summary to the back end whenever it changed. With the icon pixels the call waits
// for them; a newer summary arriving meanwhile replaces the waiting one, so only the newest is sent.
import { call_command } from "../commands/bridge_client";
import { TrayIcons } from "./icon_pixels";
import type { TrayComposition, TraySummary } from "./summary";

export type SummaryCall = (args: TraySummary & { windowsIcon?: number[] | null }) => Promise<unknown>;

export class TraySender {
  private signature: string | undefined;
  private generation = 0;

  constructor(
    private readonly on_failure: () => void,
    private readonly icons: TrayIcons = new TrayIcons(),
    private readonly send: SummaryCall = (args) => call_command("set_tray_summary", { ...args }),
  ) {}

  /** Sends `composition` unless it is the one sent last; `with_icon` adds the provider's pixels. */
  update(composition: TrayComposition, with_icon: boolean): void {
    if (composition.signature === this.signature) return;
    this.signature = composition.signature;
    this.generation += 1;
    void this.deliver(composition.args, with_icon, this.generation);
  }

  private async deliver(args: TraySummary, with_icon: boolean, generation: number): Promise<void> {
    const call: Parameters<SummaryCall>[0] = { ...args };
    if (with_icon) {
      const pixels = args.status === null ? null : await this.icons.pixels(args.status.provider);
      if (generation !== this.generation) return;
      call.windowsIcon = pixels === null ? null : Array.from(pixels);
    }
    try {
      await this.send(call);
    } catch {
      // Not retried: the next change of the summary sends again.
      if (generation === this.generation) this.on_failure();
    }
  }
}
