// The line dashboard page in headless Chromium (Debian's, driven over the DevTools protocol by
// puppeteer-core): it loads without console errors, shows the known line's yield, follows a
// job that ends while it is open, finds a device by its serial, and says so when the database
// is gone. Every wait is on a condition, with a generous bound.
//
// Environment: KVL_NODE_MODULES, KVL_CHROMIUM, KVL_DASHBOARD (the page's URL), KVL_LINE_DB (the
// SQLite file; empty on PostgreSQL), KVL_NEW_JOB (a shell command that runs one more job), KVL_SCREENSHOT (optional).
'use strict';

const path = require('path');
const fs = require('fs');
const {execSync} = require('child_process');
const puppeteer = require(path.join(process.env.KVL_NODE_MODULES, 'puppeteer-core'));

const WAIT = {timeout: 60000, polling: 200};

function check(condition, message) {
  if (!condition) throw new Error(message);
}

async function step(name, work) {
  const started = Date.now();
  await work();
  console.log(`ok   ${name} (${Date.now() - started} ms)`);
}

async function main() {
  const browser = await puppeteer.launch({
    executablePath: process.env.KVL_CHROMIUM,
    headless: true,
    // Root in CI has no user namespace for the sandbox; the page is our own.
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--no-first-run',
           '--disable-extensions', '--window-size=1280,1000'],
  });
  try {
    const page = await browser.newPage();
    await page.setViewport({width: 1280, height: 1000});
    const errors = [];
    page.on('console', (m) => { if (m.type() === 'error') errors.push('console: ' + m.text()); });
    page.on('pageerror', (e) => errors.push('page: ' + e.message));
    page.on('requestfailed', (r) => errors.push('request: ' + r.url() + ' ' + r.failure().errorText));

    await step('the page loads and shows the known line', async () => {
      await page.goto(process.env.KVL_DASHBOARD, {waitUntil: 'load', timeout: 60000});
      await page.waitForFunction(() => document.getElementById('fpy').textContent === '50.0 %', WAIT);
      const text = (id) => page.$eval('#' + id, (e) => e.textContent);
      check(await text('lpy') === '75.0 %', 'last-pass yield ' + await text('lpy'));
      check(await text('devices') === '8', 'devices ' + await text('devices'));
      const tiles = await page.$$eval('#stations .tile', (t) => t.map((e) => e.dataset.station));
      check(JSON.stringify(tiles) === '["st-A","st-B","st-C"]', 'stations ' + tiles);
      const pareto = await page.evaluate(() => Chart.getChart('pareto-chart').data.labels);
      check(pareto.includes('fw') && pareto.includes('pg'), 'failing steps ' + pareto);
      const gauge = await page.$eval('#series-gauges .tile .counts', (e) => e.textContent);
      check(gauge.startsWith('8 issued (6 used, 2 void)'), 'series ' + gauge);
    });

    await step('no console errors', async () => {
      check(errors.length === 0, errors.join('\n'));
    });

    await step('a job that ends shows within seconds', async () => {
      execSync(process.env.KVL_NEW_JOB, {stdio: 'inherit', shell: '/bin/bash'});
      await page.waitForFunction(() => document.getElementById('devices').textContent === '10', WAIT);
      const fpy = await page.$eval('#fpy', (e) => e.textContent);
      check(fpy === '60.0 %', 'first-pass yield after the job ' + fpy);
    });

    await step('a device search finds a serial', async () => {
      await page.select('#search-kind', 'serial');
      await page.type('#search-value', '4410BCG000006');
      await page.focus('#search-value');
      await page.keyboard.press('Enter');
      await page.waitForFunction(
        () => document.getElementById('device').textContent.includes('4410BCG+000006'), WAIT);
      const cells = await page.$$eval('#device td', (t) => t.map((e) => e.textContent));
      check(cells.includes('FAIL') && cells.includes('PASS') && cells.includes('void'),
            'history ' + cells.join('|'));
    });

    if (process.env.KVL_SCREENSHOT) {
      await page.screenshot({path: process.env.KVL_SCREENSHOT, fullPage: true});
      console.log('screenshot ' + process.env.KVL_SCREENSHOT);
    }

    // The SQLite file is taken away; a PostgreSQL server is shared with other tests and stays.
    if (!process.env.KVL_LINE_DB) return;
    await step('a database that is gone is shown, and its return too', async () => {
      const db = process.env.KVL_LINE_DB;
      fs.renameSync(db, db + '.away');
      try {
        await page.waitForFunction(() => !document.getElementById('unreachable').hidden, WAIT);
        const banner = await page.$eval('#unreachable', (e) => e.textContent);
        check(banner.startsWith('Database unreachable'), 'banner ' + banner);
      } finally {
        fs.renameSync(db + '.away', db);
      }
      await page.waitForFunction(() => document.getElementById('unreachable').hidden, WAIT);
    });
  } finally {
    await browser.close();
  }
}

main().then(() => console.log('dashboard page test passed'), (e) => {
  console.error('dashboard page test FAILED: ' + e.message);
  process.exit(1);
});
