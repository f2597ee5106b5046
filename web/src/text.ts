// Text checks shared by the settings record and the readers of stored and received values.
// Lengths are UTF-16 code units (String.length), as every limit of the page is.

const control_character = /[\u0000-\u001f\u007f]/;

export function has_control_character(text: string): boolean {
  return control_character.test(text);
}

export function is_blank(text: string): boolean {
  return text.trim() === "";
}

/** A text that is not blank, at most `max` code units long and, when asked, free of control characters. */
export function is_label(value: unknown, max: number, { allow_control = false } = {}): value is string {
  return (
    typeof value === "string" &&
    !is_blank(value) &&
    value.length <= max &&
    (allow_control || !has_control_character(value))
  );
}

export function is_object(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function is_finite_number(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

/** The message of a thrown value or rejection: the text itself, an Error's message, else undefined. */
export function reason_text(reason: unknown): string | undefined {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  if (is_object(reason) && typeof reason.message === "string") return reason.message;
  return undefined;
}
