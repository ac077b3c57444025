// The page of k60sim --web in a real browser: Debian's chromium, headless,
// driven by playwright-core. K60SIM and TEST_IMAGES (the test images' folder)
// come from CTest; CHROMIUM may name another browser than the one on PATH.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { launchBrowser, openPage, startBoard as startSession, stopBoard } from '../support/board_session.js';

const k60sim = process.env.K60SIM;
const images = process.env.TEST_IMAGES;

const startBoard = (image, extra) => startSession(k60sim, `${images}/${image}.elf`, extra);

async function withPage(image, body) {
  const board = await startBoard(image);
  const browser = await launchBrowser();
  try {
    await body(await openPage(browser, board.address), board, browser);
  } finally {
    await browser.close();
    await stopBoard(board);
  }
}

const terminalShows = (page, text) => page.waitForFunction(
  (wanted) => document.querySelector('#terminal .xterm-rows').textContent.includes(wanted), text);

const lit = (page, name) => page.getByRole('img', { name }).getAttribute('data-lit');

test('a blinking LED is seen changing on the page', async () => {
  await withPage('blink_10hz', async (page) => {
    const led = page.getByRole('img', { name: 'LED green (PTA29)' });
    const seen = new Set();
    for (let i = 0; i < 30 && seen.size < 2; ++i) {
      seen.add(await led.getAttribute('data-lit'));
      await page.waitForTimeout(20);
    }
    assert.deepEqual([...seen].sort(), ['false', 'true']);
    assert.equal(await lit(page, 'LED orange (PTA11)'), 'false');
  });
});

test('SW1 held by a click lights the button image\'s LED, and by the space key again', async () => {
  await withPage('button_irq', async (page) => {
    const blue = 'LED blue (PTA10)';
    assert.equal(await lit(page, blue), 'false');
    const sw1 = page.getByRole('button', { name: 'SW1', exact: true });
    await sw1.click({ delay: 60 }); // held past the 4 ms filter
    await page.waitForFunction(() =>
      document.querySelector('[aria-label="LED blue (PTA10)"]').dataset.lit === 'true');
    await sw1.focus();
    await page.keyboard.down(' ');
    await page.waitForTimeout(60);
    await page.keyboard.up(' ');
    await page.waitForFunction(() =>
      document.querySelector('[aria-label="LED blue (PTA10)"]').dataset.lit === 'false');
  });
});

const pinLevel = (page, pin) => page.locator('#pin-rows tr', { hasText: pin }).locator('td').nth(1);

test('a page that goes away while holding SW1 lets go of it', async () => {
  await withPage('button_irq', async (page, board, browser) => {
    const sw1 = page.getByRole('button', { name: 'SW1', exact: true });
    await sw1.hover();
    await page.mouse.down();
    await page.waitForFunction(() => document.querySelector('#pin-rows')?.textContent.includes('PTA19'));
    await assert.doesNotReject(pinLevel(page, 'PTA19').getByText('low').waitFor());
    await page.close(); // the pointer still down
    const again = await openPage(browser, board.address);
    await assert.doesNotReject(pinLevel(again, 'PTA19').getByText('high').waitFor({ timeout: 5000 }));
  });
});

test('text typed into the terminal comes back from the echo image', async () => {
  await withPage('echo_irq', async (page) => {
    await terminalShows(page, '>');
    await page.locator('#terminal').click();
    await page.keyboard.type('hello board');
    await terminalShows(page, '> hello board');
  });
});

test('Pause stops simulated time, Resume lets it go on, and Stop ends the run', async () => {
  await withPage('blink_10hz', async (page, board) => {
    const time = page.locator('#time');
    await page.getByRole('button', { name: 'Pause' }).click();
    await page.getByText('Paused').waitFor();
    const paused = await time.getAttribute('data-ps');
    await page.waitForTimeout(400);
    assert.equal(await time.getAttribute('data-ps'), paused);
    await page.getByRole('button', { name: 'Resume' }).click();
    await page.waitForFunction((before) =>
      Number(document.querySelector('#time').dataset.ps) > Number(before) + 2e11, paused);
    await page.getByRole('button', { name: 'Stop' }).click();
    const [code] = await once(board.child, 'exit');
    assert.equal(code, 0);
    assert.match(board.errors(), /stopped from the page/);
  });
});

test('Reset starts the firmware again with the chosen cause', async () => {
  await withPage('echo_irq', async (page, board) => {
    await terminalShows(page, '>');
    await page.locator('#terminal').click();
    await page.keyboard.type('x');
    await terminalShows(page, '> x');
    await page.getByLabel('Reset cause').selectOption('watchdog');
    await page.getByRole('button', { name: 'Reset' }).click();
    await terminalShows(page, '> x> ');
    assert.match(board.errors(), /reset from the page \(watchdog\)/);
  });
});

test('every control is reached by the Tab key, in the page\'s order', async () => {
  await withPage('blink_10hz', async (page) => {
    const reached = [];
    for (let i = 0; i < 7; ++i) {
      await page.keyboard.press('Tab');
      reached.push(await page.evaluate(() => {
        const element = document.activeElement;
        if (element.closest('#terminal')) return 'terminal';
        return element.getAttribute('aria-label') || element.labels?.[0]?.textContent.trim().split('\n')[0] ||
          element.textContent.trim();
      }));
    }
    // Resume is disabled while the run goes on, so Tab passes it by.
    assert.deepEqual(reached, ['SW1', 'SW2', 'Pause', 'Reset cause', 'Reset', 'Stop', 'terminal']);
  });
});

// A WebSocket from another site's page: the upgrade is refused, the board stays undriven.
test('a WebSocket from a foreign origin is refused', async () => {
  const board = await startBoard('blink_10hz');
  try {
    const port = new URL(board.address).port;
    for (const [origin, expected] of [['http://evil.example', 403], [`http://127.0.0.1:${port}`, 101],
      [`http://localhost:${port}`, 101], [`http://127.0.0.1:${port}.evil.example`, 403]]) {
      const status = await upgradeStatus(port, origin);
      assert.equal(status, expected, origin);
    }
    // A page whose name was rebound to 127.0.0.1 is not served either.
    assert.equal(await getStatus(port, `evil.example:${port}`), 403);
    assert.equal(await getStatus(port, `127.0.0.1:${port}`), 200);
  } finally {
    await stopBoard(board);
  }
});

async function getStatus(port, host) {
  const http = await import('node:http');
  const request = http.get({ host: '127.0.0.1', port, path: '/', headers: { Host: host } });
  const [response] = await once(request, 'response');
  response.resume();
  return response.statusCode;
}

async function upgradeStatus(port, origin) {
  const net = await import('node:net');
  const socket = net.connect(Number(port), '127.0.0.1');
  await once(socket, 'connect');
  socket.write(`GET /ws HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nConnection: Upgrade\r\n` +
    'Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n' +
    `Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: ${origin}\r\n\r\n`);
  const [reply] = await once(socket, 'data');
  socket.destroy();
  return Number(reply.toString().split(' ')[1]);
}

test('bad --web options and a port already taken are one line and status 2', async () => {
  const { spawnSync } = await import('node:child_process');
  const image = `${images}/blink_10hz.elf`;
  const board = await startBoard('blink_10hz');
  try {
    const taken = new URL(board.address).port;
    for (const [options, message] of [
      [['--web', '70000'], '--web wants a TCP port'],
      [['--web', '0', '--console', 'pty'], '--web and --console pty both take the console'],
      [['--web', taken], `--web: cannot listen on 127.0.0.1:${taken}`]]) {
      const run = spawnSync(k60sim, [image, ...options], { encoding: 'utf8', timeout: 10000 });
      assert.equal(run.status, 2, options.join(' '));
      assert.match(run.stderr, new RegExp(message.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));
      assert.equal(run.stderr.trim().split('\n').length, 1, run.stderr);
    }
  } finally {
    await stopBoard(board);
  }
});
