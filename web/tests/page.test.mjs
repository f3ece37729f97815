// The page in a real headless Chromium, used as a person does: the firmware chosen, pictures
// replaced through the file picker, the file downloaded and compared byte for byte with what
// quorvane-cli writes for the same pictures and options.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, statSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { after, before, test } from 'node:test';
import { gzipSync } from 'node:zlib';

import { createRequire } from 'node:module';

import { launch } from '../browser.mjs';
import { serve } from '../serve.mjs';
import { bmpRgba, cli, DATA_DIR, imagemagick, optionWords, sameBytes, sampleFirmware, scratch,
  TINY_BDF, WEB_DIR } from './support.mjs';

const NAMES = ['boot', 'start-1', 'start-2', 'start-3', 'start-4', 'start-5', 'start-6',
  'quit-1', 'quit-2', 'quit-3', 'quit-4', 'quit-5', 'quit-6', 'quit-7', 'quit-8'];
const DEFAULTS = { fit: 'contain', dither: 'none', threshold: 128, invert: false };
const VIEWPORT = { width: 1000, height: 900 };
const AXE = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

let browser, server, base, page, dir, firmware, original;
const requests = [], dialogs = [];

before(async () => {
  dir = scratch();
  firmware = dir.file('resource.bin');
  original = sampleFirmware(firmware);
  cli('export', firmware, dir.file('out'));
  // An opaque PNG of another size than the frame's, without colour chunks.
  imagemagick('-seed', '7', '-size', '100x75', 'plasma:fractal', '-strip', `PNG24:${dir.file('photo.png')}`);
  writeFileSync(dir.file('notes.txt'), 'not a picture\n');
  writeFileSync(dir.file('short.bin'), original.slice(0, 1000));
  ({ server, url: base } = await serve(WEB_DIR));
  browser = await launch();
  page = await browser.newPage({ acceptDownloads: true, viewport: VIEWPORT });
  page.on('request', (r) => requests.push(r.url()));
  // Keeps the file chooser intercepted all along: turned on only while a test waits for
  // one, it can come too late for a picker opened at once by a key's press.
  page.on('filechooser', () => {});
  page.on('pageerror', (e) => console.log(`page error: ${e.message}`));
  // A question the page asks is answered yes, and kept to be read.
  page.on('dialog', (d) => {
    dialogs.push(d.message());
    d.accept();
  });
});

after(async () => {
  await browser?.close();
  server?.close();
  dir?.remove();
});

function canvasPixels(name) {
  return page.evaluate((n) => {
    const c = document.querySelector(`canvas[data-frame="${n}"]`);
    return Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data);
  }, name);
}

async function mark(name) {
  return page.evaluate((n) => performance.getEntriesByName(n).at(-1)?.startTime, name);
}

async function replace(name, file) {
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click(`canvas[data-frame="${name}"]`)]);
  await chooser.setFiles(file);
  await page.waitForSelector('.preview:not([hidden])');
  const before = await canvasPixels(name);
  await page.click('[data-action=apply]');
  await page.waitForFunction(([n, old]) => {
    const c = document.querySelector(`canvas[data-frame="${n}"]`);
    const now = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    return document.querySelector('.preview').hidden && now.some((v, i) => v !== old[i]);
  }, [name, before]);
}

async function downloaded() {
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('[data-action=download]')]);
  assert.equal(download.suggestedFilename(), 'resource.bin');
  const path = dir.file(`download-${Date.now()}.bin`);
  await download.saveAs(path);
  return new Uint8Array(readFileSync(path));
}

// The threshold is set with no dithering chosen, while it is enabled. The settings show with a
// preview; without one they are set as the page keeps them from the last preview.
async function setOptions(o) {
  if (await page.isHidden('fieldset.options')) {
    await page.evaluate((o) => {
      const set = (name, value) => {
        const control = document.querySelector(`[name=${name}]`);
        if (control.type === 'checkbox') control.checked = value; else control.value = String(value);
        control.dispatchEvent(new Event('input', { bubbles: true }));
      };
      set('fit', o.fit);
      set('dither', o.dither);
      set('threshold', o.threshold);
      set('invert', o.invert);
      set('keep-tones', o.keepTones ?? false);
      set('contrast', o.contrast ?? 0);
      set('brightness', o.brightness ?? 0);
      set('gamma', Math.round((o.gamma ?? 1) * 100));
      set('levels', o.levels ?? false);
    }, o);
    assert.equal(await page.isDisabled('input[name=threshold]'), o.dither !== 'none');
    return;
  }
  await page.selectOption('select[name=fit]', o.fit);
  await page.selectOption('select[name=dither]', 'none');
  await page.fill('input[name=threshold]', String(o.threshold));
  await page.selectOption('select[name=dither]', o.dither);
  assert.equal(await page.isDisabled('input[name=threshold]'), o.dither !== 'none');
  await page.setChecked('input[name=invert]', o.invert);
  await page.setChecked('input[name=keep-tones]', o.keepTones ?? false);
  // The tone controls sit in a part of their own, opened to set them and closed again.
  await page.evaluate(() => { document.querySelector('details.tone').open = true; });
  await page.fill('input[name=contrast]', String(o.contrast ?? 0));
  await page.fill('input[name=brightness]', String(o.brightness ?? 0));
  await page.fill('input[name=gamma]', String(Math.round((o.gamma ?? 1) * 100)));
  await page.setChecked('input[name=levels]', o.levels ?? false);
  await page.evaluate(() => { document.querySelector('details.tone').open = false; });
  // The placement and the words over a picture as they start: none.
  await page.evaluate(() => {
    for (const [name, value] of [['zoom', '100'], ['offset-x', '0'], ['offset-y', '0'], ['overlay-text', ''],
      ['overlay-x', ''], ['overlay-y', '']]) {
      const control = document.querySelector(`fieldset.options input[name=${name}]`);
      if (control.value !== value) {
        control.value = value;
        control.dispatchEvent(new Event('input'));
      }
    }
    document.querySelector('input[name=drag-words]').checked = false;
  });
}

// Each test starts from here: the page served and ready, the sample firmware just loaded,
// nothing changed, no preview open, the settings at their defaults.
async function fresh() {
  if (!(await page.$('html[data-ready=true]'))) {
    await page.goto(base);
    await page.waitForSelector('html[data-ready=true]');
  }
  if (await page.isVisible('.preview')) await page.click('[data-action=cancel]');
  const drawn = await page.evaluate(() => performance.getEntriesByName('quorvane-drawn').length);
  await drop('header', 'resource.bin', original);
  await page.waitForFunction((n) => performance.getEntriesByName('quorvane-drawn').length > n, drawn);
  await setOptions(DEFAULTS);
}

// The pixels of a PNG, as ImageMagick reads them: 8-bit RGBA.
function pngRgba(path) {
  return new Uint8Array(execFileSync('/usr/bin/convert', [path, '-depth', '8', 'RGBA:-'], { maxBuffer: 1 << 26 }));
}

test('the page shows the fifteen pictures as the command line exports them', async () => {
  await page.goto(base);
  await page.waitForSelector('html[data-ready=true]');
  const ready = await mark('quorvane-ready');
  await page.setInputFiles('input[type=file][name=firmware]', firmware);
  await page.waitForFunction(() => performance.getEntriesByName('quorvane-drawn').length > 0);
  const drawn = (await mark('quorvane-drawn')) - (await mark('quorvane-firmware-chosen'));
  assert.match(await page.textContent('#message'), /the accepted release \(100\.100\.105\)/);
  for (const name of NAMES) {
    const expected = bmpRgba(new Uint8Array(readFileSync(dir.file(`out/${name}.bmp`)))).rgba;
    assert.ok(sameBytes(await canvasPixels(name), expected), `${name} differs from the export`);
  }
  const gz = (f) => gzipSync(readFileSync(join(WEB_DIR, f)), { level: 9 }).length;
  console.log(`ready_ms=${ready.toFixed(1)} drawn_ms=${drawn.toFixed(1)} ` +
    `wasm_gzip_bytes=${gz('quorvane.wasm')} js_gzip_bytes=${gz('quorvane.js')} ` +
    `wasm_bytes=${statSync(join(WEB_DIR, 'quorvane.wasm')).size}`);
});

test('pictures replaced from a PNG and a BMP download as the bytes quorvane-cli import writes', async () => {
  await fresh();
  const options = { fit: 'cover', dither: 'floyd-steinberg', threshold: 128, invert: false,
    contrast: 30, brightness: -20, gamma: 1.5 };
  await setOptions(options);
  await replace('boot', dir.file('photo.png'));
  // With the controls as they start, an exact 64 x 48, 24-bit BMP goes by the dialog's rule.
  await setOptions({ fit: 'contain', dither: 'none', threshold: 128, invert: false });
  await replace('quit-3', dir.file('out/start-1.bmp'));
  assert.match(await page.textContent('.changed-count'), /2 pictures changed since the load/);
  const bytes = await downloaded();
  cli('import', firmware, `boot=${dir.file('photo.png')}`, ...optionWords(options), '-o', dir.file('a.bin'));
  cli('import', dir.file('a.bin'), `quit-3=${dir.file('out/start-1.bmp')}`, '-o', dir.file('b.bin'));
  assert.ok(sameBytes(bytes, new Uint8Array(readFileSync(dir.file('b.bin')))), 'the download differs');
});

test('undo takes back one step at a time, to the bytes as loaded, and redo the change', async () => {
  await fresh();
  await replace('boot', dir.file('photo.png'));
  await replace('quit-3', dir.file('out/start-1.bmp'));
  cli('import', firmware, `boot=${dir.file('photo.png')}`, ...optionWords(DEFAULTS), '-o', dir.file('boot-only.bin'));
  await page.click('[data-action=undo]');
  await page.waitForFunction(() => /1 picture changed/.test(document.querySelector('.changed-count').textContent));
  assert.ok(sameBytes(await downloaded(), new Uint8Array(readFileSync(dir.file('boot-only.bin')))),
    'one undo did not take back the last step alone');
  await page.click('[data-action=undo]');
  await page.waitForFunction(() => document.querySelector('.changed-count').textContent === '');
  assert.ok(sameBytes(await downloaded(), original), 'undo did not restore the file');
  assert.equal(await page.isDisabled('[data-action=undo]'), true);
  await page.click('[data-action=redo]');
  await page.waitForFunction(() => /1 picture changed/.test(document.querySelector('.changed-count').textContent));
});

test('Apply pressed twice quickly replaces the picture once: one undo takes it back', async () => {
  await fresh();
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('canvas[data-frame="boot"]')]);
  await chooser.setFiles(dir.file('photo.png'));
  await page.waitForFunction(() => !document.querySelector('[data-action=apply]').disabled && !document.querySelector('.preview').hidden);
  // Both presses before the worker answers the first.
  await page.evaluate(() => {
    const apply = document.querySelector('[data-action=apply]');
    apply.click();
    apply.click();
  });
  await page.waitForSelector('.preview', { state: 'hidden' });
  await page.waitForFunction(() => /1 picture changed/.test(document.querySelector('.changed-count').textContent));
  await page.click('[data-action=undo]');
  await page.waitForFunction(() => document.querySelector('.changed-count').textContent === '');
  assert.equal(await page.isDisabled('[data-action=undo]'), true, 'a second step of the same change to undo');
  assert.ok(sameBytes(await downloaded(), original));
});

test('a refused firmware and a refused picture show their message and change nothing', async () => {
  await fresh();
  const boot = await canvasPixels('boot');
  await page.setInputFiles('input[type=file][name=firmware]', dir.file('short.bin'));
  await page.waitForFunction(() => /not the accepted release/.test(document.querySelector('#message').textContent));
  assert.match(await page.textContent('#message'),
    /short\.bin: not the accepted release \(100\.100\.105\): wrong length: 1000 bytes, the accepted release has 3294102/);
  assert.ok(sameBytes(await canvasPixels('boot'), boot));

  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('canvas[data-frame="boot"]')]);
  await chooser.setFiles(dir.file('notes.txt'));
  await page.waitForFunction(() => /not a picture/.test(document.querySelector('#message').textContent));
  assert.match(await page.textContent('#message'), /notes\.txt: not a picture this browser can decode/);
  assert.equal(await page.isHidden('.preview'), true);
  assert.ok(sameBytes(await canvasPixels('boot'), boot));
});

test('an animated GIF fills a whole animation as the command line fills it, from the keyboard', async () => {
  await fresh();
  // ImageMagick stored its later frames as patches over what the disposal rules leave.
  const gif = join(DATA_DIR, 'bands4-optimised.gif');
  await page.focus('[data-action=replace-row][data-row=start]');
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.keyboard.press('Enter')]);
  await chooser.setFiles(gif);
  await page.waitForSelector('.preview:not([hidden])');
  assert.match(await page.textContent('.preview .note'), /4 frames for 6 pictures: frames 1, 2, 2, 3, 3, 4 are used/);
  await page.keyboard.press('Enter'); // the focus is on Apply
  await page.waitForSelector('.preview', { state: 'hidden' });
  assert.match(await page.textContent('.changed-count'), /6 pictures changed/);

  // A picture is replaced from the keyboard as well: to it, Enter; and Escape cancels.
  await page.focus('canvas[data-frame="quit-8"]');
  const [again] = await Promise.all([page.waitForEvent('filechooser'), page.keyboard.press('Enter')]);
  await again.setFiles(dir.file('out/boot.bmp'));
  await page.waitForSelector('.preview:not([hidden])');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.preview', { state: 'hidden' });

  const bytes = await downloaded();
  cli('import', firmware, `start=${gif}`, '-o', dir.file('gif.bin'));
  assert.ok(sameBytes(bytes, new Uint8Array(readFileSync(dir.file('gif.bin')))), 'the download differs');
});

test('the sheet downloads as the command line draws it, pixel for pixel', async () => {
  await fresh();
  await replace('start-4', dir.file('photo.png'));
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('[data-action=sheet]')]);
  assert.equal(download.suggestedFilename(), 'sheet.png');
  const path = dir.file('sheet.png');
  await download.saveAs(path);
  const png = readFileSync(path);
  // 8 columns and 3 lines of 64 x 48, each named in 9 rows under it, 4 apart and around,
  // 4 times larger; the names as the command line draws them.
  assert.equal(png.readUInt32BE(16), (8 * (64 + 4) + 4) * 4);
  assert.equal(png.readUInt32BE(20), (3 * (48 + 9 + 4) + 4) * 4);
  cli('import', firmware, `start-4=${dir.file('photo.png')}`, ...optionWords(DEFAULTS), '-o', dir.file('sheet.bin'),
    '--sheet', dir.file('cli-sheet.png'));
  assert.ok(sameBytes(pngRgba(path), pngRgba(dir.file('cli-sheet.png'))), 'the sheets differ');
});

// Drops a file, made of `bytes`, on the element `selector` names.
function drop(selector, name, bytes) {
  return page.evaluate(([target, fileName, b64]) => {
    const data = new DataTransfer();
    data.items.add(new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], fileName));
    document.querySelector(target).dispatchEvent(
      new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
  }, [selector, name, Buffer.from(bytes).toString('base64')]);
}

test('a firmware dropped anywhere loads, and a picture dropped on a picture is previewed', async () => {
  await fresh();
  await replace('boot', dir.file('photo.png'));
  await drop('header', 'resource.bin', original);
  await page.waitForFunction(() => document.querySelector('.changed-count').textContent === '');
  assert.match(await page.textContent('#message'), /resource\.bin: the accepted release/);
  assert.equal(await page.isDisabled('[data-action=undo]'), true, 'a new load starts a new history');
  await drop('canvas[data-frame="quit-1"]', 'boot.bmp', readFileSync(dir.file('out/boot.bmp')));
  await page.waitForSelector('.preview:not([hidden])');
  assert.match(await page.textContent('.preview-target'), /boot\.bmp as the quit animation, picture 1/);
  await page.click('[data-action=cancel]');
  assert.equal(await page.isHidden('.preview'), true);
  // A second firmware dropped on the pictures, not beside them, loads too.
  await replace('boot', dir.file('photo.png'));
  await drop('canvas[data-frame="start-2"]', 'resource.bin', original);
  await page.waitForFunction(() => document.querySelector('.changed-count').textContent === '');
  assert.match(await page.textContent('#message'), /resource\.bin: the accepted release/);
  // Three files for the one boot logo are refused, as the command line refuses a list for one
  // picture: none of them is taken.
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('canvas[data-frame="boot"]')]);
  await chooser.setFiles([dir.file('photo.png'), dir.file('out/boot.bmp'), dir.file('out/start-1.bmp')]);
  await page.waitForFunction(() => /^3 files for the one boot logo: choose one\. Nothing was changed\.$/.test(document.querySelector('[data-says=picture]').textContent));
  assert.equal(await page.isHidden('.preview'), true);
});

// The bytes of the file named so held back, until window.held[0]() (given back by the
// finally of the caller), as a large file on a slow disk takes longer to read than a small one.
function holdBack(name) {
  return page.evaluate((held) => {
    window.held = [];
    File.prototype.arrayBuffer = function () {
      const read = Blob.prototype.arrayBuffer.call(this);
      return this.name === held ? new Promise((resolve) => window.held.push(() => resolve(read))) : read;
    };
  }, name);
}

test('of two pictures chosen one after the other, the second is previewed and applied, even when the first is read last', async () => {
  await fresh();
  imagemagick('-size', '64x48', 'xc:white', `PNG24:${dir.file('slow.png')}`);
  await holdBack('slow.png');
  try {
    await drop('canvas[data-frame="boot"]', 'slow.png', readFileSync(dir.file('slow.png')));
    await page.waitForFunction(() => window.held.length === 1);
    await drop('canvas[data-frame="quit-1"]', 'photo.png', readFileSync(dir.file('photo.png')));
    await page.waitForFunction(() => !document.querySelector('[data-action=apply]').disabled && !document.querySelector('.preview').hidden);
    // The first file read at last: the preview stays the second's.
    await page.evaluate(() => new Promise((resolve) => { window.held[0](); setTimeout(resolve, 100); }));
    await page.waitForFunction(() => !document.querySelector('[data-action=apply]').disabled && !document.querySelector('.preview').hidden);
    assert.match(await page.textContent('.preview-target'), /^photo\.png as the quit animation, picture 1$/);
  } finally {
    await page.evaluate(() => { delete File.prototype.arrayBuffer; });
  }
  await page.click('[data-action=apply]');
  await page.waitForSelector('.preview', { state: 'hidden' });
  assert.match(await page.textContent('.changed-count'), /^1 picture changed since the load/);
  const bytes = await downloaded();
  cli('import', firmware, `quit-1=${dir.file('photo.png')}`, ...optionWords(DEFAULTS), '-o', dir.file('second.bin'));
  assert.ok(sameBytes(bytes, new Uint8Array(readFileSync(dir.file('second.bin')))), 'the download differs');
});

test('of two firmware files chosen one after the other, the second is loaded, even when the first is read last', async () => {
  await fresh();
  // The first: the same release with start-2's marker pair gone, which the page would say.
  const first = original.slice();
  first[3206209] = 0;
  first[3206210] = 0;
  await holdBack('first.bin');
  try {
    await drop('header', 'first.bin', first);
    await page.waitForFunction(() => window.held.length === 1);
    const drawn = await page.evaluate(() => performance.getEntriesByName('quorvane-drawn').length);
    await drop('header', 'resource.bin', original);
    await page.waitForFunction((n) => performance.getEntriesByName('quorvane-drawn').length > n, drawn);
    await page.evaluate(() => new Promise((resolve) => { window.held[0](); setTimeout(resolve, 300); }));
  } finally {
    await page.evaluate(() => { delete File.prototype.arrayBuffer; });
  }
  assert.doesNotMatch(await page.textContent('#message'), /first\.bin: the accepted release/);
  assert.ok(sameBytes(await downloaded(), original), 'not the second file that downloads');
});

test('an SVG logo is drawn by the browser itself and converted: its left half lit', async () => {
  writeFileSync(dir.file('half.svg'),
    '<svg xmlns="http://www.w3.org/2000/svg" width="160" height="120"><rect width="80" height="120" fill="#fff"/></svg>\n');
  await fresh();
  await replace('boot', dir.file('half.svg'));
  const px = await canvasPixels('boot');
  let wrong = 0;
  for (let y = 0; y < 48; y++) {
    for (let x = 0; x < 64; x++) {
      const i = (y * 64 + x) * 4;
      const lit = px[i] === 50 && px[i + 1] === 170 && px[i + 2] === 220;
      if (lit !== (x < 32)) wrong++;
    }
  }
  assert.equal(wrong, 0);
});

test('loading another firmware over changes not downloaded asks first', async () => {
  await fresh();
  await replace('quit-2', dir.file('out/boot.bmp'));
  const asked = dialogs.length;
  await drop('header', 'resource.bin', original);
  await page.waitForFunction(() => document.querySelector('.changed-count').textContent === '');
  assert.equal(dialogs.length, asked + 1);
  assert.match(dialogs.at(-1), /1 changed picture is not downloaded yet\. Load resource\.bin and drop it\?/);
  // With nothing changed since, no question.
  const drawn = await page.evaluate(() => performance.getEntriesByName('quorvane-drawn').length);
  await drop('header', 'resource.bin', original);
  await page.waitForFunction((n) => performance.getEntriesByName('quorvane-drawn').length > n, drawn);
  assert.equal(dialogs.length, asked + 1);
  // Nor with the changes downloaded: what was downloaded is kept as saved.
  await replace('quit-2', dir.file('out/boot.bmp'));
  await downloaded();
  const again = await page.evaluate(() => performance.getEntriesByName('quorvane-drawn').length);
  await drop('header', 'resource.bin', original);
  await page.waitForFunction((n) => performance.getEntriesByName('quorvane-drawn').length > n, again);
  assert.equal(dialogs.length, asked + 1, `asked: ${dialogs.at(-1)}`);
});

test('a setting changed keeps the focus, Apply waits for its preview, Escape gives the focus back', async () => {
  await fresh();
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('canvas[data-frame="start-2"]')]);
  await chooser.setFiles(dir.file('photo.png'));
  await page.waitForSelector('.preview:not([hidden])');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.action), 'apply');
  await page.focus('select[name=dither]');
  await page.keyboard.press('ArrowDown');
  await page.waitForFunction(() => !document.querySelector('[data-action=apply]').disabled &&
    document.querySelector('.preview .working').hidden);
  assert.equal(await page.evaluate(() => document.activeElement.name), 'dither');
  assert.equal(await page.inputValue('select[name=dither]'), 'floyd-steinberg');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.preview', { state: 'hidden' });
  assert.equal(await page.evaluate(() => document.activeElement.dataset.frame), 'start-2');
});

test('the settings and the preview are in view together on a wide and on a narrow screen', async () => {
  for (const viewport of [{ width: 1280, height: 800 }, { width: 390, height: 844 }]) {
    await page.setViewportSize(viewport);
    await fresh();
    await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
    // The largest preview: all eight pictures of the quit animation.
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'),
      page.click('[data-action=replace-row][data-row=quit]')]);
    await chooser.setFiles(join(DATA_DIR, 'bands4-optimised.gif'));
    await page.waitForSelector('.preview:not([hidden])');
    // QV_SCREENSHOTS=folder keeps a picture of each, to look at.
    if (process.env.QV_SCREENSHOTS) await page.screenshot({ path: join(process.env.QV_SCREENSHOTS, `workbench-${viewport.width}.png`) });
    for (const selector of ['fieldset.options', '.preview', '[data-action=apply]']) {
      const box = await page.evaluate((s) => {
        const r = document.querySelector(s).getBoundingClientRect();
        return { top: r.top, bottom: r.bottom, left: r.left, right: r.right };
      }, selector);
      assert.ok(box.top >= 0 && box.bottom <= viewport.height && box.left >= 0 && box.right <= viewport.width,
        `${viewport.width} x ${viewport.height}: ${selector} is not wholly in view: ${JSON.stringify(box)}`);
    }
    await page.click('[data-action=cancel]');
  }
  await page.setViewportSize(VIEWPORT);
});

test('a core that cannot load is said on the page, and so is every later request', async () => {
  const other = await browser.newPage();
  await other.route('**/quorvane.wasm', (route) => route.abort());
  await other.goto(base);
  await other.waitForFunction(() => /engine stopped: reload the page/.test(document.querySelector('#message').textContent));
  await other.evaluate(() => { document.querySelector('#message').textContent = ''; });
  await other.setInputFiles('input[type=file][name=firmware]', firmware);
  await other.waitForFunction(() => /engine stopped: reload the page/.test(document.querySelector('#message').textContent));
  await other.close();
});

test('the automatic choice lights a drawing\'s lines, says so, and downloads as quorvane-cli writes', async () => {
  await fresh();
  // Dark lines on off-white paper, and a photograph, each with nothing asked for.
  imagemagick('-size', '160x120', 'xc:#ebebeb', '-fill', '#1e1e1e', '-draw', 'rectangle 20,10 26,110',
    '-draw', 'rectangle 60,10 66,110', '-draw', 'circle 120,60 120,100', '-fill', '#ebebeb',
    '-draw', 'circle 120,60 120,94', `PNG24:${dir.file('sketch.png')}`);
  await setOptions({ ...DEFAULTS, dither: 'auto' });
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('canvas[data-frame="boot"]')]);
  await chooser.setFiles(dir.file('sketch.png'));
  await page.waitForSelector('.preview:not([hidden])');
  assert.match(await page.textContent('.preview .note'),
    /sketch\.png: a drawing on light paper: its lines are lit, its paper dark \("Never invert" keeps its paper lit\)/);
  await page.click('[data-action=apply]');
  await page.waitForSelector('.preview', { state: 'hidden' });
  await replace('start-2', dir.file('photo.png'));
  const bytes = await downloaded();
  const out = cli('import', firmware, `boot=${dir.file('sketch.png')}`, `start-2=${dir.file('photo.png')}`,
    '-o', dir.file('auto.bin'));
  assert.match(out, /a drawing on light paper: its lines are lit/);
  assert.ok(sameBytes(bytes, new Uint8Array(readFileSync(dir.file('auto.bin')))), 'the download differs');
  // Never invert keeps the paper lit, as --invert=no does.
  const [again] = await Promise.all([page.waitForEvent('filechooser'), page.click('canvas[data-frame="boot"]')]);
  await again.setFiles(dir.file('sketch.png'));
  await page.waitForSelector('.preview:not([hidden])');
  await page.check('input[name=keep-tones]');
  await page.waitForFunction(() => !/drawing on light paper/.test(document.querySelector('.preview .note').textContent) &&
    !document.querySelector('[data-action=apply]').disabled);
  await page.click('[data-action=apply]');
  await page.waitForSelector('.preview', { state: 'hidden' });
  cli('import', dir.file('auto.bin'), `boot=${dir.file('sketch.png')}`, '--invert=no', '-o', dir.file('kept.bin'));
  assert.ok(sameBytes(await downloaded(), new Uint8Array(readFileSync(dir.file('kept.bin')))), 'the download differs');
});

test('a picture that would show next to nothing is said so, with what helps', async () => {
  imagemagick('-size', '80x60', 'xc:black', `PNG24:${dir.file('black.png')}`);
  await fresh();
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('canvas[data-frame="boot"]')]);
  await chooser.setFiles(dir.file('black.png'));
  await page.waitForSelector('.preview:not([hidden])');
  assert.match(await page.textContent('.preview .note'),
    // Black all over: no threshold and no dithering would light it; inverting does, as followed below.
    /^It comes out wholly dark, 0 of 3072 pixels lit \(it is black all over; for dark-on-light art try "Invert"\)\.$/);
  await page.check('input[name=invert]');
  await page.waitForFunction(() => /wholly lit, 3072 of 3072 pixels lit \(.*without "Invert" its light parts are lit\)/.test(document.querySelector('.preview .note').textContent));
  await page.click('[data-action=cancel]');
});

// --- the editor ------------------------------------------------------------------------------

// The editor's frame as 0/1 a pixel, read from its canvas (lit is light blue, dark black).
function editorPixels(p = page) {
  return p.evaluate(() => {
    const c = document.querySelector('canvas[data-editor]');
    const d = c.getContext('2d').getImageData(0, 0, 64, 48).data;
    return Array.from({ length: 64 * 48 }, (_, i) => (d[i * 4 + 2] > 100 ? 1 : 0));
  });
}

// The screen point at the middle of frame pixel (x, y) of the editor.
// Where frame pixel (x, y) of the editor is on the screen, once the editor has stopped
// moving: a message said beside an action is scrolled into view, which can move it.
async function pixelPoint(x, y, p = page) {
  let box = await p.locator('canvas[data-editor]').boundingBox();
  for (let i = 0; i < 50; i++) {
    await p.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const again = await p.locator('canvas[data-editor]').boundingBox();
    if (again.x === box.x && again.y === box.y && again.width === box.width) break;
    box = again;
  }
  return { x: box.x + (x + 0.5) * (box.width / 64), y: box.y + (y + 0.5) * (box.height / 48) };
}

// A drag with the mouse from frame pixel `from` to `to` of the editor, in `steps` moves.
async function drag(from, to, steps) {
  const a = await pixelPoint(...from), b = await pixelPoint(...to);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(b.x, b.y, { steps });
  await page.mouse.up();
}

// Opens the editor on a picture with the pen in hand (the editor keeps the last tool).
async function openEditor(row, p = page) {
  await p.click(`[data-action=edit][data-row="${NAMES.indexOf(row)}"]`);
  await p.waitForSelector('#editor:not([hidden])');
  await p.click('[data-tool=pen]');
}

// The lit pixels of an editor frame, as "x,y" in order.
const litOf = (pixels) => pixels.flatMap((v, i) => (v ? [`${i % 64},${Math.floor(i / 64)}`] : []));

// Waits for the page's frame of `row` to be the editor's, its strokes written.
async function written(row) {
  await page.waitForFunction((n) => {
    const a = document.querySelector(`canvas[data-frame="${n}"]`).getContext('2d').getImageData(0, 0, 64, 48).data;
    const b = document.querySelector('canvas[data-editor]').getContext('2d').getImageData(0, 0, 64, 48).data;
    return a.every((v, i) => v === b[i]);
  }, row);
}

test('the editor draws by mouse, each stroke a step of undo, and its text downloads as the command line draws it', async () => {
  await page.setViewportSize({ width: 1280, height: 800 });
  await fresh();
  await openEditor('boot');
  const scale = Number(await page.getAttribute('canvas[data-editor]', 'data-scale'));
  assert.ok(scale >= 8, `only ${scale} screen pixels a pixel at 1280 x 800`);
  assert.deepEqual(await page.evaluate(() => {
    const c = document.querySelector('canvas[data-editor]');
    return [c.width, c.height, c.getBoundingClientRect().width];
  }), [64, 48, 64 * scale]);
  const box = await page.locator('#editor').boundingBox();
  assert.ok(box.x >= 0 && box.x + box.width <= 1280, 'the editor is wider than the screen');

  await page.click('#editor [data-action=clear]');
  await written('boot');
  // A pen stroke from (2, 3) to (9, 3), then a line from (0, 47) to (5, 42), a rectangle.
  await drag([2, 3], [9, 3], 4);
  await written('boot');
  assert.deepEqual(litOf(await editorPixels()), [2, 3, 4, 5, 6, 7, 8, 9].map((x) => `${x},3`));
  await page.click('[data-tool=line]');
  await drag([0, 47], [5, 42], 3);
  await written('boot');
  const line = litOf(await editorPixels()).filter((p) => !p.endsWith(',3'));
  assert.deepEqual(line, ['5,42', '4,43', '3,44', '2,45', '1,46', '0,47']);
  // Flood fill from inside a rectangle's outline lights its inside alone.
  await page.click('[data-tool=rect]');
  await drag([20, 10], [24, 14], 2);
  await page.click('[data-tool=fill]');
  const mid = await pixelPoint(22, 12);
  await page.mouse.click(mid.x, mid.y);
  await written('boot');
  assert.equal(litOf(await editorPixels()).length, 8 + 6 + 25, 'the stroke, the line and the filled square');
  // Three undos take back the fill, the rectangle and the line, one a step.
  for (let k = 0; k < 3; k++) await page.click('#editor [data-action=editor-undo]');
  await page.waitForFunction(() => !document.querySelector('[data-action=undo]').disabled);
  await page.waitForFunction(() => /Undone/.test(document.querySelector('#message').textContent));
  await page.waitForFunction(() => {
    const d = document.querySelector('canvas[data-editor]').getContext('2d').getImageData(0, 0, 64, 48).data;
    let n = 0;
    for (let i = 2; i < d.length; i += 4) n += d[i] > 100;
    return n === 8;
  });
  await page.click('#editor [data-action=editor-undo]');  // the pen stroke: the cleared frame
  await page.waitForFunction(() => /Undone/.test(document.querySelector('#message').textContent));
  await page.waitForFunction(() => document.querySelector('.editor-status').textContent.includes('; 0 pixels lit'));

  // Text, placed centred, in 5 x 7: the very bytes of text:HI --font 5x7.
  await page.click('[data-tool=text]');
  assert.equal(await page.isVisible('#editor input[name=filled]'), false, 'a rectangle\'s setting shown for text');
  await page.fill('#editor input[name=text]', 'HI');
  await page.selectOption('#editor select[name=font]', '5x7');
  await page.click('[data-action=text-centred]');
  await page.waitForFunction(() => document.querySelector('.editor-status').textContent.includes('; 24 pixels lit'));
  await written('boot');
  await page.click('[data-action=done]');
  await page.waitForSelector('#editor', { state: 'hidden' });
  assert.equal(await page.evaluate(() => document.activeElement.dataset.frame), 'boot');
  cli('import', firmware, 'boot=text:HI', '--font', '5x7', '-o', dir.file('text.bin'));
  assert.ok(sameBytes(await downloaded(), new Uint8Array(readFileSync(dir.file('text.bin')))), 'the download differs');

  const durations = (name) => page.evaluate((n) => performance.getEntriesByName(n).map((e) => e.duration)
    .sort((x, y) => x - y), name);
  const strokes = await durations('quorvane-stroke'), work = await durations('quorvane-stroke-work');
  const opened = await page.evaluate(() => performance.getEntriesByName('quorvane-editor-open').at(-1).duration);
  const gz = (f) => gzipSync(readFileSync(join(WEB_DIR, f)), { level: 9 }).length;
  // From the input event to the frame drawn, and the page's own part of it.
  console.log(`editor_scale=${scale} editor_open_ms=${opened.toFixed(1)} stroke_ms_median=${strokes[strokes.length >> 1].toFixed(1)} ` +
    `stroke_ms_max=${strokes.at(-1).toFixed(1)} stroke_work_ms_max=${work.at(-1).toFixed(2)} ` +
    `editor_script_gzip_bytes=${gz('editor.js') + gz('drawing.js')}`);
  await page.setViewportSize(VIEWPORT);
});

test('the editor works from the keyboard: a cursor, Space to draw, Shift and an arrow to shift', async () => {
  await fresh();
  await openEditor('quit-2');
  await page.click('#editor [data-action=clear]');
  assert.equal(await page.evaluate(() => document.activeElement.matches('canvas[data-editor]')), false);
  await page.focus('canvas[data-editor]');
  // The cursor starts at (32, 24): two left, one up, Space lights (30, 23).
  for (const key of ['ArrowLeft', 'ArrowLeft', 'ArrowUp', 'Space']) await page.keyboard.press(key);
  await page.keyboard.press('Shift+ArrowRight');
  assert.deepEqual(litOf(await editorPixels()), ['31,23']);
  // A line from the cursor three to the right: Space, three arrows, Space.
  await page.click('[data-tool=line]');
  await page.focus('canvas[data-editor]');
  for (const key of ['Space', 'ArrowRight', 'ArrowRight', 'ArrowRight', 'ArrowDown', 'Space']) await page.keyboard.press(key);
  // Bresenham's line from (30, 23) to (33, 24) steps down at x = 32 (y is 23.67 there).
  assert.deepEqual(litOf(await editorPixels()), ['30,23', '31,23', '32,24', '33,24']);
  await written('quit-2');
  // Ctrl+Z takes back the line; Escape closes the editor.
  await page.keyboard.press('Control+z');
  await page.waitForFunction(() => document.querySelector('.editor-status').textContent.includes('; 1 pixels lit'));
  await page.keyboard.press('Escape');
  await page.waitForSelector('#editor', { state: 'hidden' });
});

test('a selection is moved by dragging, copied and pasted, and a frame copied to the next with onion skin', async () => {
  await fresh();
  await openEditor('start-1');
  await page.click('#editor [data-action=clear]');
  for (const [x, y] of [[10, 10], [11, 10], [10, 11]]) {
    const p = await pixelPoint(x, y);
    await page.mouse.click(p.x, p.y);
  }
  await page.click('[data-tool=select]');
  await drag([9, 9], [12, 12], 2);
  // Dragged by (+20, +5): the three pixels go along, nothing is left behind.
  await drag([10, 10], [30, 15], 5);
  assert.deepEqual(litOf(await editorPixels()), ['30,15', '31,15', '30,16']);
  // Copy and paste at the cursor: the selection is 4 x 4 from (29, 14).
  await page.click('#editor [data-action=copy]');
  // Escape from the toolbar lets the selection go, and the paste goes to the cursor, moved
  // from the drag's end (30, 15) to where the selection began.
  await page.keyboard.press('Escape');
  assert.doesNotMatch(await page.textContent('.editor-status'), /selected/);
  await page.focus('canvas[data-editor]');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('ArrowUp');
  await page.click('#editor [data-action=paste]');
  assert.equal(litOf(await editorPixels()).length, 3, 'pasted over itself, where it was selected');
  await written('start-1');
  // Copied to the next picture, which opens with this one faintly beneath.
  await page.click('[data-action=copy-next]');
  await page.waitForFunction(() => /start animation, picture 2/.test(document.querySelector('.editor-title').textContent));
  assert.deepEqual(litOf(await editorPixels()), ['30,15', '31,15', '30,16']);
  assert.deepEqual(await canvasPixels('start-2'), await canvasPixels('start-1'));
  await page.click('#editor [data-action=shift-down]');
  await page.check('#editor input[name=onion]');
  const onion = await page.evaluate(() => {
    const o = document.querySelector('canvas.editor-overlay');
    const s = Number(document.querySelector('canvas[data-editor]').dataset.scale);
    const px = o.getContext('2d').getImageData(30 * s + s / 2, 15 * s + s / 2, 1, 1).data;
    return px[3] > 0;
  });
  assert.ok(onion, 'the frame before is not shown beneath');
  await page.click('[data-action=editor-play]');
  assert.equal(await page.isVisible('canvas.editor-player'), true);
  assert.equal(await page.getAttribute('[data-action=editor-play]', 'aria-pressed'), 'true');
  await page.click('[data-action=editor-play]');
  await page.click('[data-action=done]');
});

test('a conversion is touched up before it is applied, and the page passes axe-core with the editor open', async () => {
  await fresh();
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('canvas[data-frame="boot"]')]);
  await chooser.setFiles(dir.file('photo.png'));
  await page.waitForSelector('.preview:not([hidden])');
  await page.click('[data-action=edit-preview][data-index="0"]');
  await page.waitForSelector('#editor:not([hidden])');
  assert.match(await page.textContent('.editor-title'), /Touching up the new boot logo/);
  // axe-core run in the page as the test driver runs its own scripts (the page's policy
  // allows no script of another source, rightly).
  await page.evaluate(`${readFileSync(AXE, 'utf8')}; true`);
  const violations = await page.evaluate(async () => (await window.axe.run(document)).violations
    .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`));
  assert.deepEqual(violations, []);
  await page.click('#editor [data-action=invert]');
  await page.click('#editor [data-action=flip-h]');
  await page.click('[data-action=done]');
  await page.click('[data-action=apply]');
  await page.waitForSelector('.preview', { state: 'hidden' });
  // What was applied is the conversion inverted and flipped, as the command line's convert
  // gives it and the drawing's own steps worked out here make it.
  const out = dir.file('photo-frame.bmp');
  cli('convert', dir.file('photo.png'), out, ...optionWords(DEFAULTS));
  const converted = bmpRgba(new Uint8Array(readFileSync(out))).rgba;
  const shown = await canvasPixels('boot');
  let wrong = 0;
  for (let y = 0; y < 48; y++) {
    for (let x = 0; x < 64; x++) {
      const was = converted[(y * 64 + 63 - x) * 4 + 2] > 100;
      wrong += (shown[(y * 64 + x) * 4 + 2] > 100) === was;
    }
  }
  assert.equal(wrong, 0);
});

test('the editor covers the page, inert behind it, and the browser\'s Back closes it, not the page', async () => {
  await fresh();
  const url = page.url();
  await openEditor('quit-3');
  assert.ok(await page.evaluate(() => document.querySelector('.row[data-row=quit]').closest('[inert]') !== null), 'the page behind is not inert');
  await page.evaluate(() => history.back());
  await page.waitForSelector('#editor', { state: 'hidden' });
  assert.equal(page.url(), url);
  assert.equal(await page.evaluate(() => document.querySelectorAll('[inert]').length), 0);
  // Closed by Done, and opened again: Back closes it again, and the page stays.
  await openEditor('quit-3');
  await page.click('[data-action=done]');
  await page.waitForSelector('#editor', { state: 'hidden' });
  await openEditor('boot');
  await page.evaluate(() => history.back());
  await page.waitForSelector('#editor', { state: 'hidden' });
  assert.equal(page.url(), url);
  assert.ok(await page.isVisible('#pictures'));
});

test('a stroke that changes nothing is no step of undo, in the editor and in a touch-up', async () => {
  await fresh();
  await openEditor('boot');
  await page.click('#editor [data-action=clear]');
  await written('boot');
  const p = await pixelPoint(4, 4);
  await page.mouse.click(p.x, p.y);
  await written('boot');
  // The eraser on a dark pixel changes nothing: one Undo then takes back the pen's pixel.
  await page.click('[data-tool=eraser]');
  const q = await pixelPoint(20, 20);
  await page.mouse.click(q.x, q.y);
  await page.click('[data-action=editor-undo]');
  await page.waitForFunction(() => /Undone/.test(document.querySelector('[data-says=editor]').textContent));
  assert.deepEqual(litOf(await editorPixels()), []);
  await page.click('[data-action=done]');
  // A touch-up that changes nothing is no touch-up: the preview's settings are not held.
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('canvas[data-frame="boot"]')]);
  await chooser.setFiles(dir.file('photo.png'));
  await page.waitForFunction(() => !document.querySelector('.preview').hidden);
  await previewSettled();
  await page.click('[data-action=edit-preview][data-index="0"]');
  await page.click('#editor [data-action=clear]');
  await page.click('[data-action=editor-undo]');
  await page.waitForFunction(() => !document.querySelector('fieldset.options').disabled);
  await page.click('#editor [data-action=clear]');
  await page.click('#editor [data-action=clear]');
  await page.click('[data-action=editor-undo]');
  await page.click('[data-action=done]');
  assert.equal(await page.isDisabled('input[name=invert]'), false, 'a touch-up that changed nothing holds the settings');
  await page.click('[data-action=cancel]');
});

test('the editor works by touch on a phone, within its width', async () => {
  const context = await browser.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
  const phone = await context.newPage();
  await phone.goto(base);
  await phone.waitForSelector('html[data-ready=true]');
  await phone.setInputFiles('input[type=file][name=firmware]', firmware);
  await phone.waitForSelector('#pictures:not([hidden])');
  await openEditor('boot', phone);
  await phone.tap('#editor [data-action=clear]');
  const p = await pixelPoint(5, 6, phone);
  await phone.touchscreen.tap(p.x, p.y);
  assert.deepEqual(litOf(await editorPixels(phone)), ['5,6']);
  const scale = Number(await phone.getAttribute('canvas[data-editor]', 'data-scale'));
  const widths = await phone.evaluate(() => [document.documentElement.scrollWidth,
    document.querySelector('canvas[data-editor]').getBoundingClientRect().right]);
  console.log(`phone_scale=${scale} (${scale * 3} device pixels at 3x)`);
  assert.ok(widths[0] <= 390 && widths[1] <= 390, `wider than the phone: ${widths}`);
  await context.close();
});

test('opened as a file, the page says at once that it must be served, and how', async () => {
  const other = await browser.newPage();
  await other.goto(`file://${join(WEB_DIR, 'index.html')}`);
  assert.match(await other.textContent('[data-hook=needs-server]'), /must be served.*make web/s);
  await other.close();
  // Served, its scripts ran and took the warning away.
  assert.equal(await page.$('[data-hook=needs-server]'), null);
});

test('the page makes no request outside its own folder', () => {
  assert.ok(requests.length > 0);
  const outside = requests.filter((u) => !u.startsWith(base) && !u.startsWith('blob:') && !u.startsWith('data:'));
  assert.deepEqual(outside, []);
});

// The preview's frame as its canvas shows it: the RGBA of its first picture.
function previewPixels() {
  return page.evaluate(() => {
    const c = document.querySelector('.preview-frames canvas');
    return Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data);
  });
}

// Waits until the preview shows the settings as they are (Apply no longer waits).
async function previewSettled() {
  await page.waitForFunction(() => !document.querySelector('[data-action=apply]').disabled
    && document.querySelector('.working').hidden);
}

// Timed, not asserted: from a key's press on the preview to its new frame drawn, in the
// page's own clock, ten steps right and left: the first frame shown (a large picture's quick
// one, from fewer pixels) and the exact one, their medians and the slowest exact one.
async function placementSteps() {
  const first = [], exact = [];
  for (let i = 0; i < 10; i++) {
    await previewSettled();
    const [f, e] = await page.evaluate((right) => new Promise((resolve) => {
      const t0 = performance.now();
      const since = (name) => performance.getEntriesByName(name).filter((m) => m.startTime > t0).map((m) => m.startTime - t0);
      new PerformanceObserver((list, observer) => {
        const done = since('quorvane-preview');
        if (done.length) {
          observer.disconnect();
          resolve([Math.min(...since('quorvane-preview-quick'), done[0]), done[0]]);
        }
      }).observe({ entryTypes: ['mark'] });
      document.querySelector('.preview-frames').dispatchEvent(new KeyboardEvent('keydown', { key: right ? 'ArrowRight' : 'ArrowLeft', bubbles: true }));
    }), i % 2 === 0);
    first.push(f);
    exact.push(e);
  }
  await previewSettled();
  const median = (t) => { t.sort((a, b) => a - b); return ((t[4] + t[5]) / 2).toFixed(1); };
  return { first: median(first), exact: median(exact), slowest: exact.at(-1).toFixed(1) };
}

test('a photo is moved and zoomed on the preview by keyboard, drag and wheel, and written over, as the command line does it', async () => {
  await fresh();
  // An ordinary photo's size: 1600 x 1200.
  const photo = dir.file('large.png');
  imagemagick('-seed', '11', '-size', '1600x1200', 'plasma:fractal', '-strip', `PNG24:${photo}`);
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('canvas[data-frame="boot"]')]);
  await chooser.setFiles(photo);
  await page.waitForSelector('.preview:not([hidden])');
  await previewSettled();
  const value = (name) => page.inputValue(`fieldset.options input[name=${name}]`);
  // From the keyboard, on the preview: three pixels right, ten down (Shift), zoomed in twice.
  await page.focus('.preview-frames');
  for (const key of ['ArrowRight', 'ArrowRight', 'ArrowRight', 'Shift+ArrowDown', '+', '+']) await page.keyboard.press(key);
  assert.deepEqual([await value('offset-x'), await value('offset-y'), await value('zoom')], ['3', '10', '120']);
  // A drag left by a quarter of the canvas's width is 16 frame pixels; a notch of the wheel
  // up zooms by a tenth.
  await previewSettled();
  const box = await page.locator('.preview-frames canvas').first().boundingBox();
  const before = await previewPixels();
  const started = Date.now();
  const [at, dy] = [box.x + box.width * 0.625, box.y + box.height / 2];
  await page.mouse.move(at, dy);
  await page.mouse.down();
  await page.mouse.move(at - box.width / 8, dy, { steps: 4 });
  await page.mouse.move(at - box.width / 4, dy, { steps: 4 });
  await page.mouse.up();
  await previewSettled();
  const moved = Date.now() - started;
  assert.equal(await value('offset-x'), '-13');
  assert.notDeepEqual(await previewPixels(), before, 'the drag did not change the preview');
  await page.mouse.move(box.x + box.width / 2, dy);
  await page.mouse.wheel(0, -100);
  await page.waitForFunction(() => document.querySelector('input[name=zoom]').value === '132');
  const steps = await placementSteps();
  console.log(`placement: a step on a 1600 x 1200 photo shows its first frame in ${steps.first} ms and the exact `
    + `one in ${steps.exact} ms (medians of 10; slowest ${steps.slowest}); a drag of 8 steps settled in ${moved} ms`);
  // The words over it, at the frame's foot, outlined. A word longer than a line is refused,
  // naming the fonts that hold it, and the preview stays open until the words change.
  await page.evaluate(() => { document.querySelector('details.overlay').open = true; });
  await page.fill('input[name=overlay-text]', 'Alexandrine');
  await page.waitForFunction(() => /the word "Alexandrine" has 11 characters, and a line of 6x13 holds 10: a font whose line holds it: 5x7 \(12\), 5x8 \(12\)/
    .test(document.querySelector('.preview .note').textContent));
  assert.equal(await page.isVisible('.preview'), true);
  assert.equal(await page.isDisabled('[data-action=apply]'), true);
  await page.fill('input[name=overlay-text]', 'Jane Doe');
  await previewSettled();
  await page.click('[data-action=apply]');
  await page.waitForSelector('.preview', { state: 'hidden' });
  const bytes = await downloaded();
  const [x, y, zoom] = [await value('offset-x'), await value('offset-y'), await value('zoom')];
  assert.deepEqual([x, y, zoom], ['-13', '10', '132']);
  cli('import', firmware, `boot=${photo}`, ...optionWords(DEFAULTS), `--zoom=${zoom}`, `--offset=${x},${y}`,
    '--text', 'Jane Doe', '-o', dir.file('composed.bin'));
  assert.ok(sameBytes(bytes, new Uint8Array(readFileSync(dir.file('composed.bin')))), 'the download differs');
  await page.evaluate(() => {
    const words = document.querySelector('input[name=overlay-text]');
    words.value = '';
    words.dispatchEvent(new Event('input'));
    document.querySelector('details.overlay').open = false;
  });
  // A phone's 12-megapixel photo (4000 x 3000, JPEG), moved the same way: its steps timed.
  const phone = dir.file('phone.jpg');
  imagemagick('-seed', '11', '-size', '4000x3000', 'plasma:fractal', '-strip', '-quality', '90', phone);
  const [again] = await Promise.all([page.waitForEvent('filechooser'), page.click('canvas[data-frame="start-1"]')]);
  await again.setFiles(phone);
  await page.waitForSelector('.preview:not([hidden])');
  await page.focus('.preview-frames');
  const large = await placementSteps();
  assert.equal(await value('offset-x'), '0', 'a new picture starts in the middle; ten steps right and left come back');
  console.log(`placement: a step on a 4000 x 3000 photo shows its first frame in ${large.first} ms and the exact `
    + `one in ${large.exact} ms (medians of 10; slowest ${large.slowest})`);
  await page.click('[data-action=cancel]');
});


test('a click on the preview, with "Dragging the preview places the words", puts them at the pixel under it, as --text-at', async () => {
  await fresh();
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('canvas[data-frame="boot"]')]);
  await chooser.setFiles(dir.file('photo.png'));
  await previewSettled();
  await page.evaluate(() => { document.querySelector('details.overlay').open = true; });
  await page.fill('input[name=overlay-text]', 'Hi');
  await page.check('input[name=drag-words]');
  await previewSettled();
  // The middle of pixel (10, 5).
  const box = await page.locator('.preview-frames canvas').boundingBox(), s = box.width / 64;
  await page.mouse.click(box.x + 10.5 * s, box.y + 5.5 * s);
  assert.deepEqual([await page.inputValue('input[name=overlay-x]'), await page.inputValue('input[name=overlay-y]')], ['10', '5']);
  await previewSettled();
  await page.click('[data-action=apply]');
  await page.waitForSelector('.preview', { state: 'hidden' });
  cli('import', firmware, `boot=${dir.file('photo.png')}`, ...optionWords(DEFAULTS), '--text', 'Hi', '--text-at', '10,5', '-o', dir.file('words-at.bin'));
  assert.ok(sameBytes(await downloaded(), new Uint8Array(readFileSync(dir.file('words-at.bin')))), 'the download differs from --text-at 10,5');
});

test('a font file chosen beside the words draws them in it, as --font FILE does; one that is no font is refused, saying why', async () => {
  await fresh();
  writeFileSync(dir.file('tiny.bdf'), TINY_BDF);
  writeFileSync(dir.file('junk.ttf'), 'not a font at all');
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('canvas[data-frame="boot"]')]);
  await chooser.setFiles(dir.file('photo.png'));
  await previewSettled();
  await page.evaluate(() => { document.querySelector('details.overlay').open = true; });
  await page.setInputFiles('input[data-input=font-file]', dir.file('junk.ttf'));
  await page.waitForFunction(() => /the font junk\.ttf cannot be read: not a BDF, PCF, TrueType or OpenType font/
    .test(document.querySelector('[data-says=picture]').textContent));
  await page.setInputFiles('input[data-input=font-file]', dir.file('tiny.bdf'));
  await page.waitForFunction(() => document.querySelector('select[name=overlay-font]').value === 'tiny.bdf');
  await page.fill('input[name=overlay-text]', 'iA i');
  await previewSettled();
  await page.click('[data-action=apply]');
  await page.waitForSelector('.preview', { state: 'hidden' });
  cli('import', firmware, `boot=${dir.file('photo.png')}`, ...optionWords(DEFAULTS), '--text', 'iA i',
    '--font', dir.file('tiny.bdf'), '-o', dir.file('font-file.bin'));
  assert.ok(sameBytes(await downloaded(), new Uint8Array(readFileSync(dir.file('font-file.bin')))), 'the download differs from --font tiny.bdf');
});

test('a preview touched up holds its settings, saying so, so that the touch-ups are never lost unsaid', async () => {
  await fresh();
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('canvas[data-frame="boot"]')]);
  await chooser.setFiles(dir.file('photo.png'));
  await previewSettled();
  await page.click('[data-action=edit-preview][data-index="0"]');
  await page.waitForSelector('#editor:not([hidden])');
  await page.click('#editor [data-action=clear]');
  await page.click('[data-tool=pen]');
  for (const x of [3, 4, 5]) {
    const p = await pixelPoint(x, 2);
    await page.mouse.click(p.x, p.y);
  }
  await page.click('[data-action=done]');
  // The settings cannot be changed under the touch-ups: held, and said so.
  assert.equal(await page.isDisabled('input[name=invert]'), true, 'a setting can still be changed over the touch-ups');
  assert.match(await page.textContent('.preview .held'), /Touched up: the settings are held/);
  // Applied, the touch-ups are what is written.
  await page.click('[data-action=apply]');
  await page.waitForSelector('.preview', { state: 'hidden' });
  const shown = await canvasPixels('boot');
  const lit = [];
  for (let i = 0; i < 64 * 48; i++) if (shown[i * 4 + 2] > 100) lit.push(`${i % 64},${Math.floor(i / 64)}`);
  assert.deepEqual(lit, ['3,2', '4,2', '5,2']);
  // Dropped on purpose, the settings are free again.
  const [again] = await Promise.all([page.waitForEvent('filechooser'), page.click('canvas[data-frame="boot"]')]);
  await again.setFiles(dir.file('photo.png'));
  await page.waitForFunction(() => !document.querySelector('.preview').hidden);
  await previewSettled();
  assert.equal(await page.isDisabled('input[name=invert]'), false);
  await page.click('[data-action=edit-preview][data-index="0"]');
  await page.click('#editor [data-action=invert]');
  await page.click('[data-action=done]');
  assert.equal(await page.isDisabled('input[name=invert]'), true);
  await page.click('[data-action=drop-touch-ups]');
  assert.equal(await page.isDisabled('input[name=invert]'), false);
  assert.equal(await page.isHidden('.preview .held'), true);
  await page.click('[data-action=cancel]');
});

test('a new picture starts whole and without words; the conversion\'s settings are kept for its own part of the player', async () => {
  await fresh();
  const choose = async (frame, label) => {
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click(`canvas[data-frame="${frame}"]`)]);
    await chooser.setFiles(dir.file('photo.png'));
    await page.waitForFunction((l) => !document.querySelector('.preview').hidden &&
      document.querySelector('.preview-target').textContent.endsWith(l), label);
    await previewSettled();
  };
  const values = () => page.evaluate(() => ['zoom', 'offset-x', 'offset-y', 'overlay-text', 'dither']
    .map((n) => document.querySelector(`fieldset.options [name=${n}]`).value));
  await choose('boot', 'the boot logo');
  await page.evaluate(() => { for (const d of document.querySelectorAll('details.placement, details.overlay')) d.open = true; });
  await page.fill('input[name=zoom]', '150');
  await page.fill('input[name=offset-x]', '7');
  await page.fill('input[name=overlay-text]', 'Hi');
  await page.selectOption('select[name=dither]', 'floyd-steinberg');
  await previewSettled();
  await page.click('[data-action=apply]');
  await page.waitForSelector('.preview', { state: 'hidden' });
  // Another part of the player: whole, no words, the defaults' dithering.
  await choose('start-3', 'the start animation, picture 3');
  const dflt = await page.evaluate(() => document.querySelector('select[name=dither]').options[0] && document.querySelector('select[name=dither]').value);
  assert.deepEqual(await values(), ['100', '0', '0', '', 'auto']);
  assert.equal(dflt, 'auto');
  await page.click('[data-action=cancel]');
  // The boot logo again: whole and without words, its dithering kept.
  await choose('boot', 'the boot logo');
  assert.deepEqual(await values(), ['100', '0', '0', '', 'floyd-steinberg']);
  await page.click('[data-action=cancel]');
});

// A page of its own, the sample firmware loaded; `prepare(page)` run before it opens.
async function ownPage(prepare = async () => {}) {
  const other = await browser.newPage({ acceptDownloads: true, viewport: VIEWPORT });
  other.on('filechooser', () => {});
  other.on('pageerror', (e) => console.log(`page error: ${e.message}`));
  await prepare(other);
  await other.goto(base);
  await other.waitForSelector('html[data-ready=true]');
  await other.setInputFiles('input[type=file][name=firmware]', firmware);
  await other.waitForSelector('#pictures:not([hidden])');
  return other;
}

test('on the page\'s own clock: an animation stopped stays still, and the engine is never said stopped for requests it answered', async () => {
  const other = await ownPage((p) => p.clock.install());
  const ms = await other.evaluate(() => 1000 / 10);
  const shown = () => other.evaluate(() => document.querySelector('canvas[data-player=start]').toDataURL());
  await other.click('[data-action=play][data-row=start]');
  const seen = new Set();
  for (let k = 0; k < 8; k++) {
    await other.clock.runFor(ms);
    seen.add(await shown());
  }
  assert.ok(seen.size > 1, 'the animation did not play');
  await other.click('[data-action=play][data-row=start]');
  assert.equal(await other.getAttribute('[data-action=play][data-row=start]', 'aria-pressed'), 'false');
  const stopped = await shown();
  for (let k = 0; k < 12; k++) {
    await other.clock.runFor(ms);
    assert.equal(await shown(), stopped, 'the animation goes on after Stop');
  }
  // Three minutes on, longer than a request is waited for: every request was answered, so the
  // page goes on working.
  await other.clock.runFor(180000);
  assert.doesNotMatch(await other.textContent('#message'), /engine stopped/);
  const [chooser] = await Promise.all([other.waitForEvent('filechooser'), other.click('canvas[data-frame="boot"]')]);
  await chooser.setFiles(dir.file('photo.png'));
  await other.waitForSelector('.preview:not([hidden])');
  assert.doesNotMatch(await other.textContent('#message'), /engine stopped/);
  await other.close();
});

test('a touch-up whose answer comes once its preview is gone is never written into the next one', async () => {
  // The worker's answers to a touch-up held back until let go.
  const other = await ownPage((p) => p.addInitScript(() => {
    const post = Worker.prototype.postMessage;
    window.heldPacks = [];
    Worker.prototype.postMessage = function (message, transfer) {
      if (window.holdPacks && message?.type === 'pack') return void window.heldPacks.push(() => post.call(this, message, transfer));
      return post.call(this, message, transfer);
    };
  }));
  const choose = async (file) => {
    const [chooser] = await Promise.all([other.waitForEvent('filechooser'), other.click('canvas[data-frame="boot"]')]);
    await chooser.setFiles(file);
    await other.waitForFunction(() => !document.querySelector('.preview').hidden && !document.querySelector('[data-action=apply]').disabled);
  };
  await choose(dir.file('photo.png'));
  await other.click('[data-action=edit-preview][data-index="0"]');
  await other.evaluate(() => { window.holdPacks = true; });
  await other.click('#editor [data-action=fill]');
  await other.waitForFunction(() => window.heldPacks.length === 1);
  await other.click('[data-action=done]');
  await other.click('[data-action=cancel]');
  await other.evaluate(() => { window.holdPacks = false; });
  await choose(dir.file('out/start-1.bmp'));
  // The touch-up's answer let go, then a request answered after it (a firmware of the wrong
  // length refused): by then the answer was taken, or dropped.
  await other.evaluate(() => window.heldPacks.shift()());
  await other.setInputFiles('input[type=file][name=firmware]', dir.file('short.bin'));
  await other.waitForFunction(() => /short\.bin: not the accepted release/.test(document.querySelector('#message').textContent));
  await other.click('[data-action=apply]');
  await other.waitForSelector('.preview', { state: 'hidden' });
  const [download] = await Promise.all([other.waitForEvent('download'), other.click('[data-action=download]')]);
  const path = dir.file('stale-touch-up.bin');
  await download.saveAs(path);
  cli('import', firmware, `boot=${dir.file('out/start-1.bmp')}`, '-o', dir.file('stale-expected.bin'));
  assert.ok(sameBytes(new Uint8Array(readFileSync(path)), new Uint8Array(readFileSync(dir.file('stale-expected.bin')))),
    'the touch-up of the preview before was written into this one');
  await other.close();
});

test('beside a JPEG\'s preview the page says that its frame may stand a few hundred pixels from the command line\'s', async () => {
  await fresh();
  const jpeg = dir.file('photo.jpg');
  imagemagick(dir.file('photo.png'), '-quality', '85', jpeg);
  for (const [file, said] of [[jpeg, true], [dir.file('photo.png'), false]]) {
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('canvas[data-frame="boot"]')]);
    await chooser.setFiles(file);
    await page.waitForFunction((n) => !document.querySelector('.preview').hidden &&
      document.querySelector('.preview-target').textContent.startsWith(n), basename(file));
    await previewSettled();
    assert.equal(/A JPEG is decoded by this browser.*a few hundred of the 3072 pixels/.test(await page.textContent('.preview .note')), said, file);
    await page.click('[data-action=cancel]');
  }
});

test('an animation\'s preview plays before it is applied, and the picture chosen shows small beside its preview', async () => {
  await fresh();
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('[data-action=replace-row][data-row=start]')]);
  await chooser.setFiles(join(DATA_DIR, 'bands6.gif'));
  await page.waitForSelector('.preview:not([hidden])');
  await previewSettled();
  // Each frame the player shows is one of the new frames, in turn.
  const same = (k) => page.evaluate((i) => {
    const data = (c) => c.getContext('2d').getImageData(0, 0, 64, 48).data.join();
    return data(document.querySelector('.preview-player')) === data(document.querySelectorAll('.preview-frames canvas')[i]);
  }, k);
  await page.click('[data-action=preview-play]');
  assert.equal(await page.getAttribute('[data-action=preview-play]', 'aria-pressed'), 'true');
  assert.ok(await same(0), 'the first frame is not shown first');
  await page.waitForFunction(() => {
    const data = (c) => c.getContext('2d').getImageData(0, 0, 64, 48).data.join();
    return data(document.querySelector('.preview-player')) === data(document.querySelectorAll('.preview-frames canvas')[1]);
  });
  await page.click('[data-action=preview-play]');
  assert.equal(await page.getAttribute('[data-action=preview-play]', 'aria-pressed'), 'false');
  // The GIF as chosen, beside the name.
  await page.waitForFunction(() => {
    const img = document.querySelector('.preview-target img.source');
    return !img.hidden && img.naturalWidth > 0;
  });
  assert.match(await page.getAttribute('.preview-target img.source', 'alt'), /bands6\.gif, as chosen/);
  await page.click('[data-action=cancel]');
  // A single picture's preview has no player.
  const [again] = await Promise.all([page.waitForEvent('filechooser'), page.click('canvas[data-frame="boot"]')]);
  await again.setFiles(dir.file('photo.png'));
  await page.waitForFunction(() => !document.querySelector('.preview').hidden && /boot logo/.test(document.querySelector('.preview-target').textContent));
  assert.equal(await page.isVisible('[data-action=preview-play]'), false);
  await page.click('[data-action=cancel]');
});

test('a picture pasted is taken as one dropped: on the picture focused, or in place of the open preview\'s', async () => {
  await fresh();
  const paste = (name, bytes) => page.evaluate(([fileName, b64]) => {
    const data = new DataTransfer();
    data.items.add(new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], fileName, { type: 'image/png' }));
    document.activeElement.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, [name, Buffer.from(bytes).toString('base64')]);
  // Nothing focused: said where to paste.
  await page.evaluate(() => document.activeElement?.blur());
  await paste('image.png', readFileSync(dir.file('photo.png')));
  await page.waitForFunction(() => /A picture pasted: first click or Tab to the picture/.test(document.querySelector('#message').textContent));
  await page.focus('canvas[data-frame="quit-4"]');
  await paste('image.png', readFileSync(dir.file('photo.png')));
  await page.waitForFunction(() => !document.querySelector('.preview').hidden &&
    document.querySelector('.preview-target').textContent === 'pasted.png as the quit animation, picture 4');
  await previewSettled();
  // With the preview open, a second paste takes its place.
  await page.focus('[data-action=apply]');
  await paste('logo.png', readFileSync(dir.file('out/boot.bmp')));
  await page.waitForFunction(() => document.querySelector('.preview-target').textContent === 'logo.png as the quit animation, picture 4');
  await previewSettled();
  await page.click('[data-action=apply]');
  await page.waitForSelector('.preview', { state: 'hidden' });
  assert.deepEqual(await canvasPixels('quit-4'), await canvasPixels('boot'));
});

test('the work is kept across a reload: offered back, said, restored with its undo, or discarded', async () => {
  const other = await ownPage();
  const [chooser] = await Promise.all([other.waitForEvent('filechooser'), other.click('canvas[data-frame="start-2"]')]);
  await chooser.setFiles(dir.file('photo.png'));
  await other.waitForFunction(() => !document.querySelector('.preview').hidden && !document.querySelector('[data-action=apply]').disabled);
  await other.click('[data-action=apply]');
  await other.waitForFunction(() => /1 picture changed/.test(document.querySelector('.changed-count').textContent));
  const pixels = (p) => p.evaluate(() => [...document.querySelectorAll('canvas[data-frame]')].map((c) => c.toDataURL()));
  const changed = await pixels(other);
  other.on('dialog', (d) => d.accept());
  await other.reload();
  await other.waitForSelector('html[data-ready=true]');
  await other.waitForSelector('[data-hook=kept]:not([hidden])');
  assert.match(await other.textContent('[data-hook=kept]'), /Kept from your last visit: resource\.bin with 1 picture changed, 1 step of undo\./);
  await other.click('[data-action=restore]');
  await other.waitForFunction(() => /Restored from your last visit/.test(document.querySelector('[data-says=firmware]').textContent));
  assert.deepEqual(await pixels(other), changed);
  // Its undo too: back to the pictures as loaded.
  await other.click('.history [data-action=undo]');
  await other.waitForFunction(() => document.querySelector('.changed-count').textContent === '');
  await other.click('.history [data-action=redo]');
  await other.waitForFunction(() => /1 picture changed/.test(document.querySelector('.changed-count').textContent));
  // Discarded, it is not offered again.
  await other.reload();
  await other.waitForSelector('[data-hook=kept]:not([hidden])');
  await other.click('[data-action=discard]');
  await other.waitForFunction(() => /discarded/.test(document.querySelector('[data-says=firmware]').textContent));
  await other.reload();
  await other.waitForSelector('html[data-ready=true]');
  await other.waitForSelector('html[data-kept]');
  assert.equal(await other.getAttribute('html', 'data-kept'), 'none');
  assert.equal(await other.isVisible('[data-hook=kept]'), false);
  await other.close();
});

test('installed, a resource.bin opened from the system is loaded, and a picture opened with it taken as one pasted', async () => {
  // The browser's queue of files an installed page is launched with, as Chromium gives it.
  const other = await browser.newPage({ viewport: VIEWPORT });
  other.on('pageerror', (e) => console.log(`page error: ${e.message}`));
  await other.addInitScript(() => {
    Object.defineProperty(window, 'launchQueue', { configurable: true, value: { setConsumer: (consume) => { window.launched = consume; } } });
  });
  await other.goto(base);
  await other.waitForSelector('html[data-ready=true]');
  await other.evaluate(([b64, picture]) => {
    const handle = (name, text) => ({ getFile: async () => new File([Uint8Array.from(atob(text), (c) => c.charCodeAt(0))], name) });
    window.launched({ files: [handle('resource.bin', b64), handle('photo.png', picture)] });
  }, [Buffer.from(original).toString('base64'), readFileSync(dir.file('photo.png')).toString('base64')]);
  await other.waitForFunction(() => /resource\.bin: the accepted release/.test(document.querySelector('#message').textContent) ||
    !document.querySelector('#pictures').hidden);
  // With no picture focused, said where to put it.
  await other.waitForFunction(() => /A picture pasted: first click or Tab to the picture/.test(document.querySelector('#message').textContent));
  assert.equal(await other.isVisible('#pictures'), true);
  await other.close();
});
