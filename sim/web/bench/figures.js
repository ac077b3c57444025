// The figures of k60sim --web beside their goals (run by hand, not a test):
//   node sim/web/bench/figures.js K60SIM TEST_IMAGES_DIR
// (the CMake target web_bench passes both). The page runs in Debian's chromium,
// headless, driven by playwright-core, as in the browser tests.
//  - How far the page lags the pins: for each change of the 10 Hz LED, the wall
//    time the page showed it minus the wall time at which the paced simulation
//    reached it (the server's mapping of simulated time to the system clock).
//  - The blink's frequency as the page shows it, counted over a few seconds.
//  - k60sim's CPU time with the page open and the firmware idle (asleep in WFI).
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { launchBrowser, openPage, startBoard as startSession, stopBoard } from '../support/board_session.js';

const [k60sim, images] = process.argv.slice(2);
if (!k60sim || !images) {
  console.error('usage: node figures.js K60SIM TEST_IMAGES_DIR');
  process.exit(2);
}
const startBoard = (image) => startSession(k60sim, `${images}/${image}.elf`, ['--quiet']);

// Seconds of CPU (user + system) the process has used.
function cpuSeconds(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  const ticks = Number(fields[11]) + Number(fields[12]); // utime, stime
  return ticks / Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));
}

const browser = await launchBrowser();
const rows = [];
try {
  const blink = await startBoard('blink_10hz');
  const page = await openPage(browser, blink.address);
  await page.evaluate(() => {
    window.seen = [];
    const led = document.querySelector('[aria-label="LED green (PTA29)"]');
    new MutationObserver(() => {
      const origin = Number(document.body.dataset.originMs);
      window.seen.push({ at: Date.now(), due: origin + Number(led.dataset.changedPs) / 1e9 });
    }).observe(led, { attributes: true, attributeFilter: ['data-lit'] });
  });
  const seconds = 5;
  await page.waitForTimeout(seconds * 1000);
  const seen = await page.evaluate(() => window.seen);
  await stopBoard(blink);
  const lags = seen.map((s) => s.at - s.due).sort((a, b) => a - b);
  const median = lags[Math.floor(lags.length / 2)];
  const worst = lags[lags.length - 1];
  const span = (seen[seen.length - 1].at - seen[0].at) / 1000; // wall time, as seen
  const frequency = (seen.length - 1) / 2 / span;
  rows.push(['page behind the pins (median)', `${median.toFixed(1)} ms`, '< 50 ms', median < 50]);
  rows.push(['page behind the pins (worst)', `${worst.toFixed(1)} ms`, '< 50 ms', worst < 50]);
  rows.push([`10 Hz blink as the page shows it (${seen.length} changes)`,
    `${frequency.toFixed(2)} Hz`, '10 Hz', Math.abs(frequency - 10) < 0.2]);

  const idle = await startBoard('button_irq');
  await openPage(browser, idle.address);
  await new Promise((resolve) => setTimeout(resolve, 1000));
  const before = cpuSeconds(idle.child.pid);
  const started = process.hrtime.bigint();
  await new Promise((resolve) => setTimeout(resolve, 10000));
  const used = cpuSeconds(idle.child.pid) - before;
  const wall = Number(process.hrtime.bigint() - started) / 1e9;
  await stopBoard(idle);
  const share = (100 * used) / wall;
  rows.push(['CPU, page open, firmware idle', `${share.toFixed(2)} % of a core`, '< 2 %', share < 2]);
} finally {
  await browser.close();
}

console.log('k60sim --web'.padEnd(50) + 'measured'.padEnd(20) + 'goal'.padEnd(10) + 'verdict');
for (const [figure, measured, goal, met] of rows) {
  console.log(figure.padEnd(50) + measured.padEnd(20) + goal.padEnd(10) + (met ? 'met' : 'MISSED'));
}
