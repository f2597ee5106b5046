import { describe, expect, it } from "vitest";
import { kilobytes, notice_chunks } from "./legal_logic";

describe("cutting the notices into chunks", () => {
  const lines = (count: number, width: number) => `${"x".repeat(width - 1)}\n`.repeat(count);

  it.each<[string, string, number[]]>([
    ["a line break closing every 100 characters", lines(4500, 100), [200_000, 200_000, 50_000]],
    ["breaks that do not fall on the limit end the chunk early", lines(3000, 150), [199_950, 199_950, 50_100]],
    ["no line break cuts at the limit", "y".repeat(450_000), [200_000, 200_000, 50_000]],
    ["a text shorter than a chunk stays whole", "short\ntext", [10]],
    ["an empty text has no chunk", "", []],
  ])("%s", (_, text, sizes) => {
    const chunks = notice_chunks(text);
    expect(chunks.map((chunk) => chunk.length)).toEqual(sizes);
    expect(chunks.join("")).toBe(text);
  });

  it("uses a line break only when it lies after the chunk's start", () => {
    // The break at index 0 is the chunk's start itself: the chunk is cut at the limit instead.
    expect(notice_chunks(`\n${"z".repeat(30)}`, 10).map((chunk) => chunk.length)).toEqual([10, 10, 10, 1]);
    expect(notice_chunks(`ab\ncdefghijkl`, 5)).toEqual(["ab\n", "cdefg", "hijkl"]);
  });

  it.each([
    [200_000, 200],
    [450_000, 450],
    [1, 1],
    [1001, 2],
    [0, 0],
  ])("writes %i characters as %i KB", (characters, expected) => {
    expect(kilobytes(characters)).toBe(expected);
  });
});
