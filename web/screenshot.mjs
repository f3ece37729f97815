// make web without a display: the page with a sample firmware loaded, as a PNG.
//   node web/screenshot.mjs FOLDER FIRMWARE OUT.png
import { launch } from './browser.mjs';
import { serve } from './serve.mjs';

const [folder, firmware, out] = process.argv.slice(2);
const { server, url } = await serve(folder);
const browser = await launch();
try {
  const page = await browser.newPage({ viewport: { width: 1000, height: 1200 } });
  await page.goto(url);
  await page.waitForSelector('html[data-ready=true]');
  await page.setInputFiles('input[type=file][name=firmware]', firmware);
  await page.waitForFunction(() => performance.getEntriesByName('quorvane-drawn').length > 0);
  await page.screenshot({ path: out, fullPage: true });
} finally {
  await browser.close();
  server.close();
}
