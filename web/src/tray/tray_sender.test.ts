import { afterEach, describe, expect, it, vi } from "vitest";
import { FakeShell } from "../test_support/fake_shell";
import { icon_bytes, icon_source, paint_white, placement, TrayIcons, type IconSource } from "./icon_pixels";
import type { TrayComposition, TrayStatus } from "./summary";
import { TraySender } from "./tray_sender";

const status = (provider: string): TrayStatus => ({ provider, remaining: 50, cached: false, demo: false, warning: false });
const composition = (summary: string, provider: string | null): TrayComposition => ({
  args: { summary, status: provider === null ? null : status(provider) },
  signature: JSON.stringify([summary, provider]),
  pin_windows: [],
});

/** Icon drawings that wait until the test lets them finish. */
function held_renderer() {
  const waiting: { source: IconSource; finish: (bytes: Uint8Array | Error) => void }[] = [];
  const render = (source: IconSource) =>
    new Promise<Uint8Array>((resolve, reject) =>
      waiting.push({ source, finish: (bytes) => (bytes instanceof Error ? reject(bytes) : resolve(bytes)) }),
    );
  return { waiting, render };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("TraySender", () => {
  let shell: FakeShell | undefined;
  afterEach(() => shell?.remove());

  it("sends only the newest summary while the icon pixels are drawn", async () => {
    const drawn = held_renderer();
    const sent: unknown[] = [];
    const sender = new TraySender(vi.fn(), new TrayIcons(drawn.render), async (args) => void sent.push(args));
    sender.update(composition("first", "codex"), true);
    sender.update(composition("second", "cursor"), true);
    drawn.waiting[1].finish(new Uint8Array(icon_bytes).fill(7));
    drawn.waiting[0].finish(new Uint8Array(icon_bytes));
    await flush();
    expect(sent).toHaveLength(1);
    expect(sent[0]).toMatchObject({ summary: "second", status: { provider: "cursor" } });
    const icon = (sent[0] as { windowsIcon: number[] }).windowsIcon;
    expect([icon.length, icon[0], Array.isArray(icon)]).toEqual([icon_bytes, 7, true]);
  });

  it("sends no icon without a status, and none at all without the desktop rules", async () => {
    const sent: unknown[] = [];
    const sender = new TraySender(vi.fn(), new TrayIcons(async () => new Uint8Array(icon_bytes)), async (args) => void sent.push(args));
    sender.update(composition("nothing", null), true);
    await flush();
    sender.update(composition("codex", "codex"), false);
    await flush();
    expect(sent).toEqual([
      { summary: "nothing", status: null, windowsIcon: null },
      { summary: "codex", status: status("codex") },
    ]);
  });

  it("sends a summary once, reports a refusal and does not retry it until the summary changes", async () => {
    shell = new FakeShell({
      set_tray_summary: (args) => {
        if (args.summary === "too long") throw "Tray summary is too long";
      },
    });
    const failed = vi.fn();
    const sender = new TraySender(failed, new TrayIcons(async () => new Uint8Array(icon_bytes)));
    sender.update(composition("too long", "codex"), false);
    sender.update(composition("too long", "codex"), false);
    await flush();
    expect(failed).toHaveBeenCalledTimes(1);
    sender.update(composition("too long", "codex"), false);
    sender.update(composition("fine", "codex"), false);
    await flush();
    expect(shell.calls.map((call) => call.args.summary)).toEqual(["too long", "fine"]);
    expect(failed).toHaveBeenCalledTimes(1);
  });
});

describe("tray icon pixels", () => {
  it.each([
    ["codex", 30, true],
    ["opencode", 36, true],
    ["zai", 30, false],
  ])("draws %s %i pixels large", (provider, size, smooth) => {
    expect(icon_source(provider)).toMatchObject({ size, smooth, monochrome: true });
  });

  it("has no image for an id outside the catalogue, and keeps that answer", async () => {
    const render = vi.fn(async () => new Uint8Array(icon_bytes));
    const icons = new TrayIcons(render);
    await expect(icons.pixels("nobody")).resolves.toBeNull();
    await expect(icons.pixels("nobody")).resolves.toBeNull();
    expect(render).not.toHaveBeenCalled();
  });

  it("draws a provider once, and again after a failed drawing", async () => {
    let attempts = 0;
    const icons = new TrayIcons(async () => {
      attempts += 1;
      if (attempts === 1) throw new Error("not decodable");
      return new Uint8Array(icon_bytes);
    });
    await expect(icons.pixels("codex")).resolves.toBeNull();
    await expect(icons.pixels("codex")).resolves.toHaveLength(icon_bytes);
    await icons.pixels("codex");
    expect(attempts).toBe(2);
  });

  it("paints drawn pixels white and keeps their alpha", () => {
    expect([...paint_white(new Uint8Array([10, 20, 30, 0, 10, 20, 30, 128]))]).toEqual([10, 20, 30, 0, 255, 255, 255, 128]);
  });

  it.each([
    [80, 80, 30, { x: 1, y: 1, width: 30, height: 30 }],
    [96, 48, 36, { x: -2, y: 7, width: 36, height: 18 }],
  ])("places a %i × %i image drawn %i large centred", (width, height, size, expected) => {
    expect(placement(width, height, size)).toEqual(expected);
  });
});
