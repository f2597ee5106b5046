import { afterEach, describe, expect, it } from "vitest";
import { live_card } from "../../test_support/cards";
import { FakeShell } from "../../test_support/fake_shell";
import { export_usage, open_preferences_text, save_support_file, unreadable_answer } from "./save_files";

const now = Date.UTC(2026, 11, 19, 23, 59);

describe("saving the files", () => {
  let shell: FakeShell | undefined;
  afterEach(() => {
    shell?.remove();
    shell = undefined;
  });

  it("hands the built text to the back end and returns whether it was saved", async () => {
    shell = new FakeShell({ save_usage_export: () => false, save_support_export: () => true });
    const card = live_card("codex", [], now);
    expect(await export_usage([card], false, "json", { now })).toBe(false);
    expect(await save_support_file("diagnostics", "{}")).toBe(true);
    const [usage, support] = shell.calls;
    expect(usage.cmd).toBe("save_usage_export");
    expect(usage.args.format).toBe("json");
    expect(JSON.parse(String(usage.args.content)).exportedAt).toBe("2026-12-19T23:59:00.000Z");
    expect(support).toEqual({ cmd: "save_support_export", args: { kind: "diagnostics", content: "{}" } });
  });

  it.each([
    ["a rejection", () => Promise.reject("The support export exceeds 64 KiB."), "The support export exceeds 64 KiB."],
    ["an answer that is not a boolean", () => "yes", unreadable_answer],
  ])("fails on %s", async (_, handler, reason) => {
    shell = new FakeShell({ save_support_export: handler });
    await expect(save_support_file("preferences", "{}")).rejects.toBe(reason);
  });

  it("offers downloads outside the shell, named by kind and UTC date", async () => {
    const offered: string[][] = [];
    const download = (name: string, type: string, content: string) => void offered.push([name, type, content.slice(0, 1)]);
    expect(await export_usage([], true, "csv", { download, now })).toBeUndefined();
    expect(await export_usage([], false, "json", { download, now })).toBeUndefined();
    expect(await save_support_file("preferences", "{}", { download, now })).toBe(true);
    expect(offered).toEqual([
      ["Tallyvane-demo-2026-12-19.csv", "text/csv;charset=utf-8", "\ufeff"],
      ["Tallyvane-usage-2026-12-19.json", "application/json", "{"],
      ["Tallyvane-preferences-2026-12-19.json", "application/json", "{"],
    ]);
  });

  it.each([
    ["the file's text", "{}", "{}"],
    ["null for a cancelled dialog", null, null],
  ])("reads an imported file: %s", async (_, answer, text) => {
    shell = new FakeShell({ open_preferences_import: () => answer });
    expect(await open_preferences_text()).toBe(text);
  });

  it("refuses an import answer that is neither text nor null", async () => {
    shell = new FakeShell({ open_preferences_import: () => 42 });
    await expect(open_preferences_text()).rejects.toBe(unreadable_answer);
  });
});
