// The browser peer of the bridge tests: serves page.html on 127.0.0.1, opens it in headless
// Chromium and relays JSON lines. A line {"id", "op", ...} on standard input runs window.cmd()
// in the page and is answered {"id", "value"} or {"id", "error"}; what the page reports comes out
// as {"event": ...}. The end of standard input closes the browser and ends the program.
// RTC_PEER_PAGE names another page to serve; RTC_PEER_ARGS adds Chromium options (space-separated).
'use strict';
const http = require('http');
const fs = require('fs');
const path = require('path');
const readline = require('readline');
const {chromium} = require('playwright-core');

const write = (obj) => process.stdout.write(JSON.stringify(obj) + '\n');

(async () => {
  const page_html = fs.readFileSync(process.env.RTC_PEER_PAGE || path.join(__dirname, 'page.html'));
  const server = http.createServer((req, res) => {
    res.writeHead(200, {'content-type': 'text/html'});
    res.end(page_html);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
           '--disable-background-networking', '--use-fake-device-for-media-stream',
           '--use-fake-ui-for-media-stream', '--autoplay-policy=no-user-gesture-required',
           ...(process.env.RTC_PEER_ARGS || '').split(' ').filter((a) => a)],
  });
  const page = await browser.newPage();
  page.on('pageerror', (e) => process.stderr.write('page error: ' + e.message + '\n'));
  await page.exposeFunction('toNode', (text) => write({event: JSON.parse(text)}));
  await page.goto(`http://127.0.0.1:${server.address().port}/`);

  const pending = [];
  const lines = readline.createInterface({input: process.stdin});
  lines.on('line', (line) => {
    const call = JSON.parse(line);
    pending.push(page.evaluate((c) => window.cmd(c), call)
        .then((value) => write({id: call.id, value: value === undefined ? null : value}))
        .catch((e) => write({id: call.id, error: String(e.message || e)})));
  });
  lines.on('close', async () => {
    await Promise.allSettled(pending);
    await browser.close();
    server.close();
    process.exit(0);
  });
  write({ready: true});
})().catch((e) => {
  process.stderr.write('browser peer failed: ' + (e.stack || e) + '\n');
  process.exit(1);
});
