import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The product identity has one source, product.json at the repository root; CMake reads it too.
const product = JSON.parse(readFileSync(fileURLToPath(new URL("../product.json", import.meta.url)), "utf8")) as {
  name: string;
  version: string;
};

export default defineConfig({
  plugins: [react()],
  define: {
    __PRODUCT_NAME__: JSON.stringify(product.name),
    __PRODUCT_VERSION__: JSON.stringify(product.version),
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
