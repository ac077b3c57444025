// What the browser tests and the benchmark share: k60sim started with --web 0,
// Debian's chromium launched headless through playwright-core, and a page open
// on the board.
import { spawn, execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { chromium } from 'playwright-core';

// The browser: CHROMIUM if set, else the chromium on PATH.
function browserPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
}

// Starts `k60sim IMAGE --web 0 EXTRA...` and resolves once it says its address.
export async function startBoard(k60sim, image, extra = []) {
  const child = spawn(k60sim, [image, '--web', '0', ...extra], {
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let errors = '';
  child.stderr.setEncoding('utf8');
  const address = await new Promise((resolve, reject) => {
    child.stderr.on('data', (text) => {
      errors += text;
      const found = errors.match(/http:\/\/127\.0\.0\.1:\d+\//);
      if (found) resolve(found[0]);
    });
    child.on('exit', (code) => reject(new Error(`k60sim exited (${code}): ${errors}`)));
  });
  return { child, address, errors: () => errors };
}

export async function stopBoard(board) {
  if (board.child.exitCode === null && board.child.signalCode === null) {
    board.child.kill('SIGTERM');
    await once(board.child, 'exit');
  }
}

// Without the background-networking flags chromium keeps trying hosts that a
// closed network refuses. playwright adds --no-sandbox itself.
export function launchBrowser() {
  return chromium.launch({
    executablePath: browserPath(),
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

// A new page on the board, once its WebSocket is open.
export async function openPage(browser, address) {
  const page = await browser.newPage();
  await page.goto(address);
  await page.getByText('Connected', { exact: true }).waitFor();
  return page;
}
