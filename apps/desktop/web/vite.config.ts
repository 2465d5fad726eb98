/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';

// Every screen's text is Geist Sans in these weights: the page asks for their
// files with its script and stylesheet instead of after its first layout, so
// the first frame is laid out once, in its own typeface.
const FIRST_FONTS = /^assets\/geist-sans-latin-(400|500|600)-normal-[\w-]+\.woff2$/;

function preloadFirstFonts(): Plugin {
  return {
    name: 'quillmere-preload-first-fonts',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, context) {
        const files = Object.keys(context.bundle ?? {}).filter((name) => FIRST_FONTS.test(name)).sort();
        return files.map((file) => ({
          tag: 'link',
          attrs: { rel: 'preload', href: `/${file}`, as: 'font', type: 'font/woff2', crossorigin: '' },
          injectTo: 'head' as const,
        }));
      },
    },
  };
}

// The build becomes the table of files embedded in the program: the entry
// script with the home page, one script file per later screen (fetched after
// the first paint), one stylesheet and the font files (the first screen's
// preloaded by the page), each named with a
// content hash, and nothing inlined as data that the security policy would
// refuse.
export default defineConfig({
  plugins: [react(), preloadFirstFonts()],
  base: '/',
  publicDir: false,
  server: { port: 1420, strictPort: true, host: 'localhost' },
  build: {
    outDir: process.env.QM_WEB_OUT_DIR ?? 'dist',
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    sourcemap: false,
    modulePreload: false,
    reportCompressedSize: false,
    chunkSizeWarningLimit: 2000,
    rollupOptions: {
      output: {
        assetFileNames: (asset) =>
          asset.names.some((n) => n.endsWith('.css')) ? 'assets/index-[hash][extname]' : 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'happy-dom',
    // The speed measurements run only when asked for (bench/web_bench.cpp).
    include: process.env.QM_WEB_BENCH ? ['bench/**/*.bench.tsx'] : ['src/**/*.test.{ts,tsx}', 'tests/**/*.test.{ts,tsx}'],
    // A guard against hangs, not a speed target: a loaded 2-core machine is slow.
    testTimeout: process.env.QM_WEB_BENCH ? 120_000 : 20_000,
    setupFiles: ['tests/setup.ts'],
  },
});
