import { describe, expect, it } from "vitest";
import { bind_units, unbreakable } from "./line_breaks";

const nbsp = "\u00a0";

describe("line breaks around numbers", () => {
  it.each([
    ["a number and its unit", "Resets in 30 days", `Resets in 30${nbsp}days`],
    ["the parts of a duration", "Renova em 3d 3h", `Renova em 3d${nbsp}3h`],
    ["a percentage and the word after it", "18% left", `18%${nbsp}left`],
    ["a number in an isolate", "\u206660%\u2069 متبقية", `\u206660%\u2069${nbsp}متبقية`],
    ["a number ending at a comma", "30 days, 3h", `30${nbsp}days, 3h`],
    ["a number before a sign", "gpt-5 · 12 tokens", `gpt-5 · 12${nbsp}tokens`],
    ["no number", "Try again later", "Try again later"],
  ])("%s", (_what, text, bound) => {
    expect(bind_units(text)).toBe(bound);
  });

  it("keeps a whole duration on one line", () => {
    expect(unbreakable("2 Std. 17 Min.")).toBe(`2${nbsp}Std.${nbsp}17${nbsp}Min.`);
  });
});
