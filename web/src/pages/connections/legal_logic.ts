// The notices text is long (hundreds of kilobytes): the viewer shows it in chunks of at most
// 200,000 characters, each ending at a line break where one lies inside it.
export const notice_chunk_size = 200_000;

/** The text cut into chunks; a chunk that does not reach the end ends just after the last line
 * break at or before its last allowed character, when that break lies after the chunk's start. */
export function notice_chunks(text: string, size: number = notice_chunk_size): string[] {
  const chunks: string[] = [];
  let start = 0;
  while (start < text.length) {
    let end = Math.min(start + size, text.length);
    if (end < text.length) {
      const line_break = text.lastIndexOf("\n", end - 1);
      if (line_break > start) end = line_break + 1;
    }
    chunks.push(text.slice(start, end));
    start = end;
  }
  return chunks;
}

/** A character count as whole kilobytes, rounded up. */
export function kilobytes(characters: number): number {
  return Math.ceil(characters / 1000);
}
