import { afterEach, describe, expect, it } from "vitest";
import { call_command } from "../../commands/bridge_client";
import { FakeShell, type Handler } from "../../test_support/fake_shell";
import { DesktopSetting, pinned_commands, startup_commands } from "./desktop_setting";
import { PanelShortcutController } from "./panel_shortcut";

let shell: FakeShell | undefined;
afterEach(() => shell?.remove());

const in_shell = { in_shell: () => true, call: call_command };
const refuse = (text: unknown): Handler => () => {
  throw text;
};

describe("the desktop settings", () => {
  function start(handlers: Record<string, Handler>) {
    shell = new FakeShell(handlers);
    return new DesktopSetting(startup_commands, in_shell);
  }

  it.each([
    ["switched on", false, true, "on"],
    ["switched off", true, false, "off"],
    ["not confirmed", false, false, "unconfirmed"],
  ] as const)("reports a change %s", async (_name, shown_before, reply, message) => {
    const setting = start({ startup_enabled: () => shown_before, set_startup_enabled: () => reply });
    await setting.read();
    await setting.toggle();
    expect(shell?.calls.at(-1)).toEqual({ cmd: "set_startup_enabled", args: { enabled: !shown_before } });
    expect(setting.view()).toEqual({ value: reply, busy: false, message });
  });

  it.each([
    ["the system state", () => true, true],
    ["an undetermined state", refuse("The system login setting could not be read."), undefined],
  ] as const)("after a failed change reads back %s", async (_name, reread, value) => {
    let reads = 0;
    const setting = start({
      startup_enabled: (args, fake) => (reads++ === 0 ? false : (reread as Handler)(args, fake)),
      set_startup_enabled: refuse("The system login setting could not be changed. Check your system permissions."),
    });
    await setting.read();
    await setting.toggle();
    expect(setting.view()).toEqual({ value, busy: false, message: "failed" });
    expect(shell?.names()).toEqual(["startup_enabled", "set_startup_enabled", "startup_enabled"]);
  });

  it("stays undetermined after a failed or unreadable read, and checks again on request", async () => {
    let answer: unknown = "yes";
    const setting = start({ startup_enabled: () => answer });
    await setting.read();
    expect(setting.view()).toEqual({ value: undefined, busy: false, message: "unavailable" });
    // Nothing to toggle while undetermined.
    await setting.toggle();
    expect(shell?.names()).toEqual(["startup_enabled"]);
    answer = true;
    await setting.read();
    expect(setting.view()).toEqual({ value: true, busy: false, message: "" });
  });

  it("keeps the panel flag without a message of its own and is busy while a call runs", async () => {
    let release: (value: boolean) => void = () => {};
    shell = new FakeShell({
      panel_pinned: () => false,
      set_panel_pinned: () => new Promise<boolean>((resolve) => (release = resolve)),
    });
    const setting = new DesktopSetting(pinned_commands, in_shell);
    await setting.read();
    const toggled = setting.toggle();
    expect(setting.view().busy).toBe(true);
    // A second press while the first runs sends nothing.
    await setting.toggle();
    await shell.next_call("set_panel_pinned");
    release(true);
    await toggled;
    expect(setting.view()).toEqual({ value: true, busy: false, message: "" });
    expect(shell.calls.filter((call) => call.cmd === "set_panel_pinned")).toEqual([{ cmd: "set_panel_pinned", args: { pinned: true } }]);
  });

  it("sends nothing outside the shell", async () => {
    shell = new FakeShell({ startup_enabled: () => true });
    const setting = new DesktopSetting(startup_commands, { in_shell: () => false, call: call_command });
    await setting.read();
    expect(shell.calls).toEqual([]);
    expect(setting.view().value).toBeUndefined();
  });
});

describe("the panel shortcut", () => {
  const stored: (string | undefined)[] = [];
  const store = (ok: boolean) => (value: string | undefined) => {
    stored.push(value);
    return ok;
  };
  afterEach(() => {
    stored.length = 0;
  });

  it("registers the saved shortcut again once at start, busy until the reply", async () => {
    shell = new FakeShell({ set_panel_shortcut: (args) => args.shortcut });
    const controller = new PanelShortcutController("CommandOrControl+Alt+K", in_shell);
    expect(controller.view()).toEqual({ active: null, busy: true, error: null });
    await controller.start();
    await controller.start();
    expect(shell.calls).toEqual([{ cmd: "set_panel_shortcut", args: { shortcut: "CommandOrControl+Alt+K" } }]);
    expect(controller.view()).toEqual({ active: "CommandOrControl+Alt+K", busy: false, error: null });
    expect(stored).toEqual([]);
  });

  it.each([
    ["nothing stored", undefined, true],
    ["outside the shell", "CommandOrControl+Alt+K", false],
  ])("sends nothing at start with %s", async (_name, saved, inside) => {
    shell = new FakeShell({ set_panel_shortcut: (args) => args.shortcut });
    const controller = new PanelShortcutController(saved, { in_shell: () => inside, call: call_command });
    expect(controller.view().busy).toBe(false);
    await controller.start();
    expect(shell.calls).toEqual([]);
  });

  it.each([
    ["stores the new shortcut", (args: Record<string, unknown>) => args.shortcut, "CommandOrControl+Shift+P", true, "CommandOrControl+Shift+P", ["CommandOrControl+Shift+P"], null],
    ["stores a removal as none", () => null, null, true, null, [undefined], null],
    ["keeps a change it could not store for this session", (args: Record<string, unknown>) => args.shortcut, "CommandOrControl+Shift+P", false, "CommandOrControl+Shift+P", ["CommandOrControl+Shift+P"], { path: "settings.shortcut.notSaved" }],
    ["shows the back end's reason and keeps the old one", refuse("This shortcut could not be registered. Choose another combination."), "CommandOrControl+Shift+P", true, "CommandOrControl+Alt+K", [], { reason: "This shortcut could not be registered. Choose another combination." }],
    ["shows its own text for a rejection without one", refuse({ code: 3 }), "CommandOrControl+Shift+P", true, "CommandOrControl+Alt+K", [], { path: "settings.shortcut.failed" }],
    ["treats an unreadable reply as a failure", () => 42, "CommandOrControl+Shift+P", true, "CommandOrControl+Alt+K", [], { path: "settings.shortcut.failed" }],
  ] as const)("%s", async (_name, answer, shortcut, saved, active, stores, error) => {
    let first = true;
    shell = new FakeShell({
      set_panel_shortcut: (args, fake) => {
        if (first) {
          first = false;
          return args.shortcut;
        }
        return (answer as Handler)(args, fake);
      },
    });
    const controller = new PanelShortcutController("CommandOrControl+Alt+K", in_shell);
    await controller.start();
    await controller.apply(shortcut, store(saved));
    expect(shell.calls.at(-1)).toEqual({ cmd: "set_panel_shortcut", args: { shortcut } });
    expect(controller.view()).toEqual({ active, busy: false, error });
    expect(stored).toEqual(stores);
  });
});
