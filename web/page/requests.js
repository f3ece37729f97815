// What the page's worker does with the core: the requests it answers, each given its
// message and answering with what the page shows, or refusing with a reason. The browser's
// decoding (decoding.js) is handed in, `decode(file, bytes, reduced, keep)`: a file's frames
// as [{ rgba, w, h }], or [{ rows(y, count), w, h }] for a picture read a band of whole rows
// at a time (a large one, whose reading is then said in percent), marked `reduced` where they
// were asked for and given at a reduced size, with a `close()` where what they hold should be
// let go of once they are dropped; `keep` for the file whose exact decoding is asked for next,
// the last of a preview. So this runs in node as well, under the tests; a GIF's decoding is
// the core's. `letGo()` lets go of what the decoding keeps of its own (the latest file's
// decoding at its own size), once no preview is open.
import { Refusal } from './refusal.js';

// `core`: the loaded Core; `plan`: its plan of the pictures.
export function handlersFor(core, plan, decode, letGo = () => {}) {
  // The decoded pixels of the files of the latest preview, by their id, so that a file is
  // decoded once however often its preview changes: [{ rgba, w, h }] a frame.
  let decodedFiles = new Map();
  // Counts the times they were let go of (forget()), so that a preview under way then keeps
  // nothing either.
  let forgotten = 0;

  // Whether a picture of this preview was decoded at a reduced size.
  let anyReduced = false;

  // What the core's pipeline is given of a picture file: its bytes, and, where the core does not
  // read it itself (a GIF, a BMP the dialog's rule reads), its frames as the browser decoded
  // them, kept by file so that a file is decoded once however often its preview changes.
  async function pictureOf(file, request, decoded, report, reduced, keep) {
    // An SVG, drawn by the page.
    if (file.rgba) return { frames: [{ rgba: new Uint8ClampedArray(file.rgba), w: file.width, h: file.height }] };
    const bytes = new Uint8Array(file.bytes);
    if (core.readsItself(bytes, request)) return { bytes };
    // A large picture's first preview from its pixels at a reduced size, then the exact one.
    const key = `${file.id}${reduced ? ':reduced' : ''}`;
    if (!decodedFiles.has(key)) {
      report(`${file.name}: decoding…`);
      const frames = await decode(file, bytes, reduced, keep);
      decodedFiles.set(key, frames);
      if (reduced && !frames.reduced) decodedFiles.set(`${file.id}`, frames);
    }
    // Both decodings of the file are kept, so that a step of the placement is no new one.
    for (const k of [`${file.id}:reduced`, `${file.id}`]) if (decodedFiles.has(k)) decoded.set(k, decodedFiles.get(k));
    const frames = decodedFiles.get(key);
    if (frames.reduced) anyReduced = true;
    return { bytes, frames };
  }

  function view(row) {
    const frame = core.frame(row);
    return { row, name: plan.names[row], frame, rgba: core.rgba(frame), pixels: core.pixels(frame), marker: core.marker(row) };
  }

  return {
    load({ bytes }) {
      const r = core.load(new Uint8Array(bytes));
      if (!r.ok) throw new Refusal(`not the accepted release (${plan.release}): ${r.reason}`);
      return { frames: plan.names.map((_, row) => view(row)) };
    },

    // The frames for `slots` pictures from the files under the request: one file's every
    // frame, or the first frame of each of several files, picked evenly when their count is
    // not the slots'. With each frame, what the core says of one that comes out all but dark
    // or lit, and the note on the frames picked.
    // `report(text)` says how far it got, for a long decoding.
    // `reduced`: a quick first preview, from large pictures decoded at a reduced size (the
    // answer's `reduced` says whether any was).
    async prepare({ files, request, slots, reduced = false }, report = () => {}) {
      anyReduced = false;
      const decoded = new Map();
      const generation = forgotten;
      // The decodings of files not in this preview let go of before its own are made, so
      // that a large picture chosen after another never holds both.
      const ids = new Set(files.map((f) => `${f.id}`));
      for (const [key, frames] of decodedFiles) {
        if (!ids.has(key.split(':')[0])) {
          frames.close?.();
          decodedFiles.delete(key);
        }
      }
      const pictures = [];
      for (const [i, file] of files.entries()) {
        pictures.push(await pictureOf(file, request, decoded, report, reduced, i === files.length - 1));
      }
      // Only this preview's files are kept, and none where the preview was closed meanwhile.
      if (generation !== forgotten) decoded.clear();
      const keptNow = new Set(decoded.values());
      for (const frames of decodedFiles.values()) if (!keptNow.has(frames)) frames.close?.();
      decodedFiles = decoded;
      // How far the reading of a picture band by band, or of a GIF, got, in tens of percent.
      let said = -1, of = -1;
      const progress = (done, input) => {
        const percent = 10 * Math.floor(10 * done);
        if (percent !== said || input !== of) report(`${files[(of = input)].name}: reading… ${(said = percent)} %`);
      };
      report(`converting${files.length > 1 ? ` ${files.length} pictures` : ''}…`);
      const r = core.frames(pictures, request, slots, { progress });
      if (!r.ok) throw new Refusal(files[r.input] ? `${files[r.input].name}: ${r.reason}` : r.reason);
      const frames = r.frames.map((f) => f.frame);
      // How the automatic choice read each file (its first frame given), and the files whose
      // pictures it took for drawings on light paper.
      const readings = new Map(), inverted = new Set();
      for (const f of r.frames) {
        const name = files[f.input].name;
        if (f.choice.inverted) inverted.add(name);
        if (f.choice.kind !== 'as asked' && !readings.has(name)) readings.set(name, f.choice.said);
      }
      return {
        frames, previews: frames.map((f) => core.rgba(f)), looks: frames.map((f) => core.look(f)),
        pixels: frames.map((f) => core.pixels(f)),
        advice: r.frames.map((f) => f.advice), note: r.note,
        inverted: [...inverted], invertedNote: r.invertedNote, reduced: anyReduced,
        readings: [...readings].map(([name, said]) => `${name}: read as ${said}.`),
      };
    },

    // No preview open (applied, cancelled, another firmware loaded): the pictures decoded
    // for the last one are let go of.
    forget() {
      for (const frames of decodedFiles.values()) frames.close?.();
      decodedFiles = new Map();
      forgotten++;
      letGo();
      return {};
    },

    // The sheet of the image's pictures, as the command line writes it.
    sheet() {
      const sheet = core.sheet();
      if (!sheet) throw new Refusal('no firmware is loaded');
      return sheet;
    },

    // Why a file of this size is not the accepted release, before it is read.
    wrongLength({ size }) {
      return { text: core.wrongLength(size) };
    },

    // Writes frames into rows, all or none, as the core does it.
    apply({ changes }) {
      const before = changes.map(({ row }) => core.frame(row));
      const r = core.apply(changes);
      if (!r.ok) throw new Refusal(`${plan.names[changes[r.at].row]}: refused: ${r.reason}`);
      return { before, views: changes.map(({ row }) => view(row)) };
    },

    // A frame drawn in the editor written into its row: one change, as apply makes it.
    edit({ row, pixels }) {
      const frame = core.pack(new Uint8Array(pixels));
      const before = [core.frame(row)];
      const r = core.apply([{ row, frame }]);
      if (!r.ok) throw new Refusal(`${plan.names[row]}: refused: ${r.reason}`);
      return { before, frame, views: [view(row)] };
    },

    // Pixels drawn in the editor as a frame, and as the preview shows it, for a preview touched up.
    pack({ pixels }) {
      const frame = core.pack(new Uint8Array(pixels));
      return { frame, rgba: core.rgba(frame) };
    },

    // Text drawn into the editor's pixels by the core, as the command line draws text:WORDS.
    // A font file for the words: held by its name, which the request's font then names.
    // `file` a File (or any Blob), read here only once the core takes its length.
    async fontFile({ name, file, size }) {
      const fits = core.fontFileFits(name, file.size);
      if (!fits.ok) throw new Refusal(fits.reason);
      const r = core.fontFile(name, new Uint8Array(await file.arrayBuffer()), size);
      if (!r.ok) throw new Refusal(r.reason);
      return { name };
    },

    text({ pixels, words, request }) {
      const r = core.text(core.pack(new Uint8Array(pixels)), words, request);
      if (!r.ok) throw new Refusal(r.reason);
      return { pixels: core.pixels(r.frame) };
    },

    // An effect's frames for the start or the quit animation (the page's Animate), made by the
    // core as the command line makes them: `request` the effect's words (core.effect()),
    // `source` the picture it is made from, { row } a picture of the image as it is now or
    // { words, request } words drawn as text:WORDS draws them in the request's text options. Nothing is written: { frames,
    // rgba } to preview, then 'apply'.
    effect({ request, source = {} }) {
      let picture;
      if (source.words !== undefined) {
        const drawn = core.text(new Uint8Array(core.size.bytes), source.words, source.request ?? {});
        if (!drawn.ok) throw new Refusal(drawn.reason);
        picture = drawn.frame;
      } else if (source.row !== undefined) {
        picture = core.frame(source.row);
      }
      const r = core.effect(request, picture);
      if (!r.ok) throw new Refusal(r.reason);
      return { frames: r.frames, rgba: r.frames.map((f) => core.rgba(f)) };
    },

    download() {
      const r = core.verify();
      if (!r.ok) throw new Refusal(`the file cannot be downloaded: ${r.reason}`);
      return { bytes: core.image() };
    },
  };
}
