import { describe, expect, it } from "vitest";
import { fill_template, select_cases, TemplateError, value_names } from "./template";

const values = (entries: Record<string, string>) => new Map(Object.entries(entries));

describe("message templates", () => {
  it("names the values in order of first use, inside selects too", () => {
    expect(value_names("{b} and {a} and {b}")).toEqual(["b", "a"]);
    expect(value_names("{x, select, yes {{y}!} other {}}{z}")).toEqual(["x", "y", "z"]);
    expect(select_cases("{x, select, yes {a} none {} other {b}}")).toEqual(new Map([["x", new Set(["yes", "none", "other"])]]));
  });

  it.each([
    ["a value", "{n} days", { n: "3" }, "3 days"],
    ["a missing value as empty", "[{n}]", {}, "[]"],
    ["a matching case", "{m, select, used {used} other {left}}", { m: "used" }, "used"],
    ["other for anything else", "{m, select, used {used} other {left}}", { m: "x" }, "left"],
    ["none for an empty value", "{m, select, none {—} other {{m}}}", { m: "" }, "—"],
    ["other when there is no none case", "a{m, select, x {x} other {.}}b", { m: "" }, "a.b"],
    ["nested selects", "{a, select, yes {{b, select, yes {both} other {a}}} other {none}}", { a: "yes", b: "yes" }, "both"],
  ])("fills %s", (_what, text, given, expected) => {
    expect(fill_template(text, values(given))).toBe(expected);
  });

  it.each(["{", "}", "{ }", "{a b}", "{a, choose, x {y}}", "{a, select, x {y}}", "{a, select, other {x}", "{a, select, x {1} x {2} other {3}}"])(
    "refuses %j",
    (text) => {
      expect(() => value_names(text)).toThrow(TemplateError);
    },
  );
});
