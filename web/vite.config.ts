import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import type { Plugin } from "vite";

// The product identity has one source, product.json at the repository root; CMake reads it too.
const product = JSON.parse(readFileSync(fileURLToPath(new URL("../product.json", import.meta.url)), "utf8")) as {
  name: string;
  version: string;
};

// The build identifier: the commit the page is built from, as 12 lower-case hexadecimal digits
// (zeros outside a git checkout).
function buildId(): string {
  try {
    const commit = execFileSync("git", ["rev-parse", "HEAD"], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).trim();
    if (/^[0-9a-f]{40,64}$/.test(commit)) return commit.slice(0, 12);
  } catch {
    // No git, or not a checkout.
  }
  return "0".repeat(12);
}

// The entry script applies the stored theme and language before anything is drawn: it blocks
// rendering, so the first painted frame already has them.
const renderBlockingEntry: Plugin = {
  name: "render-blocking-entry",
  enforce: "post",
  transformIndexHtml(html) {
    return html.replace(/<script type="module" crossorigin src=/g, '<script type="module" crossorigin blocking="render" src=');
  },
};

export default defineConfig({
  plugins: [react(), renderBlockingEntry],
  define: {
    __PRODUCT_NAME__: JSON.stringify(product.name),
    __PRODUCT_VERSION__: JSON.stringify(product.version),
    __BUILD_ID__: JSON.stringify(buildId()),
  },
  build: {
    // The shell serves the page from a custom scheme under a content security policy without
    // 'unsafe-eval': no eval-based source maps, no inline scripts.
    sourcemap: false,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  test: {
    include: ["src/**/*.test.ts"],
    environment: "node",
  },
});
