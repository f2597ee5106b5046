// A message a page shows: one of the page's own texts by its path, or a text from outside the
// message table (a back-end rejection), shown through the native-text table.
import { checking_token, resume_connection } from "../commands/connection_change";
import type { Localizer, MessagePath, MessageValues } from "../i18n/localizer";
import { settings_not_saved } from "../settings/store";
import { reason_text } from "../text";

/** The paths of messages that take no values. */
export type TextPath = { [P in MessagePath]: MessageValues<P> extends [] ? P : never }[MessagePath];

export type Shown = { path: TextPath } | { native: string };

export const profile_failed = "This local profile could not be connected.";
export const profile_duplicate = "This local profile is already connected.";

// The page's own texts that reach a page as rejections of its own helpers.
const own_texts = new Map<string, TextPath>([
  [settings_not_saved, "panel.messages.settingsNotSaved"],
  [checking_token, "connections.token.checking"],
  [resume_connection, "connections.resumeConnection"],
  [profile_failed, "connections.profiles.failed"],
  [profile_duplicate, "connections.profiles.duplicate"],
]);

export function own(path: TextPath): Shown {
  return { path };
}

/** A text as shown: the page's own message when it is one, else through the native-text table. */
export function from_text(text: string): Shown {
  const path = own_texts.get(text);
  return path === undefined ? { native: text } : { path };
}

/** A rejection as shown: its text (a text, an Error's or an object's message), else `fallback`. */
export function from_rejection(reason: unknown, fallback: TextPath): Shown {
  const text = reason_text(reason);
  return text === undefined || text === "" ? { path: fallback } : from_text(text);
}

/** A rejection that is the failed store, or else the given failure. */
export function store_or(reason: unknown, failure: TextPath): Shown {
  return reason === settings_not_saved ? own("panel.messages.settingsNotSaved") : own(failure);
}

export function shown_text(shown: Shown | undefined, loc: Localizer): string {
  if (shown === undefined) return "";
  return "path" in shown ? loc.t(shown.path) : loc.native_text(shown.native);
}
