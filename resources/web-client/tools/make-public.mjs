// Makes the client's static files from one SVG and the font package: every
// icon size the page, the manifest and the tile configuration name, the
// favicon in icon format, and the three monospaced font weights. The output
// folder becomes Vite's public folder, so these files keep their exact names.
//
// node make-public.mjs <icon.svg> <node_modules dir> <output dir> <rsvg-convert> <imagemagick convert>
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [svgPath, nodeModulesDir, outDir, rsvgConvert, imageMagick] = process.argv.slice(2);
if (!imageMagick) {
  console.error('usage: make-public.mjs <icon.svg> <node_modules> <out> <rsvg-convert> <convert>');
  process.exit(2);
}

const androidSizes = [36, 48, 72, 96, 144, 192];
const appleSizes = [57, 60, 72, 76, 114, 120, 144, 152, 180];
const faviconSizes = [16, 32, 96];
const tileSizes = [70, 144, 150, 310];
// The unsized touch icons take the largest home-screen size.
const appleDefaultSize = 180;

const pngs = [
  ...androidSizes.map((s) => [`android-icon-${s}x${s}.png`, s]),
  ...appleSizes.map((s) => [`apple-icon-${s}x${s}.png`, s]),
  ['apple-icon.png', appleDefaultSize],
  ['apple-icon-precomposed.png', appleDefaultSize],
  ...faviconSizes.map((s) => [`favicon-${s}x${s}.png`, s]),
  ...tileSizes.map((s) => [`ms-icon-${s}x${s}.png`, s]),
];

rmSync(outDir, { recursive: true, force: true });
mkdirSync(join(outDir, 'fonts'), { recursive: true });

for (const [name, size] of pngs) {
  execFileSync(rsvgConvert, ['-w', String(size), '-h', String(size), '-o', join(outDir, name), svgPath]);
}

// favicon.ico holds 16, 32 and 48 px images; the 48 px one is drawn
// separately (it is not one of the served PNGs).
const ico48 = join(outDir, '.favicon-48.png');
execFileSync(rsvgConvert, ['-w', '48', '-h', '48', '-o', ico48, svgPath]);
execFileSync(imageMagick, [
  join(outDir, 'favicon-16x16.png'),
  join(outDir, 'favicon-32x32.png'),
  ico48,
  join(outDir, 'favicon.ico'),
]);
rmSync(ico48);

const manifest = {
  name: 'YEMT live coding',
  short_name: 'YEMT',
  start_url: '/',
  display: 'standalone',
  background_color: '#16181d',
  theme_color: '#16181d',
  icons: androidSizes.map((s) => ({
    src: `/android-icon-${s}x${s}.png`,
    sizes: `${s}x${s}`,
    type: 'image/png',
  })),
};
writeFileSync(join(outDir, 'manifest.json'), JSON.stringify(manifest, null, 2) + '\n');

writeFileSync(
  join(outDir, 'browserconfig.xml'),
  `<?xml version="1.0" encoding="utf-8"?>
<browserconfig>
  <msapplication>
    <tile>
      <square70x70logo src="/ms-icon-70x70.png"/>
      <square150x150logo src="/ms-icon-150x150.png"/>
      <square310x310logo src="/ms-icon-310x310.png"/>
      <TileColor>#ffffff</TileColor>
    </tile>
  </msapplication>
</browserconfig>
`,
);

const fontFiles = join(nodeModulesDir, '@fontsource', 'jetbrains-mono', 'files');
for (const [weight, name] of [[400, 'Regular'], [500, 'Medium'], [700, 'Bold']]) {
  copyFileSync(
    join(fontFiles, `jetbrains-mono-latin-${weight}-normal.woff2`),
    join(outDir, 'fonts', `JetBrainsMono-${name}.woff2`),
  );
}
