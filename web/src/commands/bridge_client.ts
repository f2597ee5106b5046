// The page's layer over the shell's command bridge (bridge.ts): plain calls, the deadline of the
// three usage lookups with its call log, and the one error shape of a failed lookup.
import { insideShell, invoke } from "../bridge";
import { findCatalogEntry } from "../catalog";
import { is_core_provider } from "../settings/record";
import { is_finite_number, is_object } from "../text";

export { Channel } from "../bridge";

/** Calls a native command; the shell's promise is returned unchanged (no deadline, log or mapping). */
export function call_command(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return invoke(name, args);
}

/** True when the page runs inside the desktop shell; outside it the page is a preview. */
export function inside_shell(): boolean {
  return insideShell();
}

export const lookup_timeout = "The usage lookup took too long. Try refreshing again.";
export const lookup_failed = "Usage limits could not be read.";

export type LookupCommand = "refresh_provider" | "refresh_additional_provider" | "read_usage_history";
export type ErrorCode = "rate_limited" | "sign_in_required" | "unavailable";

export function lookup_deadline_ms(name: string): number {
  if (name === "read_usage_history") return 90_000;
  return name.includes("additional") ? 120_000 : 75_000;
}

export interface LookupLogEntry {
  command: string;
  provider: string;
  startedAt: number;
  durationMs: number | null;
  outcome: "pending" | "success" | "timeout" | ErrorCode;
}

const log_size = 20;
let log: LookupLogEntry[] = [];

/** Copies of the call log's entries, oldest first. */
export function lookup_log(): LookupLogEntry[] {
  return log.map((entry) => ({ ...entry }));
}

export function clear_lookup_log(): void {
  log = [];
}

function logged_provider(args: Record<string, unknown>): string {
  const id = args.providerId;
  return is_core_provider(id) || (typeof id === "string" && findCatalogEntry(id) !== undefined) ? id : "unknown";
}

function failure_outcome(rejection: unknown): LookupLogEntry["outcome"] {
  if (rejection === lookup_timeout) return "timeout";
  if (is_object(rejection) && (rejection.code === "rate_limited" || rejection.code === "sign_in_required")) {
    return rejection.code;
  }
  return "unavailable";
}

/** One of the usage lookups, rejected with the timeout text when its deadline passes first. The
 * native call is not cancelled; its late answer is dropped. Every call is logged. */
export function call_with_deadline(name: LookupCommand, args: Record<string, unknown>): Promise<unknown> {
  const entry: LookupLogEntry = {
    command: name,
    provider: logged_provider(args),
    startedAt: Date.now(),
    durationMs: null,
    outcome: "pending",
  };
  log.push(entry);
  if (log.length > log_size) log = log.slice(-log_size);
  const started = performance.now();
  const finish = (outcome: LookupLogEntry["outcome"]) => {
    entry.outcome = outcome;
    entry.durationMs = Math.max(0, Math.round(performance.now() - started));
  };

  let timer: ReturnType<typeof setTimeout> | undefined;
  const deadline = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(lookup_timeout), lookup_deadline_ms(name));
  });
  return Promise.race([call_command(name, args), deadline]).then(
    (value) => {
      clearTimeout(timer);
      finish("success");
      return value;
    },
    (rejection: unknown) => {
      clearTimeout(timer);
      finish(failure_outcome(rejection));
      throw rejection;
    },
  );
}

export interface ProviderError {
  code: ErrorCode;
  message: string;
  retryAt?: number;
  lastSnapshot?: Record<string, unknown>;
}

function code_of_text(text: string): ErrorCode {
  if (/limiting requests|rate[\s\S]limit/i.test(text)) return "rate_limited";
  if (/sign[\s\S]in|subscription|API[\s\S]key/i.test(text)) return "sign_in_required";
  return "unavailable";
}

/** Any rejection of a lookup as the one error shape the views read. */
export function normalize_provider_error(rejection: unknown): ProviderError {
  if (is_object(rejection) && typeof rejection.message === "string") {
    const code = rejection.code === "rate_limited" || rejection.code === "sign_in_required" ? rejection.code : "unavailable";
    const error: ProviderError = { code, message: rejection.message };
    if (is_finite_number(rejection.retryAt)) error.retryAt = rejection.retryAt;
    const snapshot = rejection.lastSnapshot;
    if (is_object(snapshot) && Array.isArray(snapshot.metrics)) error.lastSnapshot = snapshot;
    return error;
  }
  const message = typeof rejection === "string" ? rejection : lookup_failed;
  return { code: code_of_text(message), message };
}
