// Handing finished file texts to the back end, which asks where to save them; outside the shell
// the same texts are offered as browser downloads, and a preferences file is picked with a file
// input.
import { call_command, inside_shell } from "../../commands/bridge_client";
import type { ProviderCard } from "../../scheduler/readings";
import { max_preferences_bytes } from "./preferences_file";
import { usage_export_text, type ExportFormat } from "./usage_export";

export type SupportKind = "preferences" | "diagnostics";

export const unreadable_answer = "The desktop shell gave an answer the page cannot read.";
export const file_too_large = "The preferences file is larger than 64 KiB.";

const download_lifetime_ms = 60_000;

/** Year-month-day of the moment in UTC. */
export function utc_date(now: number): string {
  return new Date(now).toISOString().slice(0, 10);
}

function boolean_answer(answer: unknown): boolean {
  if (typeof answer !== "boolean") throw unreadable_answer;
  return answer;
}

/** Offers a text as a browser download; its object address is released a minute later. */
export function offer_download(name: string, type: string, content: string): void {
  const url = URL.createObjectURL(new Blob([content], { type }));
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.rel = "noopener";
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), download_lifetime_ms);
}

export interface SaveDeps {
  in_shell?: boolean;
  call?: typeof call_command;
  download?: typeof offer_download;
  now?: number;
}

/** Builds the usage export and saves it: inside the shell whether it was saved (false when the
 * user cancelled); outside it the download is offered and nothing is returned. */
export async function export_usage(
  cards: readonly ProviderCard[],
  demo: boolean,
  format: ExportFormat,
  deps: SaveDeps = {},
): Promise<boolean | undefined> {
  const now = deps.now ?? Date.now();
  const content = usage_export_text(cards, demo, format, now);
  if (deps.in_shell ?? inside_shell()) {
    return boolean_answer(await (deps.call ?? call_command)("save_usage_export", { format, content }));
  }
  const name = `Tallyvane-${demo ? "demo" : "usage"}-${utc_date(now)}.${format}`;
  (deps.download ?? offer_download)(name, format === "csv" ? "text/csv;charset=utf-8" : "application/json", content);
  return undefined;
}

/** Saves a preferences or diagnostics file; true when saved, false when the user cancelled. */
export async function save_support_file(kind: SupportKind, content: string, deps: SaveDeps = {}): Promise<boolean> {
  if (deps.in_shell ?? inside_shell()) {
    return boolean_answer(await (deps.call ?? call_command)("save_support_export", { kind, content }));
  }
  (deps.download ?? offer_download)(`Tallyvane-${kind}-${utc_date(deps.now ?? Date.now())}.json`, "application/json", content);
  return true;
}

/** Lets the user pick a file with a hidden file input; null when the choice was cancelled. */
export function pick_file_text(): Promise<string | null> {
  return new Promise((resolve, reject) => {
    const input = document.createElement("input");
    input.type = "file";
    input.accept = ".json,application/json";
    input.hidden = true;
    const done = () => input.remove();
    input.addEventListener("cancel", () => {
      done();
      resolve(null);
    });
    input.addEventListener("change", () => {
      done();
      const file = input.files?.[0];
      if (file === undefined) return resolve(null);
      if (file.size > max_preferences_bytes) return reject(file_too_large);
      file.text().then(resolve, reject);
    });
    document.body.append(input);
    input.click();
  });
}

/** The text of the preferences file the user picks, or null when they cancelled. */
export async function open_preferences_text(deps: Omit<SaveDeps, "download"> & { pick?: typeof pick_file_text } = {}): Promise<string | null> {
  if (deps.in_shell ?? inside_shell()) {
    const answer = await (deps.call ?? call_command)("open_preferences_import");
    if (answer === null || typeof answer === "string") return answer;
    throw unreadable_answer;
  }
  return (deps.pick ?? pick_file_text)();
}
