// The system's headless Chromium for the browser tests, as playwright-core
// drives it (it never downloads a browser of its own).
import { accessSync, constants } from 'node:fs';
import { chromium } from 'playwright-core';

// Every wait's limit, Playwright's own defaults included (30 s, which a page
// action on a loaded 2-core machine has passed, and 120 s, which Chromium's
// own start has passed on two cores shared with four busy processes and the
// test suite): it only turns a hang into a failure, and the waits end as soon
// as what they wait for happens. The tests' CTest limits (1200 s and more)
// leave room for it.
export const WAIT_MS = 300000;

const EXECUTABLE = '/usr/bin/chromium';

// A persistent context in userDataDir, every wait in it bounded by WAIT_MS.
// Without the browser it fails at once and says so.
export async function launchChromium(userDataDir, args) {
  try {
    accessSync(EXECUTABLE, constants.X_OK);
  } catch {
    throw new Error(`no Chromium at ${EXECUTABLE} (scripts/setup.sh installs it)`);
  }
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: EXECUTABLE,
    headless: true,
    args,
    viewport: { width: 1280, height: 760 },
    timeout: WAIT_MS,
  });
  context.setDefaultTimeout(WAIT_MS);
  context.setDefaultNavigationTimeout(WAIT_MS);
  return context;
}
