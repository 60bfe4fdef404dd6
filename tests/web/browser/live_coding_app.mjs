// Drives the stand-alone application's browser client in headless Chromium:
// opens its web address, runs one line of Lua with Mod-Enter, waits for a
// console line, and leaves a screenshot of the page.
//
//   node live_coding_app.mjs <web address> <Lua line> <awaited console text> <screenshot.png>
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchChromium, WAIT_MS } from './chromium.mjs';

const [url, code, awaited, screenshot] = process.argv.slice(2);
if (!screenshot) {
  console.error('usage: live_coding_app.mjs <url> <code> <awaited console text> <screenshot.png>');
  process.exit(2);
}

const userDataDir = mkdtempSync(join(tmpdir(), 'yemt-chromium-'));
let context;
let status = 1;
try {
  context = await launchChromium(userDataDir, [
    '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
  ]);
  const page = context.pages()[0] ?? (await context.newPage());
  await page.goto(url);
  await page.waitForSelector('#connection[data-state="connected"]', { timeout: WAIT_MS });
  const editor = page.locator('.cm-content');
  await editor.click();
  await page.keyboard.press('ControlOrMeta+a');
  await page.keyboard.press('Delete');
  await page.keyboard.type(code);
  await page.keyboard.press('Escape'); // a completion popup, if any
  await page.keyboard.press('ControlOrMeta+Enter');
  console.log('ran');
  await page.locator('#console .line-stdout', { hasText: awaited }).waitFor({ timeout: WAIT_MS });
  const errors = await page.locator('#console .line-error').allTextContents();
  await page.screenshot({ path: screenshot });
  if (errors.length > 0) {
    console.error(`errors in the console: ${errors.join(' | ')}`);
  } else {
    console.log(`console: ${awaited}`);
    status = 0;
  }
} catch (error) {
  console.error(String(error.stack || error));
} finally {
  if (context) await context.close();
  rmSync(userDataDir, { recursive: true, force: true });
}
process.exit(status);
