// The embedded browser client end to end: the stand-alone runtime server,
// the system's headless Chromium driven by playwright-core, and a person's
// steps: run a line with Mod-Enter, see errors, complete a member of `o`,
// reset, clear, lose the server and get it back.
//
//   node end_to_end.mjs <yemt-vova-server executable> <output folder>
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import assert from 'node:assert/strict';
import { launchChromium, WAIT_MS } from './chromium.mjs';

const [serverExecutable, outDir] = process.argv.slice(2);
if (!outDir) {
  console.error('usage: end_to_end.mjs <yemt-vova-server> <output folder>');
  process.exit(2);
}
mkdirSync(outDir, { recursive: true });

const CHROMIUM_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

function startServer(port) {
  const child = spawn(serverExecutable, [String(port)], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('server did not report its address')), WAIT_MS);
    createInterface({ input: child.stdout }).on('line', (line) => {
      const match = /^listening on (http:\/\/127\.0\.0\.1:(\d+)\/)$/.exec(line);
      if (match) {
        clearTimeout(timer);
        resolve({ child, url: match[1], port: Number(match[2]) });
      }
    });
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`server exited early (${code})`)));
  });
}

function stopServer(server) {
  return new Promise((resolve) => {
    if (server.child.exitCode !== null) return resolve();
    server.child.once('exit', () => resolve());
    server.child.kill('SIGTERM');
  });
}

const results = [];
async function step(name, body) {
  try {
    await body();
    results.push([name, null]);
    console.log(`ok - ${name}`);
  } catch (error) {
    results.push([name, error]);
    console.log(`not ok - ${name}\n  ${String(error.stack || error).split('\n').join('\n  ')}`);
    throw error;
  }
}

const userDataDir = mkdtempSync(join(tmpdir(), 'yemt-chromium-'));
let server = await startServer(0);
let context;
try {
  context = await launchChromium(userDataDir, CHROMIUM_FLAGS);
  const page = context.pages()[0] ?? (await context.newPage());
  const sentFrames = [];
  const receivedFrames = [];
  const parsed = (frame) => {
    try {
      return JSON.parse(frame.payload);
    } catch {
      return { unparsed: String(frame.payload) };
    }
  };
  page.on('websocket', (socket) => {
    socket.on('framesent', (frame) => sentFrames.push(parsed(frame)));
    socket.on('framereceived', (frame) => receivedFrames.push(parsed(frame)));
  });
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error));
  page.on('requestfailed', (request) => pageErrors.push(new Error(`request failed: ${request.url()}`)));

  const indicator = page.locator('#connection');
  const consoleLines = page.locator('#console .line');
  const editor = page.locator('.cm-content');

  // Polls until the condition holds; the limit only turns a hang into a failure.
  async function until(what, condition, limit = WAIT_MS) {
    const deadline = Date.now() + limit;
    while (!(await condition())) {
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  }
  const lastRunRequest = () => sentFrames.filter((f) => f.type === 'run_segment').at(-1).requestId;
  const resultOf = (requestId, limit = WAIT_MS) => until(`the result of ${requestId}`,
    () => receivedFrames.some((f) => (f.type === 'result' || f.type === 'error') && f.requestId === requestId), limit);
  const droppedNotices = () => receivedFrames.filter(
    (f) => f.type === 'console' && f.stream === 'info' && /console lines? dropped/.test(f.text)).length;

  async function typeAndRun(text) {
    await editor.click();
    await page.keyboard.press('ControlOrMeta+a');
    await page.keyboard.press('Delete');
    await page.keyboard.type(text);
    await page.keyboard.press('Escape'); // close a completion popup, if any
    await page.keyboard.press('ControlOrMeta+Enter');
  }

  await step('the page loads from the runtime and connects', async () => {
    await page.goto(server.url);
    await page.waitForSelector('#connection[data-state="connected"]', { timeout: WAIT_MS });
    assert.equal(await indicator.locator('.label').textContent(), 'connected');
    assert.equal(await page.title(), 'YEMT · live coding');
  });

  await step('the first message of a connection is hello', async () => {
    await page.waitForFunction(() => true);
    assert.deepEqual(sentFrames[0], { type: 'hello', clientName: 'yemt-web', protocolVersion: '1' });
  });

  await step('the first tab holds the example script', async () => {
    assert.equal(await page.locator('.tab.active span').textContent(), 'script1.lua');
    assert.match(await editor.textContent(), /print\("hello from vova"\)/);
    await page.screenshot({ path: join(outDir, 'example.png') });
  });

  await step('Mod-Enter on the example line runs it', async () => {
    await editor.click();
    await page.locator('.cm-line', { hasText: 'print("hello from vova")' }).click();
    await page.keyboard.press('ControlOrMeta+Enter');
    await page.locator('#console .line-stdout', { hasText: 'hello from vova' }).waitFor({ timeout: WAIT_MS });
    const run = sentFrames.find((f) => f.type === 'run_segment');
    assert.equal(run.code, 'print("hello from vova")');
    assert.equal(run.filename, 'script1.lua:line:3');
    assert.match(run.requestId, /^req_\d{13}_[0-9a-z]{6}$/);
  });

  await step('the whole example script runs without an error', async () => {
    await editor.click();
    await page.keyboard.press('ControlOrMeta+a');
    await page.keyboard.press('ControlOrMeta+Enter');
    await page.locator('#console .line-stdout', { hasText: /^1\t\d/ }).waitFor({ timeout: WAIT_MS });
    assert.equal(await page.locator('#console .line-error').count(), 0);
    const run = sentFrames.filter((f) => f.type === 'run_segment').at(-1);
    assert.equal(run.filename, 'script1.lua:selection');
  });

  await step('a new tab is named script2.lua and runs a typed line', async () => {
    await page.locator('.tab-add').click();
    assert.equal(await page.locator('.tab.active span').textContent(), 'script2.lua');
    await typeAndRun('print("e2e " .. 6 * 7)');
    await page.locator('#console .line-stdout', { hasText: 'e2e 42' }).waitFor({ timeout: WAIT_MS });
  });

  await step('a selection runs as one chunk named :selection', async () => {
    await editor.click();
    await page.keyboard.press('ControlOrMeta+a');
    await page.keyboard.press('Delete');
    await page.keyboard.type('local a = 20\nprint("sum", a + 22)');
    await page.keyboard.press('Escape');
    await page.keyboard.press('ControlOrMeta+a');
    await page.keyboard.press('ControlOrMeta+Enter');
    await page.locator('#console .line-stdout', { hasText: 'sum\t42' }).waitFor({ timeout: WAIT_MS });
    const run = sentFrames.filter((f) => f.type === 'run_segment').at(-1);
    assert.equal(run.filename, 'script2.lua:selection');
  });

  await step('a Lua error shows as an error line with its traceback', async () => {
    await typeAndRun('error("kaboom")');
    const line = page.locator('#console .line-error', { hasText: 'kaboom' });
    await line.waitFor({ timeout: WAIT_MS });
    const text = await line.textContent();
    assert.match(text, /^\[string "script2\.lua:line:1"\]:1: kaboom\nstack traceback:/);
    assert.equal(text.split('kaboom').length, 2, 'the message is shown once');
  });

  await step('completion lists the members of o from the interpreter', async () => {
    await editor.click();
    await page.keyboard.press('ControlOrMeta+a');
    await page.keyboard.press('Delete');
    await page.keyboard.type('o.pl');
    const option = page.locator('.cm-tooltip-autocomplete li', { hasText: 'play' });
    await option.waitFor({ timeout: WAIT_MS });
    // The list is asked for again as the word grows only until an answer
    // comes: an answer to "o." that arrives before "pl" is typed (a slow
    // keyboard, a loaded machine) is narrowed in the page without asking.
    const request = sentFrames.filter((f) => f.type === 'completion_request').at(-1);
    assert.ok(['o.', 'o.p', 'o.pl'].includes(request.code), `asked for ${request.code}`);
    assert.equal(request.maxItems, 64);
    assert.deepEqual(request.cursor, { line: 1, column: request.code.length + 1 });
    await page.screenshot({ path: join(outDir, 'completion.png') });
    await page.keyboard.press('Escape');
  });

  await step('reset drops the globals of earlier runs', async () => {
    await typeAndRun('kept = "before reset"; print(kept)');
    await page.locator('#console .line-stdout', { hasText: 'before reset' }).waitFor({ timeout: WAIT_MS });
    await page.locator('#reset').click();
    await page.waitForFunction(() => true);
    await typeAndRun('print("kept is", kept)');
    await page.locator('#console .line-stdout', { hasText: 'kept is\tnil' }).waitFor({ timeout: WAIT_MS });
    assert.ok(sentFrames.some((f) => f.type === 'reset_vm' && /^req_/.test(f.requestId)));
    await page.screenshot({ path: join(outDir, 'client.png') });
  });

  await step('a flood of prints keeps the page responsive and its console bounded', async () => {
    // Every frame the runtime lets through (up to its 4 MB backlog, some
    // 70,000 lines, and more while the script still runs) passes through the
    // page and, one event each, through the test's own frame log: on a machine
    // busy with other work that takes minutes, and every reply of this step
    // waits behind it. So this step's waits have a limit of their own.
    const FLOOD_WAIT_MS = 600000;
    await typeAndRun('for i = 1, 200000 do print(i) end print("flood done")');
    const flood = lastRunRequest();
    // The run's result is a reply, never dropped; console lines are, while
    // the connection is behind, and a notice says how many once it has
    // caught up (it may come after the result).
    await resultOf(flood, FLOOD_WAIT_MS);
    await page.locator('#console .line-stdout', { hasText: 'flood done' })
      .or(page.locator('#console .line-info', { hasText: /console lines? dropped/ }))
      .first().waitFor({ timeout: FLOOD_WAIT_MS });
    await page.screenshot({ path: join(outDir, 'flood.png') });
    const count = await consoleLines.count();
    assert.ok(count <= 2000, `${count} console lines kept`);
    // The page still answers input. A line printed while the runtime still
    // drops the flood's backlog is dropped as well and counted in a later
    // notice: then it is printed again, once that notice is in.
    for (let attempt = 1; ; ++attempt) {
      const notices = droppedNotices();
      await typeAndRun(`print("after the flood ${attempt}")`);
      await resultOf(lastRunRequest(), FLOOD_WAIT_MS);
      const shown = page.locator('#console .line-stdout', { hasText: `after the flood ${attempt}` });
      await until('the line or a notice of its drop',
        async () => (await shown.count()) > 0 || droppedNotices() > notices, FLOOD_WAIT_MS);
      if ((await shown.count()) > 0) break;
      console.log(`# "after the flood ${attempt}" was dropped behind the flood's backlog: printed again`);
    }
  });

  await step('clear empties the console', async () => {
    await page.locator('#clear').click();
    assert.equal(await consoleLines.count(), 0);
  });

  await step('the indicator shows disconnected when the server stops', async () => {
    await stopServer(server);
    await page.waitForSelector('#connection[data-state="disconnected"]', { timeout: WAIT_MS });
    await typeAndRun('print("nobody hears this")');
    await page.locator('#console .line-notice', { hasText: 'not connected' }).waitFor({ timeout: WAIT_MS });
    await page.screenshot({ path: join(outDir, 'disconnected.png') });
  });

  await step('the client connects again when the server comes back', async () => {
    server = await startServer(server.port);
    await page.waitForSelector('#connection[data-state="connected"]', { timeout: WAIT_MS });
    await typeAndRun('print("back again")');
    await page.locator('#console .line-stdout', { hasText: 'back again' }).waitFor({ timeout: WAIT_MS });
    const hellos = sentFrames.filter((f) => f.type === 'hello');
    assert.equal(hellos.length, 2);
  });

  await step('no script errors and no failed requests in the page', async () => {
    assert.deepEqual(pageErrors.map(String), []);
  });
} catch (error) {
  // A failed step has reported itself; anything else (no browser, say) is
  // told here.
  if (!results.some(([, failure]) => failure === error)) {
    console.log(`not ok - setting up\n  ${String(error.stack || error).split('\n').join('\n  ')}`);
  }
} finally {
  if (context) await context.close();
  await stopServer(server);
  rmSync(userDataDir, { recursive: true, force: true });
}

const failed = results.filter(([, error]) => error !== null).length;
const passed = results.length - failed;
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 && results.length === 15 ? 0 : 1);
