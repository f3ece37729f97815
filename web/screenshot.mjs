// make web without a display: the page with a sample firmware loaded, as a PNG; with
// "editor", the editor open on the boot logo with a word placed in it, alone.
//   node web/screenshot.mjs FOLDER FIRMWARE OUT.png [editor]
import { launch } from './browser.mjs';
import { serve } from './serve.mjs';

const [folder, firmware, out, what] = process.argv.slice(2);
const { server, url } = await serve(folder);
const browser = await launch();
try {
  const page = await browser.newPage({ viewport: { width: 1000, height: 1200 } });
  await page.goto(url);
  await page.waitForSelector('html[data-ready=true]');
  await page.setInputFiles('input[type=file][name=firmware]', firmware);
  await page.waitForFunction(() => performance.getEntriesByName('quorvane-drawn').length > 0);
  if (what === 'editor') {
    await page.click('[data-action=edit][data-row="0"]');
    await page.click('#editor [data-action=clear]');
    await page.click('[data-tool=rect]');
    await page.click('[data-tool=text]');
    await page.fill('#editor input[name=text]', 'Hello, Cube');
    await page.selectOption('#editor select[name=font]', '6x13');
    await page.click('[data-action=text-centred]');
    await page.waitForFunction(() => !/; 0 pixels lit/.test(document.querySelector('.editor-status').textContent));
    await page.locator('#editor').screenshot({ path: out });
  } else {
    await page.screenshot({ path: out, fullPage: true });
  }
} finally {
  await browser.close();
  server.close();
}
