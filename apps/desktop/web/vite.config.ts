/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The build becomes the table of files embedded in the program: the entry
// script with the home page, one script file per later screen (fetched after
// the first paint), one stylesheet and the font files, each named with a
// content hash, and nothing inlined as data that the security policy would
// refuse.
export default defineConfig({
  plugins: [react()],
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
