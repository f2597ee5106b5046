// Where a line may not break in the page's texts, in every language: between a number and the word
// after it (its unit: "30 days", "2 Std.", "3d 3h"), and anywhere inside a duration.

const no_break_space = "\u00a0";

// A blank after a piece that ends in a number (a digit, then only letters, digits, a percent sign
// or direction marks up to the blank), before a letter or a digit.
const after_number = /(?<=\p{Nd}[\p{L}\p{M}\p{N}%\u066a\u2030\u200e\u200f\u061c\u2066-\u2069]*) (?=[\u200e\u200f\u061c\u2066-\u2069]*[\p{L}\p{N}])/gu;

/** The text with a no-break space between every number and the word after it. */
export function bind_units(text: string): string {
  return text.replace(after_number, no_break_space);
}

/** The text with no place to break at its blanks (a duration such as "2 Std. 17 Min."). */
export function unbreakable(text: string): string {
  return text.replace(/ /g, no_break_space);
}
