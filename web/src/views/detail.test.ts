import { describe, expect, it } from "vitest";
import { account_option_label } from "./detail";

describe("account picker labels", () => {
  it.each([
    [undefined, "Default profile"],
    ["Default profile", "Default profile"],
    ["Account token", "Account access token"],
    ["Work", "Work"],
  ])("%s reads %s", (label, expected) => {
    expect(account_option_label({ accountLabel: label })).toBe(expected);
  });
});
