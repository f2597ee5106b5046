// The product mark and the provider marks. Core providers have a mark for each theme (the style
// sheet shows the one that fits); catalogue providers have one monochrome mark each, drawn as a
// mask over the current text colour so that it follows the theme.
import claude_dark from "../assets/marks/claude-dark.svg";
import claude_light from "../assets/marks/claude-light.svg";
import codex_dark from "../assets/marks/codex-dark.svg";
import codex_light from "../assets/marks/codex-light.svg";
import cursor_dark from "../assets/marks/cursor-dark.svg";
import cursor_light from "../assets/marks/cursor-light.svg";
import type { CoreProvider } from "../settings/record";

/** The product mark, drawn in the current text colour. */
export function AppMark({ size = 34 }: { size?: number }) {
  return <span className="app-mark" aria-hidden="true" style={{ width: size, height: size }} />;
}

const core_marks: Record<CoreProvider, { light: string; dark: string }> = {
  claude: { light: claude_light, dark: claude_dark },
  codex: { light: codex_light, dark: codex_dark },
  cursor: { light: cursor_light, dark: cursor_dark },
};

export function ProviderBrand({ id, size = 26 }: { id: CoreProvider; size?: number }) {
  return (
    <>
      {(["light", "dark"] as const).map((variant) => (
        <img
          key={variant}
          className="provider-brand"
          data-provider={id}
          data-variant={variant}
          src={core_marks[id][variant]}
          width={size}
          height={size}
          alt=""
          draggable={false}
        />
      ))}
    </>
  );
}

function fnv1a(text: string): number {
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i += 1) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return hash;
}

/** A provider's own mark: a mirrored 5 × 5 pattern of rounded cells drawn from its id. */
export function generated_mark(id: string): string {
  let pattern = fnv1a(id) & 0x7fff;
  // Too sparse a pattern reads as noise: add the middle column.
  const count = [...pattern.toString(2)].filter((bit) => bit === "1").length;
  if (count < 5) pattern |= 0b100_100_100_100_100;
  const cells: string[] = [];
  for (let row = 0; row < 5; row += 1) {
    for (let column = 0; column < 3; column += 1) {
      if ((pattern & (1 << (row * 3 + column))) === 0) continue;
      for (const x of new Set([column, 4 - column])) {
        cells.push(`<rect x="${2 + x * 6}" y="${2 + row * 6}" width="5" height="5" rx="1.4"/>`);
      }
    }
  }
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32" fill="#000">${cells.join("")}</svg>`;
  return `data:image/svg+xml,${encodeURIComponent(svg)}`;
}

interface CatalogueMark {
  url: string;
  monochrome: boolean;
}

const catalogue_marks = new Map<string, CatalogueMark>();

export function catalogue_mark(id: string): CatalogueMark {
  let mark = catalogue_marks.get(id);
  if (mark === undefined) {
    mark = { url: generated_mark(id), monochrome: true };
    catalogue_marks.set(id, mark);
  }
  return mark;
}

export function AdditionalLogo({ id, size = 22 }: { id: string; size?: number }) {
  const mark = catalogue_mark(id);
  if (!mark.monochrome) {
    return <img className="additional-logo" src={mark.url} width={size} height={size} alt="" draggable={false} />;
  }
  return (
    <span
      className="additional-logo additional-logo-mask"
      aria-hidden="true"
      style={{ width: size, height: size, maskImage: `url("${mark.url}")`, WebkitMaskImage: `url("${mark.url}")` }}
    />
  );
}
