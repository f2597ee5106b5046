// Texts that keep their own direction inside right-to-left ones. A quantity (a number with its sign,
// percent sign, currency or unit, written without Arabic letters) reads left to right as one
// piece; any other value put into a message, and an English text the language has no translation
// for, takes the direction of its first strong letter. Both are wrapped in Unicode isolates, so
// they neither take the page's direction nor turn the text around them.

const lri = "\u2066"; // left-to-right isolate
const fsi = "\u2068"; // first-strong isolate
const pdi = "\u2069"; // pop directional isolate

/** Signs written before a number that belong to it ("<0.1", "~US$ 0.80"). */
export const leading_signs = "<>~\u2248\u00b1+\u2212";
/** Signs written after a number that belong to it ("18%"). */
export const trailing_signs = "%\u066a\u2030";

const right_to_left_letter = /[\p{Script=Arabic}\p{Script=Hebrew}]/u;
const digit = /\p{Nd}/u;
// The marks number formats add for right-to-left text; inside a left-to-right isolate they would
// only turn its pieces around.
const right_to_left_marks = /[\u200f\u061c]/gu;

/** The text inside one isolate that wraps it whole, or undefined. */
function isolated_content(text: string): string | undefined {
  if (text.length < 2 || ![lri, fsi].includes(text[0]) || !text.endsWith(pdi)) return undefined;
  let depth = 0;
  for (let index = 0; index < text.length; index += 1) {
    const char = text[index];
    if (char === lri || char === fsi || char === "\u2067") depth += 1;
    else if (char === pdi) depth -= 1;
    if (depth === 0 && index < text.length - 1) return undefined;
  }
  return text.slice(1, -1);
}

/** A number written without right-to-left letters, such as "<0.1", "US$ 0.80" or "1,250". */
function is_quantity(text: string): boolean {
  return digit.test(text) && !right_to_left_letter.test(text);
}

/** A quantity as one left-to-right piece; any other text as it is. */
export function isolate_quantity(text: string): string {
  if (isolated_content(text) !== undefined || !is_quantity(text)) return text;
  return lri + text.replace(right_to_left_marks, "") + pdi;
}

/** A text in its own first-strong isolate (nothing for an empty one). */
function isolate_text(text: string): string {
  if (text === "" || isolated_content(text) !== undefined) return text;
  return fsi + text + pdi;
}

/**
 * A value put into a right-to-left message, with the signs the message writes around it
 * (`before` and `after`, each empty or one sign): a quantity with its signs as one left-to-right
 * piece, any other value in a first-strong isolate with the signs outside it.
 */
export function isolate_value(value: string, before = "", after = ""): string {
  const inner = isolated_content(value) ?? value;
  if (is_quantity(inner)) return lri + (before + inner + after).replace(right_to_left_marks, "") + pdi;
  return before + isolate_text(value) + after;
}
