// The tray icon of the provider shown: a 32 × 32 RGBA image, rows from the top, painted white
// (the tray's icons are monochrome), computed once per provider for the life of the page.
import claude_logo from "../assets/tray/claude.png";
import codex_logo from "../assets/tray/codex.png";
import cursor_logo from "../assets/tray/cursor.png";
import opencode_logo from "../assets/tray/opencode.png";
import { findCatalogEntry } from "../catalog";
import { catalogue_mark } from "../ui/marks";

export const icon_side = 32;
export const icon_bytes = icon_side * icon_side * 4;

export interface IconSource {
  url: string;
  /** The longer side of the drawn image, in pixels. */
  size: number;
  /** High-quality smoothing when scaling. */
  smooth: boolean;
  /** Every drawn pixel is painted white. */
  monochrome: boolean;
}

const tray_logos: Record<string, { url: string; size: number }> = {
  claude: { url: claude_logo, size: 30 },
  codex: { url: codex_logo, size: 30 },
  cursor: { url: cursor_logo, size: 30 },
  opencode: { url: opencode_logo, size: 36 },
};

/** The image a provider's tray icon is drawn from, or undefined when it has none. */
export function icon_source(provider: string): IconSource | undefined {
  const logo = tray_logos[provider];
  if (logo !== undefined) return { ...logo, smooth: true, monochrome: true };
  if (findCatalogEntry(provider) === undefined) return undefined;
  const mark = catalogue_mark(provider);
  return { url: mark.url, size: 30, smooth: false, monochrome: mark.monochrome };
}

/** Paints every drawn pixel (alpha above 0) white, keeping its alpha. */
export function paint_white(pixels: Uint8Array): Uint8Array {
  for (let at = 0; at + 3 < pixels.length; at += 4) {
    if (pixels[at + 3] === 0) continue;
    pixels[at] = 255;
    pixels[at + 1] = 255;
    pixels[at + 2] = 255;
  }
  return pixels;
}

/** Where the image lands on the canvas: scaled so its longer side is `size`, centred. */
export function placement(width: number, height: number, size: number): { x: number; y: number; width: number; height: number } {
  const scale = size / Math.max(width, height);
  const drawn = { width: width * scale, height: height * scale };
  return { x: (icon_side - drawn.width) / 2, y: (icon_side - drawn.height) / 2, ...drawn };
}

/** Draws a source onto a transparent 32 × 32 canvas and reads its bytes; throws when the image
 * cannot be decoded or there is no drawing surface. */
export type IconRenderer = (source: IconSource) => Promise<Uint8Array>;

export const canvas_renderer: IconRenderer = async (source) => {
  const image = new Image();
  image.src = source.url;
  await image.decode();
  // An SVG without a size of its own reports none: our marks are square.
  const width = image.naturalWidth > 0 ? image.naturalWidth : source.size;
  const height = image.naturalHeight > 0 ? image.naturalHeight : source.size;
  const canvas = document.createElement("canvas");
  canvas.width = icon_side;
  canvas.height = icon_side;
  const context = canvas.getContext("2d");
  if (context === null) throw new Error("no drawing surface");
  context.imageSmoothingEnabled = true;
  context.imageSmoothingQuality = source.smooth ? "high" : "low";
  const at = placement(width, height, source.size);
  context.drawImage(image, at.x, at.y, at.width, at.height);
  const pixels = new Uint8Array(context.getImageData(0, 0, icon_side, icon_side).data);
  if (pixels.length !== icon_bytes) throw new Error("unexpected image size");
  return source.monochrome ? paint_white(pixels) : pixels;
};

/** The icon bytes per provider id. A provider without an image stays null; a failed drawing is
 * forgotten, so the next call tries again. */
export class TrayIcons {
  private readonly cache = new Map<string, Promise<Uint8Array | null>>();

  constructor(private readonly render: IconRenderer = canvas_renderer) {}

  pixels(provider: string): Promise<Uint8Array | null> {
    let pending = this.cache.get(provider);
    if (pending === undefined) {
      const source = icon_source(provider);
      pending =
        source === undefined
          ? Promise.resolve(null)
          : this.render(source).catch(() => {
              this.cache.delete(provider);
              return null;
            });
      this.cache.set(provider, pending);
    }
    return pending;
  }
}
