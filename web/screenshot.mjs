// make web without a display: the page with a sample firmware loaded, as a PNG; with
// "editor", the editor open on the boot logo with a word placed in it (the whole window); with
// "compose", the settings and the preview of PICTURE as the boot logo, the settings named set
// (a control's name and its value: zoom=500 offset-x=-64 overlay-text=Jane); with "phone",
// the screen of a 390 x 844 phone with PICTURE's preview open.
//   node web/screenshot.mjs FOLDER FIRMWARE OUT.png [editor | compose PICTURE [NAME=VALUE...] | phone PICTURE]
import { launch } from './browser.mjs';
import { serve } from './serve.mjs';

const [folder, firmware, out, what, picture, ...settings] = process.argv.slice(2);
const { server, url } = await serve(folder);
const browser = await launch();
try {
  const page = await browser.newPage(what === 'phone'
    ? { viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, hasTouch: true, isMobile: true }
    : { viewport: what === 'editor' ? { width: 1100, height: 700 } : { width: 1000, height: 1200 } });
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
    await page.screenshot({ path: out });
  } else if (what === 'compose') {
    page.on('filechooser', () => {});
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('canvas[data-frame="boot"]')]);
    await chooser.setFiles(picture);
    await page.waitForSelector('.preview:not([hidden])');
    await page.evaluate(() => { for (const d of document.querySelectorAll('details.placement, details.overlay')) d.open = true; });
    for (const setting of settings) {
      const [name, value] = [setting.slice(0, setting.indexOf('=')), setting.slice(setting.indexOf('=') + 1)];
      const control = `fieldset.options [name=${name}]`;
      if (await page.$eval(control, (c) => c.tagName === 'SELECT')) await page.selectOption(control, value);
      else await page.fill(control, value);
    }
    await page.waitForFunction(() => !document.querySelector('[data-action=apply]').disabled);
    await page.locator('.workbench').screenshot({ path: out });
  } else if (what === 'phone') {
    page.on('filechooser', () => {});
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('canvas[data-frame="boot"]')]);
    await chooser.setFiles(picture);
    await page.waitForFunction(() => !document.querySelector('.preview').hidden && !document.querySelector('[data-action=apply]').disabled);
    await page.screenshot({ path: out });
  } else {
    await page.screenshot({ path: out, fullPage: true });
  }
} finally {
  await browser.close();
  server.close();
}
