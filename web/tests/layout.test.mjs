// The page in a person's hand, in Chromium at 1280 x 800 and on a 390 x 844 phone (touch, 3
// device pixels a CSS pixel): what it says is where they look, the pictures in view and
// sharp, an editor that fits a finger, and a page that works offline once visited.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, readdirSync as list, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { after, before, test } from 'node:test';
import { deflateSync, gzipSync } from 'node:zlib';

import { launch } from '../browser.mjs';
import { serve } from '../serve.mjs';
import { cli, EDITOR_IN_VIEW, imagemagick, KEEP_PREVIEWS, OFF_SCREEN, offColumns, PREVIEW_IN_VIEW, sameBytes, sampleFirmware, scratch,
  sidewaysPhoto, WEB_DIR } from './support.mjs';

const AXE = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
const DESKTOP = { viewport: { width: 1280, height: 800 } };
const PHONE = { viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, hasTouch: true, isMobile: true };
const SIZES = [['desktop', DESKTOP], ['phone', PHONE]];

let browser, server, base, dir, firmware, original;

before(async () => {
  dir = scratch();
  firmware = dir.file('resource.bin');
  original = sampleFirmware(firmware);
  imagemagick('-seed', '7', '-size', '100x75', 'plasma:fractal', '-strip', `PNG24:${dir.file('photo.png')}`);
  writeFileSync(dir.file('notes.txt'), 'not a picture\n');
  writeFileSync(dir.file('short.bin'), original.slice(0, 1000));
  // The start of a HEIC file as a phone writes it: its file-type box, brand heic.
  writeFileSync(dir.file('logo.heic'), Buffer.concat([Buffer.from([0, 0, 0, 24]), Buffer.from('ftypheic\0\0\0\0mif1heic'), Buffer.alloc(64)]));
  ({ server, url: base } = await serve(WEB_DIR));
  browser = await launch();
});

after(async () => {
  await browser?.close();
  server?.close();
  dir?.remove();
});

// A page of its own at a size, served and ready, the sample firmware loaded; `text`, the
// browser's text size in per cent (a phone's setting for larger text).
async function opened(size, text = 100) {
  const context = await browser.newContext({ acceptDownloads: true, ...size });
  const page = await context.newPage();
  if (text !== 100) {
    const cdp = await context.newCDPSession(page);
    await cdp.send('Page.enable');
    await cdp.send('Page.setFontSizes', { fontSizes: { standard: (16 * text) / 100, fixed: (13 * text) / 100 } });
  }
  page.on('pageerror', (e) => console.log(`page error: ${e.message}`));
  page.on('filechooser', () => {});
  await page.goto(base);
  await page.waitForSelector('html[data-ready=true]');
  await page.setInputFiles('input[type=file][name=firmware]', firmware);
  await page.waitForSelector('#pictures:not([hidden])');
  return { context, page };
}

// The element's box against the viewport: wholly in it or not.
function inView(page, selector) {
  return page.evaluate((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    // Within a CSS pixel: a scroll position is whole, a layout need not be.
    return r.width > 0 && r.top > -1 && r.left > -1 && r.bottom < innerHeight + 1 && r.right < innerWidth + 1;
  }, selector);
}

async function choosePicture(page, target, file) {
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click(target)]);
  await chooser.setFiles(file);
}

const tap = (page, selector) => (page.context()._options?.hasTouch ? page.tap(selector) : page.click(selector));

test('once a firmware loads its pictures are in view, on a phone turned too, each frame pixel a whole number of device pixels', async () => {
  const turned = (width, height) => ({ ...PHONE, viewport: { width, height } });
  for (const [name, size] of [...SIZES, ['phone turned', turned(844, 390)], ['small phone turned', turned(640, 360)]]) {
    const { context, page } = await opened(size);
    if (process.env.QV_SCREENSHOTS) await page.screenshot({ path: join(process.env.QV_SCREENSHOTS, `loaded-${name}.png`) });
    // All fifteen, on the phone too, and the animations' players.
    const wanted = await page.$$eval('canvas[data-frame]', (all) => all.map((c) => c.dataset.frame));
    assert.equal(wanted.length, 15);
    for (const frame of wanted) assert.ok(await inView(page, `canvas[data-frame="${frame}"]`), `${name}: ${frame} is not in view`);
    for (const row of ['start', 'quit']) assert.ok(await inView(page, `canvas[data-player="${row}"]`), `${name}: the ${row} player is not in view`);
    // Each canvas on the page, the preview's too, at whole device pixels a frame pixel.
    await choosePicture(page, 'canvas[data-frame="boot"]', dir.file('photo.png'));
    await page.waitForSelector('.preview:not([hidden])');
    const sizes = await page.evaluate(() => [...document.querySelectorAll('.frames canvas, .preview-frames canvas, canvas.player')]
      .map((c) => {
        const r = c.getBoundingClientRect(), style = getComputedStyle(c);
        const w = r.width - parseFloat(style.borderLeftWidth) - parseFloat(style.borderRightWidth);
        const h = r.height - parseFloat(style.borderTopWidth) - parseFloat(style.borderBottomWidth);
        // Laid out in 64ths of a CSS pixel, painted at whole device pixels.
        return [c.dataset.frame ?? (c.classList.contains('player') ? 'player' : 'preview-frames'), Math.round(w * devicePixelRatio) / 64, Math.round(h * devicePixelRatio) / 48];
      }));
    for (const [which, across, down] of sizes) {
      assert.ok(Number.isInteger(across) && across === down, `${name}: ${which} is drawn at ${across} x ${down} device pixels a frame pixel`);
    }
    const of = (w) => sizes.find(([n]) => n === w)[1];
    console.log(`${name}: device_pixels_a_frame_pixel picture=${of('boot')} preview=${of('preview-frames')} player=${of('player')}`);
    await context.close();
  }
});

// The phones the page is tried on, held upright and turned, and with the text twice its size.
const PHONES = [[390, 844], [360, 640], [844, 390], [640, 360]].flatMap(([width, height]) => [100, 200]
  .map((text) => [`${width} x ${height}${text === 100 ? '' : ` at ${text} % text`}`, text,
    { viewport: { width, height }, deviceScaleFactor: 3, hasTouch: true, isMobile: true }]));

const offScreen = (page, selectors) => page.evaluate(`(${OFF_SCREEN})(${JSON.stringify(selectors)})`);

test('on a phone, upright, turned and with large text, the preview, Apply and a refusal stay on the screen while a setting moves, and the editor\'s tools and frame are on it', async () => {
  const problems = [];
  for (const [name, text, size] of PHONES) {
    const { context, page } = await opened(size, text);
    const check = async (when, selectors) => {
      for (const p of await offScreen(page, selectors)) problems.push(`${name}, ${when}: ${p}`);
    };
    await choosePicture(page, 'canvas[data-frame="boot"]', dir.file('photo.png'));
    await page.waitForFunction(() => !document.querySelector('.preview').hidden && !document.querySelector('[data-action=apply]').disabled);
    await check('the preview open', PREVIEW_IN_VIEW.slice(0, 2));
    // A setting moved from the settings: the preview follows, in view; and the tone opened.
    await page.evaluate(() => { document.querySelector('details.tone').open = true; });
    await page.locator('input[name=contrast]').scrollIntoViewIfNeeded();
    await page.fill('input[name=contrast]', '30');
    await page.waitForFunction(() => !document.querySelector('[data-action=apply]').disabled);
    await check('a setting moved', PREVIEW_IN_VIEW.slice(0, 2));
    // A refusal of the settings, beside the preview, in view with Apply greyed.
    await page.evaluate(() => { document.querySelector('details.overlay').open = true; });
    await page.locator('input[name=overlay-text]').scrollIntoViewIfNeeded();
    await page.fill('input[name=overlay-text]', 'Alexandrine');
    await page.waitForFunction(() => /holds 10/.test(document.querySelector('.preview .note').textContent));
    // (With large text on a small screen the note may be longer than the screen: its start;
    // on a phone turned, a screen some ten lines of such text high, with Apply, the preview
    // scrolling on its own above them.)
    const sideways = size.viewport.width > size.viewport.height;
    if (text === 100) await check('the words refused', PREVIEW_IN_VIEW);
    else await check('the words refused', PREVIEW_IN_VIEW.slice(sideways ? 1 : 0, 2));
    const noteTop = await page.evaluate(() => document.querySelector('.preview .note').getBoundingClientRect().top);
    if (!(noteTop >= 0 && noteTop + 40 < size.viewport.height)) problems.push(`${name}: the refusal starts at ${noteTop}`);
    if (process.env.QV_SCREENSHOTS) await page.screenshot({ path: join(process.env.QV_SCREENSHOTS, `refusal-${name.replace(/\W+/g, '-')}.png`) });
    await page.fill('input[name=overlay-text]', '');
    await page.waitForFunction(() => !/holds 10/.test(document.querySelector('.preview .note').textContent) &&
      !document.querySelector('[data-action=apply]').disabled);
    await page.tap('[data-action=cancel]');
    await page.waitForSelector('.preview', { state: 'hidden' });
    // The editor, on the boot logo, with the text tool's settings shown.
    await page.tap('[data-action=edit][data-row="0"]');
    await page.waitForSelector('#editor:not([hidden])');
    await check('the editor open', [...EDITOR_IN_VIEW, 'canvas[data-editor]']);
    await page.tap('[data-tool=text]');
    await check('the text tool chosen', EDITOR_IN_VIEW);
    if (process.env.QV_SCREENSHOTS) await page.screenshot({ path: join(process.env.QV_SCREENSHOTS, `editor-${name.replace(/\W+/g, '-')}.png`) });
    // Zoomed in, then the phone turned: the zoom kept, the tools and the frame still on it.
    await page.tap('[data-action=zoom-in]');
    const zoom = await page.textContent('.zoom-level');
    await page.setViewportSize({ width: size.viewport.height, height: size.viewport.width });
    // (Kept as near as a whole number of device pixels a frame pixel allows.)
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const turned = await page.textContent('.zoom-level');
    if (Math.abs(parseFloat(turned) - parseFloat(zoom)) > 5) problems.push(`${name}, turned: the zoom went from ${zoom} to ${turned}`);
    await check('the editor turned', EDITOR_IN_VIEW);
    await context.close();
  }
  assert.deepEqual(problems, []);
});

test('a refusal is said where the action was, in view, and the page-wide box keeps the earlier ones', async () => {
  for (const [name, size] of SIZES) {
    const { context, page } = await opened(size);
    // A picture at the bottom of the page replaced by a file that is none.
    await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
    await choosePicture(page, 'canvas[data-frame="quit-8"]', dir.file('notes.txt'));
    await page.waitForFunction(() => /not a picture/.test(document.querySelector('[data-says=picture]').textContent));
    assert.match(await page.textContent('[data-says=picture]'),
      /^notes\.txt: not a picture this browser can decode: export it as PNG or JPEG, or use the command line/);
    assert.ok(await inView(page, '[data-says=picture]'), `${name}: the picture's refusal is out of view`);
    assert.equal(await page.getAttribute('[data-says=picture]', 'aria-live'), 'polite');
    // A HEIC: what works instead.
    await choosePicture(page, 'canvas[data-frame="boot"]', dir.file('logo.heic'));
    await page.waitForFunction(() => /HEIC/.test(document.querySelector('[data-says=picture]').textContent));
    assert.match(await page.textContent('[data-says=picture]'),
      /logo\.heic: not a picture this browser can decode: a HEIC picture, which this browser cannot read\. Export it as JPEG.*or use the command line, which reads HEIC/);

    // Text too long for the frame, placed from the editor: said in its status line.
    await tap(page, '[data-action=edit][data-row="0"]');
    await page.waitForSelector('#editor:not([hidden])');
    await tap(page, '[data-tool=text]');
    await page.fill('#editor input[name=text]', 'Property of Jane Doe, call 555 0100 if found');
    await page.evaluate(() => window.scrollTo(0, 0));
    await tap(page, '[data-action=text-centred]');
    await page.waitForFunction(() => /fit the frame/.test(document.querySelector('.editor-status').textContent));
    assert.match(await page.textContent('.editor-status [data-says=editor]'), /the text takes \d+ lines.*fit the frame/);
    assert.ok(await inView(page, '[data-says=editor]'), `${name}: the editor's refusal is out of view`);
    await page.keyboard.press('Escape');
    await page.waitForSelector('#editor', { state: 'hidden' });

    // A firmware of the wrong length chosen while the page is scrolled to its end.
    await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
    await page.setInputFiles('input[type=file][name=firmware]', dir.file('short.bin'));
    await page.waitForFunction(() => /wrong length/.test(document.querySelector('[data-says=firmware]').textContent));
    assert.ok(await inView(page, '[data-says=firmware]'), `${name}: the firmware's refusal is out of view: ${await page.evaluate(() => JSON.stringify([scrollY, document.querySelector('[data-says=firmware]').getBoundingClientRect()]))}`);
    // The page-wide box says the latest, and keeps the ones before.
    assert.match(await page.textContent('#message'), /short\.bin: not the accepted release/);
    const log = await page.$$eval('.message-log li', (items) => items.map((i) => i.textContent));
    assert.ok(log.some((t) => /notes\.txt: not a picture/.test(t)) && log.some((t) => /logo\.heic/.test(t)) &&
      log.some((t) => /fit the frame/.test(t)), `the earlier messages: ${JSON.stringify(log)}`);
    await context.close();
  }
});

// A grey PNG of `width` x `height`, made here (a flat picture compresses to little).
function flatPng(width, height) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => { let c = 0xffffffff; for (const v of buf) c = crcTable[(c ^ v) & 0xff] ^ (c >>> 8); return (c ^ 0xffffffff) >>> 0; };
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, 'latin1');
    data.copy(out, 8);
    out.writeUInt32BE(crc(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
  };
  const head = Buffer.alloc(13);
  head.writeUInt32BE(width, 0);
  head.writeUInt32BE(height, 4);
  head[8] = 8;  // 8 bits of grey a pixel
  const row = Buffer.alloc(width + 1, 128);
  row[0] = 0;
  const rows = Buffer.alloc(row.length * height);
  for (let y = 0; y < height; y++) row.copy(rows, y * row.length);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', head),
    chunk('IDAT', deflateSync(rows, { level: 9 })), chunk('IEND', Buffer.alloc(0))]);
}

// The most memory any of Chromium's page processes has held (its peak resident set), in MB.
function pagePeakMb() {
  let most = 0;
  for (const pid of list('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, 'latin1').includes('--type=renderer')) continue;
      const kb = Number(readFileSync(`/proc/${pid}/status`, 'latin1').match(/VmHWM:\s+(\d+)/)?.[1] ?? 0);
      most = Math.max(most, kb / 1024);
    } catch {}
  }
  return Math.round(most);
}

test('a picture of more pixels than a phone can hold decoded is refused before it is decoded, saying the way on; a 48-megapixel one is converted', async () => {
  writeFileSync(dir.file('huge.png'), flatPng(16384, 16384));
  writeFileSync(dir.file('photo-48mp.png'), flatPng(8000, 6000));
  const context = await browser.newContext(PHONE);
  const page = await context.newPage();
  page.on('filechooser', () => {});
  // What the page asks its worker to convert, counted.
  await page.addInitScript(() => {
    const post = Worker.prototype.postMessage;
    window.asked = [];
    Worker.prototype.postMessage = function (message, transfer) {
      window.asked.push(message?.type);
      return post.call(this, message, transfer);
    };
  });
  await page.goto(base);
  await page.waitForSelector('html[data-ready=true]');
  await page.setInputFiles('input[type=file][name=firmware]', firmware);
  await page.waitForSelector('#pictures:not([hidden])');
  const before = await page.evaluate(() => window.asked.length);
  await choosePicture(page, 'canvas[data-frame="boot"]', dir.file('huge.png'));
  await page.waitForFunction(() => /megapixels/.test(document.querySelector('[data-says=picture]').textContent));
  assert.match(await page.textContent('[data-says=picture]'), /^huge\.png: 16384 × 16384, 268 megapixels, more than this page decodes in a phone's memory \(50\)\. Export it smaller, or use the command line/);
  assert.deepEqual(await page.evaluate((n) => window.asked.slice(n), before), [], 'the worker was asked to decode it');
  assert.ok(await inView(page, '[data-says=picture]'));
  await choosePicture(page, 'canvas[data-frame="boot"]', dir.file('photo-48mp.png'));
  await page.waitForFunction(() => !document.querySelector('.preview').hidden && !document.querySelector('[data-action=apply]').disabled, null, { timeout: 60000 });
  console.log(`picture_48mp_png: page process peak ${pagePeakMb()} MB (the most of any page process so far)`);
  await context.close();
});

test('a large photo shows its name at once, then a quick preview, then the exact one', async () => {
  const photo = dir.file('photo-12mp.jpg');
  imagemagick('-size', '4000x3000', '-seed', '3', 'plasma:fractal', '-quality', '90', photo);
  const { context, page } = await opened(DESKTOP);
  await page.evaluate(() => {
    window.seen = [];
    new MutationObserver(() => {
      const said = document.querySelector('[data-says=picture]').textContent;
      const shown = !document.querySelector('.preview').hidden;
      const working = document.querySelector('.preview .working');
      window.seen.push({ said, shown, apply: !document.querySelector('[data-action=apply]').disabled,
        working: working.hidden ? '' : working.textContent });
    }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  await choosePicture(page, 'canvas[data-frame="boot"]', photo);
  await page.waitForFunction(() => !document.querySelector('[data-action=apply]').disabled && !document.querySelector('.preview').hidden);
  const seen = await page.evaluate(() => window.seen);
  const said = seen.findIndex((s) => /photo-12mp\.jpg: reading…/.test(s.said));
  const shown = seen.findIndex((s) => s.shown);
  assert.ok(said >= 0 && said < shown, 'the name and reading… before any preview');
  // The quick preview is shown while Apply still waits for the exact one, and says how far
  // the reading of the whole picture got.
  assert.ok(seen.some((s) => s.shown && !s.apply), 'no quick preview before the exact one');
  const progress = seen.filter((s) => s.shown && !s.apply && /^photo-12mp\.jpg: reading… \d+ %$/.test(s.working));
  assert.ok(progress.length > 0, `no progress before the exact preview: ${JSON.stringify(seen.map((s) => s.working))}`);
  const at = (n) => page.evaluate((m) => performance.getEntriesByName(m).at(-1)?.startTime, n);
  const chosen = await at('quorvane-picture-chosen');
  console.log(`photo_12mp: said_ms=${((await at('quorvane-picture-said')) - chosen).toFixed(1)} ` +
    `first_preview_ms=${((await at('quorvane-preview-quick')) - chosen).toFixed(1)} ` +
    `exact_preview_ms=${((await at('quorvane-preview')) - chosen).toFixed(1)}`);
  await context.close();
});

test('a large animated GIF, decoded by the core, says how much of it was read before its preview', async () => {
  const gif = dir.file('large.gif');
  const frames = [];
  for (let k = 0; k < 6; k++) frames.push('(', '-seed', String(20 + k), '-size', '640x480', 'plasma:fractal', ')');
  imagemagick('-delay', '10', ...frames, gif);
  const { context, page } = await opened(DESKTOP);
  await page.evaluate(() => {
    window.seen = [];
    new MutationObserver(() => window.seen.push({ said: document.querySelector('[data-says=picture]').textContent,
      shown: !document.querySelector('.preview').hidden })).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  });
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('[data-action=replace-row][data-row=start]')]);
  await chooser.setFiles(gif);
  await page.waitForFunction(() => !document.querySelector('[data-action=apply]').disabled && !document.querySelector('.preview').hidden);
  const seen = await page.evaluate(() => window.seen);
  const shown = seen.findIndex((s) => s.shown);
  const said = seen.slice(0, shown).map((s) => s.said.match(/^large\.gif: reading… (\d+) %$/)?.[1]).filter(Boolean).map(Number);
  assert.ok(said.length >= 3 && said.at(-1) === 100, `said before the preview: ${JSON.stringify(seen.slice(0, shown).map((s) => s.said))}`);
  await context.close();
});

test('a large photo stored sideways shows upright in its quick preview, as in its exact one', async () => {
  const photo = dir.file('sideways.jpg');
  sidewaysPhoto(photo);
  const { context, page } = await opened(DESKTOP);
  await page.evaluate(`(${KEEP_PREVIEWS})()`);
  await choosePicture(page, 'canvas[data-frame="boot"]', photo);
  await page.waitForFunction(() => !document.querySelector('[data-action=apply]').disabled && !document.querySelector('.preview').hidden);
  const drawn = await page.evaluate(() => window.drawn);
  assert.equal(drawn.length, 2, 'a quick preview, then the exact one');
  // Worked out by hand (an edge may fall either way).
  for (const [k, frame] of drawn.entries()) {
    assert.ok(offColumns(frame, 32, 50) <= 2 * 48, `preview ${k + 1}: ${offColumns(frame, 32, 50)} pixels not as worked out`);
  }
  await context.close();
});

// Two fingers on the editor's frame, from `from` CSS pixels apart to `to`, about its middle.
async function pinch(page, from, to) {
  const box = await page.locator('.editor-view').boundingBox();
  const x = box.x + box.width / 2, y = box.y + box.height / 2;
  const cdp = await page.context().newCDPSession(page);
  const points = (d) => [{ x: x - d / 2, y, id: 0 }, { x: x + d / 2, y, id: 1 }];
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: points(from) });
  for (let k = 1; k <= 5; k++) {
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: points(from + ((to - from) * k) / 5) });
  }
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  await cdp.detach();
}

test('on a phone the editor zooms by pinch, buttons and the wheel, shows its grid from 8 device pixels, and a pinch draws nothing', async () => {
  const { context, page } = await opened(PHONE);
  await page.tap('[data-action=edit][data-row="0"]');
  await page.waitForSelector('#editor:not([hidden])');
  const scale = async () => Number(await page.getAttribute('canvas[data-editor]', 'data-scale'));
  const lit = () => page.evaluate(() => document.querySelector('.editor-status').textContent.match(/(\d+) pixels lit/)[1]);
  const before = await scale(), litBefore = await lit();
  assert.equal(await page.getAttribute('canvas[data-editor]', 'data-grid'), 'true', `no grid at ${before * 3} device pixels`);
  await pinch(page, 60, 180);
  await page.waitForFunction((s) => Number(document.querySelector('canvas[data-editor]').dataset.scale) > s, before);
  const pinched = await scale();
  assert.ok(pinched >= before * 2, `a pinch three times apart gave ${before} to ${pinched}`);
  assert.equal(await lit(), litBefore, 'the pinch drew');
  // The zoomed frame pans in its view, which stays within the phone's width.
  assert.ok(await page.evaluate(() => document.querySelector('.editor-view').scrollWidth > document.querySelector('.editor-view').clientWidth));
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 390));
  await page.tap('[data-action=zoom-out]');
  assert.ok((await scale()) < pinched);
  const out = await scale();
  await page.tap('[data-action=zoom-in]');
  assert.ok((await scale()) > out);
  // Zoomed out to under 8 device pixels a frame pixel, no grid.
  while ((await scale()) * 3 >= 8) await page.tap('[data-action=zoom-out]');
  assert.equal(await page.getAttribute('canvas[data-editor]', 'data-grid'), 'false');
  // Each frame pixel a whole number of device pixels at every zoom.
  assert.ok(Number.isInteger(Math.round((await scale()) * 3 * 1000) / 1000));
  await context.close();

  // The wheel, with a mouse.
  const desk = await opened(DESKTOP);
  await desk.page.click('[data-action=edit][data-row="0"]');
  const s0 = Number(await desk.page.getAttribute('canvas[data-editor]', 'data-scale'));
  const box = await desk.page.locator('.editor-view').boundingBox();
  await desk.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await desk.page.mouse.wheel(0, -100);
  await desk.page.waitForFunction((s) => Number(document.querySelector('canvas[data-editor]').dataset.scale) > s, s0);
  await desk.page.mouse.wheel(0, 100);
  await desk.page.waitForFunction((s) => Number(document.querySelector('canvas[data-editor]').dataset.scale) === s, s0);
  // At one device pixel a CSS pixel: from 12 to 10, then 8 device pixels a frame pixel, with
  // the grid; then 6, without.
  assert.equal(s0, 12);
  const grid = [];
  for (let k = 0; k < 3; k++) {
    await desk.page.click('[data-action=zoom-out]');
    grid.push(`${await desk.page.getAttribute('canvas[data-editor]', 'data-scale')} ${await desk.page.getAttribute('canvas[data-editor]', 'data-grid')}`);
  }
  assert.deepEqual(grid, ['10 true', '8 true', '6 false']);
  await desk.context.close();
});

test('on a phone every visible control is 44 CSS pixels tall at least (a check box its row with its words), its buttons 44 wide, and axe-core finds nothing', async () => {
  const { context, page } = await opened(PHONE);
  const small = () => page.evaluate(() => [...document.querySelectorAll('button, input, select, summary, label.button, [role=button], a[href]')]
    .filter((e) => e.getClientRects().length && !e.classList.contains('hidden-input') && getComputedStyle(e).visibility !== 'hidden')
    .map((e) => {
      const target = e.matches('input[type=checkbox]') ? e.closest('label') : e;
      const r = target.getBoundingClientRect(), wide = e.matches('button, label.button') ? 44 : 24;
      return r.width + 0.01 < wide || r.height + 0.01 < 44 ? `${e.outerHTML.slice(0, 70)}: ${r.width.toFixed(1)} x ${r.height.toFixed(1)}` : null;
    }).filter(Boolean));
  assert.deepEqual(await small(), [], 'with the pictures');
  await choosePicture(page, 'canvas[data-frame="boot"]', dir.file('photo.png'));
  await page.waitForSelector('.preview:not([hidden])');
  await page.evaluate(() => { for (const d of document.querySelectorAll('details')) d.open = true; });
  assert.deepEqual(await small(), [], 'with the settings and the preview');
  // The single picture's preview as wide as the phone allows.
  const width = await page.evaluate(() => document.querySelector('.preview-frames canvas').getBoundingClientRect().width);
  assert.ok(width >= 300, `the preview is ${width} CSS pixels wide`);
  await page.tap('[data-action=cancel]');
  await page.tap('[data-action=edit][data-row="1"]');
  await page.waitForSelector('#editor:not([hidden])');
  await page.tap('[data-tool=text]');
  assert.deepEqual(await small(), [], 'with the editor');
  await page.evaluate(`${readFileSync(AXE, 'utf8')}; true`);
  const violations = await page.evaluate(async () => (await window.axe.run(document)).violations
    .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`));
  assert.deepEqual(violations, []);
  await context.close();
});

test('Escape closes the editor from its toolbar; the settings show with a preview, beside their checkboxes, and Defaults restores them', async () => {
  const { context, page } = await opened(DESKTOP);
  assert.equal(await page.isVisible('fieldset.options'), false, 'settings before any picture');
  await page.click('[data-action=edit][data-row="0"]');
  await page.focus('#editor [data-tool=line]');
  await page.keyboard.press('Escape');
  await page.waitForSelector('#editor', { state: 'hidden' });

  await choosePicture(page, 'canvas[data-frame="boot"]', dir.file('photo.png'));
  await page.waitForSelector('.preview:not([hidden])');
  assert.equal(await page.isVisible('fieldset.options'), true);
  // Each checkbox on the line of its words.
  await page.evaluate(() => { document.querySelector('details.tone').open = true; });
  const apart = await page.evaluate(() => [...document.querySelectorAll('.options input[type=checkbox]')].map((box) => {
    const b = box.getBoundingClientRect(), range = document.createRange();
    range.selectNodeContents(box.parentElement);
    const words = [...range.getClientRects()].filter((r) => r.width > 0 && r.left >= b.right - 1);
    return words.length && Math.abs(words[0].top + words[0].height / 2 - (b.top + b.height / 2)) < b.height ? null : box.name;
  }).filter(Boolean));
  assert.deepEqual(apart, []);
  // Undo and Redo are beside the preview too.
  assert.equal(await page.locator('.preview [data-action=undo]').isVisible(), true);
  await page.selectOption('select[name=dither]', 'none');
  await page.fill('input[name=threshold]', '40');
  await page.check('input[name=invert]');
  await page.evaluate(() => { for (const d of document.querySelectorAll('details.placement, details.overlay')) d.open = true; });
  await page.fill('input[name=zoom]', '300');
  await page.fill('input[name=offset-x]', '-5');
  await page.fill('input[name=overlay-text]', 'Hi');
  await page.fill('input[name=overlay-y]', '3');
  await page.click('[data-action=defaults]');
  assert.deepEqual(await page.evaluate(() => ['fit', 'dither', 'threshold', 'invert', 'gamma', 'zoom', 'offset-x',
    'overlay-text', 'overlay-y'].map((n) => {
    const c = document.querySelector(`fieldset.options [name=${n}]`);
    return c.type === 'checkbox' ? c.checked : c.value;
  })), ['contain', 'auto', '128', false, '100', '100', '0', '', '']);
  await page.waitForFunction(() => !document.querySelector('[data-action=apply]').disabled);
  await context.close();
});

test('on the first visit each of the page\'s files comes over the network once (its bytes), the service worker\'s keeping included', async () => {
  const asked = new Map();
  // (A file the browser has already is answered "not modified", without its bytes.)
  const { server: counted, url } = await serve(WEB_DIR, 0, (path, status) => {
    if (status === 200) asked.set(path, (asked.get(path) ?? 0) + 1);
  });
  try {
    const context = await browser.newContext(PHONE);
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForSelector('html[data-ready=true]');
    await page.waitForSelector('html[data-offline=ready]');
    const twice = [...asked].filter(([, n]) => n > 1).map(([path, n]) => `${path} ${n} times`);
    assert.deepEqual(twice, []);
    console.log(`first_visit: ${asked.size} files, each fetched once`);
    await context.close();
  } finally {
    counted.close();
  }
});

test('installable, and after one visit the page opens, converts and downloads with the network gone', async () => {
  const { context, page } = await opened(PHONE);
  const manifest = await page.evaluate(async () => (await fetch(document.querySelector('link[rel=manifest]').href)).json());
  assert.equal(manifest.display, 'standalone');
  assert.equal(manifest.start_url, './');
  assert.ok(manifest.name && manifest.short_name);
  const icons = await page.evaluate(async (list) => Promise.all(list.map(async (icon) => {
    const bitmap = await createImageBitmap(await (await fetch(icon.src)).blob());
    return `${icon.sizes} ${bitmap.width}x${bitmap.height}`;
  })), manifest.icons);
  assert.deepEqual(icons, ['192x192 192x192', '512x512 512x512', '512x512 512x512']);
  assert.deepEqual(manifest.icons.map((i) => i.purpose), ['any', 'any', 'maskable']);
  // It opens a firmware and pictures from the system.
  const accepted = Object.values(manifest.file_handlers[0].accept).flat();
  assert.ok(['.bin', '.png', '.jpg', '.gif'].every((e) => accepted.includes(e)), JSON.stringify(accepted));
  // Chromium's own word on whether the page can be installed, as Lighthouse asks it.
  const cdp = await context.newCDPSession(page);
  const { installabilityErrors } = await cdp.send('Page.getInstallabilityErrors');
  // (The test's browser context is a private one, which Chromium never installs from: that
  // is the context's, not the page's.)
  assert.deepEqual(installabilityErrors.filter((e) => e.errorId !== 'in-incognito'), []);
  await cdp.detach();
  // The service worker keeps every file of the page (the page as one file, quorvane.html, is
  // not one: it needs none of them).
  const kept = readFileSync(join(WEB_DIR, 'sw.js'), 'utf8').match(/const FILES = \[([^\]]*)\]/)[1].match(/'[^']*'/g).map((f) => f.slice(1, -1));
  const files = readdirSync(WEB_DIR).filter((f) => !['sw.js', 'package.json', 'quorvane.html'].includes(f));
  assert.deepEqual(files.filter((f) => !kept.includes(f)), []);
  await page.waitForSelector('html[data-offline=ready]');
  assert.equal(await page.isVisible('[data-hook=offline]'), true);

  await context.setOffline(true);
  await page.reload();
  await page.waitForSelector('html[data-ready=true]');
  await page.setInputFiles('input[type=file][name=firmware]', firmware);
  await page.waitForSelector('#pictures:not([hidden])');
  await choosePicture(page, 'canvas[data-frame="boot"]', dir.file('photo.png'));
  await page.waitForSelector('.preview:not([hidden])');
  await page.selectOption('select[name=dither]', 'none');
  await page.waitForFunction(() => !document.querySelector('[data-action=apply]').disabled);
  await page.tap('[data-action=apply]');
  await page.waitForSelector('.preview', { state: 'hidden' });
  const [download] = await Promise.all([page.waitForEvent('download'), page.tap('[data-action=download]')]);
  const path = dir.file('offline.bin');
  await download.saveAs(path);
  cli('import', firmware, `boot=${dir.file('photo.png')}`, '--dither', 'none', '-o', dir.file('offline-cli.bin'));
  assert.ok(sameBytes(new Uint8Array(readFileSync(path)), new Uint8Array(readFileSync(dir.file('offline-cli.bin')))), 'the download differs');
  await context.close();

  // The page's own script and data, the service worker's included (the core's module apart).
  const own = readdirSync(WEB_DIR).filter((f) => /\.(js|html|css|webmanifest)$/.test(f) && !['quorvane.js', 'quorvane.html'].includes(f));
  const gz = own.reduce((n, f) => n + gzipSync(readFileSync(join(WEB_DIR, f)), { level: 9 }).length, 0);
  console.log(`page_script_data_gzip_bytes=${gz} (${own.length} files)`);
});
