// The page's Animate in a real headless Chromium, used as a person does: an effect chosen for
// the quit and the start rows by keyboard and mouse, its frames previewed and playing, then
// applied as one step of undo; the download compared byte for byte with what quorvane-cli
// import writes for the same effect and options.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { after, before, test } from 'node:test';

import { launch } from '../browser.mjs';
import { serve } from '../serve.mjs';
import { cli, sameBytes, sampleFirmware, scratch, WEB_DIR } from './support.mjs';

const AXE = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
let browser, server, page, dir, firmware, original;

before(async () => {
  dir = scratch();
  firmware = dir.file('resource.bin');
  original = sampleFirmware(firmware);
  cli('export', firmware, dir.file('out'));
  let base;
  ({ server, url: base } = await serve(WEB_DIR));
  browser = await launch();
  page = await browser.newPage({ acceptDownloads: true, viewport: { width: 1000, height: 900 } });
  page.on('pageerror', (e) => console.log(`page error: ${e.message}`));
  page.on('dialog', (d) => d.accept());
  await page.goto(base);
  await page.waitForSelector('html[data-ready=true]');
  await page.setInputFiles('input[type=file][name=firmware]', firmware);
  await page.waitForFunction(() => performance.getEntriesByName('quorvane-drawn').length > 0);
});

after(async () => {
  await browser?.close();
  server?.close();
  dir?.remove();
});

async function downloaded(name) {
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('[data-action=download]')]);
  const path = dir.file(name);
  await download.saveAs(path);
  return new Uint8Array(readFileSync(path));
}

// The frames the panel shows, as their canvases hold them.
function framesShown() {
  return page.evaluate(() => [...document.querySelectorAll('canvas[data-animate-frame]')].map((c) =>
    Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data)));
}

// Waits for the panel's frames to be drawn anew after a change of its controls.
async function redrawn(before) {
  await page.waitForFunction((old) => {
    const now = [...document.querySelectorAll('canvas[data-animate-frame]')].map((c) =>
      Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data).join());
    return now.join('|') !== old;
  }, before.map((f) => f.join()).join('|'));
}

test('Animate makes the quit and start animations as the command line does, one step of undo each', async () => {
  // The quit row, by the keyboard: the panel opens with the effect's control focused.
  await page.focus('[data-action=animate][data-row=quit]');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.animate:not([hidden])');
  assert.equal(await page.evaluate(() => document.activeElement.name), 'animate-effect');
  assert.equal((await framesShown()).length, 8);
  let shown = await framesShown();
  await page.fill('[name=animate-words]', 'Bye Jane');
  await redrawn(shown);
  shown = await framesShown();
  await page.selectOption('[name=animate-span]', 'through');
  await redrawn(shown);
  // It plays at the player's pace as soon as it is made.
  assert.equal(await page.getAttribute('[data-action=animate-play]', 'aria-pressed'), 'true');
  await page.click('[data-action=animate-apply]');
  await page.waitForSelector('.animate', { state: 'hidden' });
  const quitOnly = await downloaded('quit.bin');
  cli('import', firmware, 'quit=scroll:Bye Jane', '--through', '-o', dir.file('quit-cli.bin'));
  assert.ok(sameBytes(quitOnly, new Uint8Array(readFileSync(dir.file('quit-cli.bin')))), 'the scroll differs');

  // The start row by the mouse: the boot logo (the picture an effect of a picture starts
  // from) faded in.
  await page.click('[data-action=animate][data-row=start]');
  await page.waitForSelector('.animate:not([hidden])');
  shown = await framesShown();
  await page.selectOption('[name=animate-effect]', 'fade');
  await redrawn(shown);
  assert.equal(await page.inputValue('[name=animate-source]'), '0');
  // The panel keeps what was chosen last (through, for the scroll): in, here.
  shown = await framesShown();
  await page.selectOption('[name=animate-span]', 'in');
  await redrawn(shown);
  await page.click('[data-action=animate-apply]');
  await page.waitForSelector('.animate', { state: 'hidden' });
  cli('import', dir.file('quit-cli.bin'), 'start=fade-in:boot', '-o', dir.file('both-cli.bin'));
  assert.ok(sameBytes(await downloaded('both.bin'), new Uint8Array(readFileSync(dir.file('both-cli.bin')))),
    'the fade differs');

  // Each was one step: one undo takes the fade back, a second the scroll.
  await page.click('[data-action=undo]');
  await page.waitForFunction(() => /8 pictures changed/.test(document.querySelector('.changed-count').textContent));
  assert.ok(sameBytes(await downloaded('undone.bin'), quitOnly), 'one undo is not the scroll alone');
});

test('what the core refuses is said in the panel, which passes axe-core, and Escape closes it', async () => {
  await page.click('[data-action=animate][data-row=quit]');
  await page.waitForSelector('.animate:not([hidden])');
  // axe-core run in the page as the test driver runs its own scripts.
  await page.evaluate(`${readFileSync(AXE, 'utf8')}; true`);
  const violations = await page.evaluate(async () => (await window.axe.run(document.querySelector('.animate')))
    .violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`));
  assert.deepEqual(violations, []);
  await page.selectOption('[name=animate-effect]', 'scroll');
  await page.fill('[name=animate-words]', 'Anticipations');
  await page.waitForFunction(() => /shown whole on one frame/.test(document.querySelector('[data-says=animate]').textContent));
  await page.keyboard.press('Escape');
  await page.waitForSelector('.animate', { state: 'hidden' });
  assert.equal(await page.evaluate(() => document.activeElement.dataset.action), 'animate');
});

// The editor's animation tools on the quit animation as loaded: the frames before and after
// beneath in their own shades, a frame moved later, the animation reversed, a frame
// duplicated, each one step of undo and the download what quorvane-cli writes for the frames
// in that order.
test('the editor moves, reverses and duplicates frames, with both neighbours beneath', async () => {
  const drawn = await page.evaluate(() => performance.getEntriesByName('quorvane-drawn').length);
  await page.setInputFiles('input[type=file][name=firmware]', firmware);
  await page.waitForFunction((n) => performance.getEntriesByName('quorvane-drawn').length > n, drawn);
  const names = ['quit-1', 'quit-2', 'quit-3', 'quit-4', 'quit-5', 'quit-6', 'quit-7', 'quit-8'];
  const bmp = (name) => dir.file(`out/${name}.bmp`);
  // (The editor covers the page: closed to download, then opened again on its frame.)
  const expect = async (order, what) => {
    const at = Number((await page.textContent('.editor-title')).match(/picture (\d+)/)[1]);
    await page.click('#editor [data-action=done]');
    const path = dir.file(`${what}-cli.bin`);
    cli('import', firmware, `quit=${order.map(bmp).join(',')}`, '-o', path);
    assert.ok(sameBytes(await downloaded(`${what}.bin`), new Uint8Array(readFileSync(path))), what);
    await page.click(`[data-action=edit][data-row="${6 + at}"]`);  // quit-1 is row 7
    await page.waitForSelector('#editor:not([hidden])');
  };
  await page.click('[data-action=edit][data-row="9"]');  // quit-3
  await page.waitForSelector('#editor:not([hidden])');
  await page.check('#editor input[name=onion]');
  const shades = await page.evaluate(() => {
    const o = document.querySelector('canvas.editor-overlay');
    const px = o.getContext('2d').getImageData(0, 0, o.width, o.height).data;
    let warm = 0, cool = 0;
    for (let i = 0; i < px.length; i += 4) {
      if (px[i + 3] === 0) continue;
      if (px[i] > px[i + 1]) warm++; else if (px[i + 1] > px[i]) cool++;
    }
    return { warm, cool };
  });
  assert.ok(shades.warm > 0 && shades.cool > 0, `the frames before and after beneath: ${JSON.stringify(shades)}`);

  await page.click('#editor [data-action=frame-later]');
  await page.waitForFunction(() => /quit animation, picture 4/.test(document.querySelector('.editor-title').textContent));
  await expect(['quit-1', 'quit-2', 'quit-4', 'quit-3', 'quit-5', 'quit-6', 'quit-7', 'quit-8'], 'later');
  // Reversed, the frame edited (now the fourth) is the fifth.
  await page.click('#editor [data-action=frame-reverse]');
  await page.waitForFunction(() => /quit animation, picture 5/.test(document.querySelector('.editor-title').textContent));
  const reversed = ['quit-8', 'quit-7', 'quit-6', 'quit-5', 'quit-3', 'quit-4', 'quit-2', 'quit-1'];
  await expect(reversed, 'reversed');
  await page.click('#editor [data-action=frame-duplicate]');
  await page.waitForFunction(() => /quit animation, picture 6/.test(document.querySelector('.editor-title').textContent));
  await expect(['quit-8', 'quit-7', 'quit-6', 'quit-5', 'quit-3', 'quit-3', 'quit-4', 'quit-2'], 'duplicated');
  // One undo takes back the duplicate alone.
  await page.click('#editor [data-action=editor-undo]');
  await page.waitForFunction(() => /^Undone: quit-1/.test(document.querySelector('[data-says=editor]').textContent));
  await expect(reversed, 'undone');
  await page.click('#editor [data-action=done]');
});
