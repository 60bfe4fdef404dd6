// The client is built into one page, one script and one stylesheet; icons,
// manifest, tile configuration and fonts come from a public folder that the
// project's build makes (tools/make-public.mjs) and keep their names.
import { defineConfig } from 'vite';

export default defineConfig({
  base: '/',
  publicDir: process.env.YEMT_WEB_PUBLIC_DIR || false,
  build: {
    outDir: process.env.YEMT_WEB_OUT_DIR || 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    cssCodeSplit: false,
    sourcemap: false,
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        // One module for the whole application, and its stylesheet named
        // after the page like the script is.
        codeSplitting: false,
        entryFileNames: 'assets/index-[hash].js',
        assetFileNames: 'assets/index-[hash][extname]',
      },
    },
  },
});
