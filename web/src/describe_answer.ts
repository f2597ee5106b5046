// Shows a command's answer or rejection as readable text.
export function describeAnswer(value: unknown): string {
  if (typeof value === "string") return value;
  if (value === undefined) return "(no answer)";
  return JSON.stringify(value, null, 2);
}
