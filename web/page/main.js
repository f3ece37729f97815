// The page: the firmware's fifteen pictures, their replacement by any picture, undo and
// redo, the animations played, and the download, wired from its rooms: the bridge to the
// worker (where the core does the work), the history, the preview, the player and the editor.
import { useFrameSize } from './core.js';
import { Animate } from './animate.js';
import { arranged } from './arrange.js';
import { connect } from './bridge.js';
import { Editor } from './editor.js';
import { History } from './history.js';
import { Player } from './player.js';
import { drawFrame as draw, Preview } from './preview.js';
import { say, sayRefused, sayStopped, sayWorking } from './say.js';
import { readPictureFiles } from './picture-files.js';
import { buildRows, canvasOf, labelOf, layoutFrames, rowOf } from './grid.js';
import { buildSettings, chooseFontFile, request, settings, settingsForNewFirmware, settingsForNewPicture, settingsToDefaults } from './settings.js';
import { forget, keepFirmware, keepWork, kept as keptWork } from './keep.js';

const $ = (selector, root = document) => root.querySelector(selector);
const $$ = (selector, root = document) => [...root.querySelectorAll(selector)];

// The core's plan of the pictures, given by the worker once its module is loaded: each
// row's name and group, the groups' rows, the sheet's layout, an animation's pace.
let plan = null;
let editor = null;
let animate = null;

// --- the worker ------------------------------------------------------------------------------

let preview = null;
const call = connect({
  onReady(given) {
    plan = given;
    useFrameSize(plan.frame);
    window.addEventListener('resize', () => layoutFrames(preview));
    $('[data-hook=release]').textContent = plan.release;
    buildSettings(plan.options, () => preview?.refresh());
    buildRows(plan);
    editor = new Editor({ plan, say: (text, good) => say(text, good, 'editor') });
    animate = new Animate({ call, plan, say, apply: applyFrames });
    preview = new Preview({
      call, options: request, labelOf, groupOf: (row) => plan.groups[row],
      refused: (e) => {
        cancelPreview(false, true);
        sayRefused(e, 'picture', ' Nothing was changed.');
      },
      replaced: () => {
        // A new preview drops the touch-ups of the one before.
        if (editor.isOpen && editingRow === null) editor.close();
        $('fieldset.options').hidden = false;
        say('', false, 'picture');
      },
    });
    performance.mark('quorvane-ready');
    document.documentElement.dataset.ready = 'true';
    offerKept();
    window.launchQueue?.setConsumer((launch) => { if (launch.files?.length) openLaunched(launch.files); });
  },
  onStopped: () => sayStopped(),
  // How far a conversion got, said until its first preview shows; after that in the
  // preview's own "working…" line, so that the settings do not move under the pointer.
  onProgress: ({ text }) => {
    if (!preview?.isOpen) return;
    if ($('.preview').hidden) sayWorking('picture', text);
    else preview.progress(text);
  },
});

// --- state -----------------------------------------------------------------------------------

const state = {
  frames: [],        // each row's frame now (384 bytes)
  pixels: [],        // and its pixels, one byte each, for the editor
  loadedFrames: [],  // as loaded
  history: new History(),  // steps { rows, before, after }
};

function sameBytes(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// --- the fifteen pictures --------------------------------------------------------------------

function show(views) {
  for (const v of views) {
    state.frames[v.row] = v.frame;
    state.pixels[v.row] = v.pixels;
    draw(canvasOf(v.row), v.rgba);
  }
  markChanged();
}

function markChanged() {
  let changed = 0;
  plan.names.forEach((name, row) => {
    const isChanged = !sameBytes(state.frames[row], state.loadedFrames[row]);
    changed += isChanged;
    const canvas = canvasOf(row);
    canvas.classList.toggle('changed', isChanged);
    canvas.setAttribute('aria-label', `${labelOf(row)}${isChanged ? ' (changed)' : ''}: replace`);
  });
  $('.changed-count').textContent = changed
    ? `${changed} picture${changed > 1 ? 's' : ''} changed since the load` : '';
  for (const b of $$('button[data-action=undo]')) b.disabled = !state.history.canUndo;
  for (const b of $$('button[data-action=redo]')) b.disabled = !state.history.canRedo;
  keepChanges();
}

// --- loading the firmware --------------------------------------------------------------------

// Pictures changed since the file was loaded or last downloaded.
function changedCount() {
  const saved = state.savedFrames ?? [];
  if (!plan) return 0;
  return plan.names.filter((_, row) => saved.length && !sameBytes(state.frames[row], saved[row])).length;
}

// The latest firmware chosen: one chosen while another is still read replaces it.
let loading = 0;

async function loadFirmware(file) {
  const choice = ++loading;
  performance.mark('quorvane-firmware-chosen');
  // The accepted release's length, the core's: any other file is refused before it is read.
  const size = plan?.firmwareSize;
  if (size && file.size !== size) {
    const { text } = await call('wrongLength', { size: file.size });
    say(`${file.name}: not the accepted release (${plan.release}): ${text}. Nothing was changed.`, false, 'firmware');
    return;
  }
  const changed = changedCount();
  if (changed && !window.confirm(`${changed} changed picture${changed > 1 ? 's are' : ' is'} not downloaded yet. ` +
    `Load ${file.name} and drop ${changed > 1 ? 'them' : 'it'}?`)) {
    say(`${file.name} was not loaded: the changes are kept.`, false, 'firmware');
    return;
  }
  const bytes = await file.arrayBuffer();
  if (choice !== loading) return;
  const copy = bytes.slice(0);
  let r;
  try {
    r = await call('load', { bytes }, [bytes]);
  } catch (e) {
    sayRefused(e, 'firmware', ' Nothing was changed.', `${file.name}: `);
    return;
  }
  $('[data-hook=kept]').hidden = true;
  keepFirmware(file.name, copy);
  showLoaded(r, file.name);
}

// A firmware loaded shown: its fifteen pictures, a new history.
function showLoaded(r, name, { history = null, saved = null } = {}) {
  editor.close();
  settingsForNewFirmware();
  state.loadedFrames = r.frames.map((v) => v.frame);
  state.savedFrames = saved ?? state.loadedFrames;
  state.history.clear();
  if (history) Object.assign(state.history, history);
  cancelPreview();
  show(r.frames);
  for (const rowName of ['start', 'quit']) {
    if (!players[rowName]?.playing) $(`canvas[data-player="${rowName}"]`).getContext('2d').drawImage(canvasOf(plan.rows[rowName][0]), 0, 0);
  }
  $('#pictures').hidden = false;
  $('#save').hidden = false;
  layoutFrames(preview);
  picturesIntoView();
  performance.mark('quorvane-drawn');
  const missing = r.frames.filter((v) => v.marker === 'missing').map((v) => v.name);
  say(`${name}: the accepted release (${plan.release}).` +
    (missing.length ? ` The marker pair of ${missing.join(', ')} is missing from this file.` : ''), true, 'firmware');
}

// --- the work kept across a visit ------------------------------------------------------------

// What is kept after each change: the pictures as loaded, as now and as downloaded, and the
// steps of undo and redo.
function keepChanges() {
  if (!state.loadedFrames.length || restoring) return;
  keepWork({ frames: state.frames, loaded: state.loadedFrames, saved: state.savedFrames,
    done: state.history.done, undone: state.history.undone });
}

// Work kept from a visit before, with changes, offered back: said, restorable, discardable.
let offered = null, restoring = false;
async function offerKept() {
  const k = await keptWork();
  const w = k?.work;
  const changed = w ? w.frames.filter((f, row) => !sameBytes(f, w.loaded[row])).length : 0;
  document.documentElement.dataset.kept = 'none';
  if (!k || state.loadedFrames.length || (!changed && !w.done.length && !w.undone.length)) return;
  document.documentElement.dataset.kept = 'offered';
  offered = k;
  $('[data-hook=kept] span').textContent = `Kept from your last visit: ${k.name} with ${changed} picture${changed === 1 ? '' : 's'} ` +
    `changed${w.done.length ? `, ${w.done.length} step${w.done.length === 1 ? '' : 's'} of undo` : ''}.`;
  $('[data-hook=kept]').hidden = false;
}

async function restoreKept() {
  const k = offered;
  if (!k) return;
  restoring = true;
  try {
    const r = await call('load', { bytes: k.bytes.slice(0) });
    const changes = k.work.frames.map((frame, row) => ({ row, frame })).filter(({ frame, row }) => !sameBytes(frame, r.frames[row].frame));
    const applied = changes.length ? await call('apply', { changes }) : { views: [] };
    showLoaded(r, k.name, { history: { done: k.work.done, undone: k.work.undone }, saved: k.work.saved });
    show(applied.views);
    say(`Restored from your last visit: ${k.name} with ${changes.length} picture${changes.length === 1 ? '' : 's'} changed.`, true, 'firmware');
  } catch (e) {
    sayRefused(e, 'firmware', ' Nothing was restored.');
    return;
  } finally {
    restoring = false;
  }
  $('[data-hook=kept]').hidden = true;
  offered = null;
  keepChanges();
}

function discardKept() {
  offered = null;
  $('[data-hook=kept]').hidden = true;
  forget();
  say('The work kept from your last visit was discarded.', true, 'firmware');
}

// The pictures brought into view, from the Undo and Redo above them; where the rows do not all
// fit below those (a phone), from the boot logo's row.
function picturesIntoView() {
  $('.history').scrollIntoView({ block: 'start' });
  const over = $('.row[data-row=quit]').getBoundingClientRect().bottom - window.innerHeight;
  if (over > 0) window.scrollBy(0, Math.min(over, $('.row[data-row=boot]').getBoundingClientRect().top));
}

// --- replacing pictures ----------------------------------------------------------------------

// The latest choice of pictures: one chosen while the files of another are still read
// replaces it, however long those take.
let choosing = 0;

async function prepare(rows, fileList) {
  // One picture takes one file, as the command line takes one: a list is refused, not cut.
  if (rows.length === 1 && fileList.length > 1) {
    openWorkbench();
    say(`${fileList.length} files for the one ${labelOf(rows[0])}: choose one. Nothing was changed.`, false, 'picture');
    return;
  }
  const choice = ++choosing;
  performance.mark('quorvane-picture-chosen');
  // The picture's name and what is being done with it, at once, where the preview will be.
  openWorkbench();
  const names = fileList.map((f) => f.name).join(', ');
  sayWorking('picture', `${names}: reading…`);
  performance.mark('quorvane-picture-said');
  const read = await readPictureFiles(fileList, () => choice === choosing);
  if (!read) return;
  if (read.refused) {
    preview.close();
    say(read.refused, false, 'picture');
    return;
  }
  settingsForNewPicture(plan.groups[rows[0]]);
  await preview.open(rows, read.files);
}

// The settings and the preview, shown from the moment a picture is chosen; the settings with
// the first preview.
function openWorkbench() {
  $('.workbench').hidden = false;
  $('fieldset.options').hidden = !preview.ready;
}

// Closes the preview; cancelled, the focus goes back to the picture it was for.
function cancelPreview(giveBackFocus = false, keepSaid = false) {
  const rows = preview?.pending?.rows;
  if (editor?.isOpen && editingRow === null) editor.close();
  // What the worker decoded for the preview is let go of with it.
  if (preview?.isOpen) call('forget').catch(() => {});
  preview?.close();
  holdSettings();
  $('fieldset.options').hidden = true;
  if (!keepSaid) $('.workbench').hidden = true;
  if (giveBackFocus && rows) canvasOf(rows[0]).focus();
}

// The preview being applied: Apply pressed again meanwhile (a double click) applies it once.
let applying = null;

async function applyPreview() {
  if (!preview.isOpen || !preview.ready || applying === preview.pending) return;
  const pending = (applying = preview.pending);
  try {
    await edits;
    // Another picture or a setting taken up meanwhile: not these frames.
    if (preview.pending !== pending || !preview.ready) return;
    const rows = pending.rows;
    const changes = rows.map((row, i) => ({ row, frame: preview.frames[i] }));
    let r;
    try {
      r = await call('apply', { changes });
    } catch (e) {
      sayRefused(e, 'picture', ' Nothing was changed.');
      return;
    }
    state.history.push({ rows, before: r.before, after: changes.map((c) => c.frame) });
    // (A picture chosen meanwhile keeps its own preview.)
    if (preview.pending === pending) cancelPreview();
    show(r.views);
    // The editor open on a picture just replaced shows the replacement, to draw on.
    if (editingRow !== null && rows.includes(editingRow)) editor.reload(state.pixels[editingRow]);
    say(`Replaced: ${rows.map((row) => plan.names[row]).join(', ')}.`, true, 'history');
    canvasOf(rows[0]).focus();
  } finally {
    applying = null;
  }
}

// Frames written into their rows as one step of undo (Animate's): true once they are.
async function applyFrames(rows, frames, where = 'animate') {
  await edits;
  let r;
  try {
    r = await call('apply', { changes: rows.map((row, i) => ({ row, frame: frames[i] })) });
  } catch (e) {
    sayRefused(e, where, ' Nothing was changed.');
    return false;
  }
  state.history.push({ rows, before: r.before, after: frames });
  show(r.views);
  if (editingRow !== null && rows.includes(editingRow)) editor.reload(state.pixels[editingRow]);
  say(`Replaced: ${rows.map((row) => plan.names[row]).join(', ')}.`, true, 'history');
  return true;
}

// The page's undo ('undo') or redo ('redo'): the step's frames written back into its rows.
async function history(which, where = 'history') {
  await edits;
  let step;
  try {
    step = await state.history.step(which, async ({ rows, before, after }) => {
      const frames = which === 'undo' ? before : after;
      const r = await call('apply', { changes: rows.map((row, i) => ({ row, frame: frames[i] })) });
      show(r.views);
    });
  } catch (e) {
    sayRefused(e, where);
    return;
  }
  if (!step) return;
  markChanged();  // the step now on the other stack
  if (editingRow !== null && step.rows.includes(editingRow)) editor.reload(state.pixels[editingRow]);
  say(`${which === 'undo' ? 'Undone' : 'Redone'}: ${step.rows.map((row) => plan.names[row]).join(', ')}.`, true, where);
}

// --- the editor ------------------------------------------------------------------------------

// The row the editor is open on (null: none, or a preview's picture). Each stroke is written
// into the row as it ends, in order, one step of the page's undo.
let editingRow = null;
let edits = Promise.resolve();

function commitEdit(row, pixels) {
  edits = edits.then(async () => {
    let r;
    try {
      r = await call('edit', { row, pixels });
    } catch (e) {
      sayRefused(e, 'editor');
      return;
    }
    if (sameBytes(r.before[0], r.frame)) return;  // a stroke that changed nothing
    state.history.push({ rows: [row], before: r.before, after: [r.frame] });
    show(r.views);
  });
  return edits;
}

async function drawText(pixels, words, request) {
  try {
    return new Uint8Array((await call('text', { pixels, words, request })).pixels);
  } catch (e) {
    sayRefused(e, 'editor');
    return null;
  }
}

function editRow(row) {
  const group = plan.groups[row], rows = plan.rows[group], k = rows.indexOf(row);
  editingRow = row;
  editor.open({
    title: `Editing the ${labelOf(row)}`,
    pixels: state.pixels[row],
    commit: (pixels) => commitEdit(row, pixels),
    undo: () => history('undo', 'editor'),
    redo: () => history('redo', 'editor'),
    text: drawText,
    // The frames before and after this one shown faintly, each its own shade.
    onion: rows.length > 1 ? () => ({ before: state.pixels[rows[k - 1]], after: state.pixels[rows[k + 1]] }) : null,
    at: k,
    // Duplicated, moved or the animation reversed: one step of undo, the editor then on the
    // frame where it went.
    arrange: rows.length > 1 ? async (how) => {
      await edits;
      const done = arranged(rows.map((r) => state.frames[r]), k, how);
      if (!done) return;
      if (await applyFrames(rows, done.frames, 'editor')) editRow(rows[done.at]);
    } : null,
    hasNext: k + 1 < rows.length,
    next: async () => {
      await commitEdit(rows[k + 1], state.pixels[row]);
      editRow(rows[k + 1]);
    },
    frames: rows.length > 1 ? () => rows.map(canvasOf) : null,
    close: () => {
      editingRow = null;
      canvasOf(row).focus();
    },
  });
}

// A preview touched up holds its settings as they are: a setting changed would convert the
// picture again and lose the touch-ups. Said beside the settings, with the way to let them go.
function holdSettings() {
  const held = Boolean(preview?.isOpen && preview.steps?.canUndo);
  settings().disabled = held;
  $('.held').hidden = !held;
}

function dropTouchUps() {
  if (!preview?.isOpen) return;
  preview.steps?.clear();
  holdSettings();
  preview.refresh();
}

// A preview's picture touched up before it is applied: the changes are the preview's own
// (its own undo), and Apply writes them with the rest of the preview.
function editPreview(i) {
  if (!preview.isOpen || !preview.ready) return;
  const steps = preview.steps, pending = preview.pending;
  const canvases = () => preview.canvases;
  // A touch-up taken back (or done again) gives the pixels it replaced, to go the other way.
  const back = (which) => steps.step(which, (step) => {
    const other = { index: step.index, pixels: preview.pixels[step.index] };
    edits = edits.then(() => preview.store(step.index, step.pixels, pending));
    if (step.index === i) editor.reload(step.pixels);
    return other;
  }).finally(holdSettings);
  const n = preview.pending.rows.length;
  editingRow = null;
  editor.open({
    title: `Touching up the new ${labelOf(preview.pending.rows[i])}`,
    pixels: preview.pixels[i],
    commit: (pixels) => {
      if (sameBytes(pixels, preview.pixels[i])) return edits;  // a stroke that changed nothing
      steps.push({ index: i, pixels: preview.pixels[i] });
      holdSettings();
      return (edits = edits.then(() => preview.store(i, pixels, pending)));
    },
    undo: () => back('undo'),
    redo: () => back('redo'),
    text: drawText,
    onion: n > 1 ? () => ({ before: preview.pixels[i - 1], after: preview.pixels[i + 1] }) : null,
    at: i,
    hasNext: i + 1 < n,
    next: async () => {
      steps.push({ index: i + 1, pixels: preview.pixels[i + 1] });
      holdSettings();
      await (edits = edits.then(() => preview.pending === pending && preview.store(i + 1, preview.pixels[i].slice(), pending)));
      if (preview.pending === pending) editPreview(i + 1);
    },
    frames: n > 1 ? canvases : null,
    close: () => canvases()[i]?.focus(),
  });
}

let pickingFor = null;
function pickPicture(rows) {
  pickingFor = rows;
  const input = $('input[name=picture]');
  input.value = '';
  input.click();
}

// --- the animations ----------------------------------------------------------------------------

// Each row's player, made on its first Play.
const players = {};
function togglePlay(rowName, button) {
  players[rowName] ??= new Player($(`canvas[data-player="${rowName}"]`), button);
  players[rowName].toggle(() => plan.rows[rowName].map(canvasOf), plan.animationMs);
}

// --- downloads -------------------------------------------------------------------------------

function save(blob, name) {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

async function download() {
  let r;
  try {
    r = await call('download');
  } catch (e) {
    sayRefused(e, 'save');
    return;
  }
  save(new Blob([r.bytes], { type: 'application/octet-stream' }), 'resource.bin');
  state.savedFrames = state.frames.slice();
  keepChanges();
  say('Downloaded resource.bin, checked: the accepted release, and nothing but the pictures changed.', true, 'save');
}

// The sheet of the pictures as the core draws it, the command line's sheet.
async function downloadSheet() {
  let r;
  try {
    r = await call('sheet');
  } catch (e) {
    sayRefused(e);
    return;
  }
  const sheet = document.createElement('canvas');
  sheet.width = r.width;
  sheet.height = r.height;
  sheet.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(r.rgba), r.width, r.height), 0, 0);
  sheet.toBlob((blob) => save(blob, 'sheet.png'), 'image/png');
}

// --- wiring ----------------------------------------------------------------------------------

function rowsOfTarget(element, fileCount) {
  const canvas = element.closest('canvas[data-frame]');
  const row = element.closest('.row');
  if (canvas && fileCount === 1) return [rowOf(canvas)];
  if (row) return plan.rows[row.dataset.row];
  return null;
}

$('input[name=firmware]').addEventListener('change', (e) => {
  const file = e.target.files[0];
  if (file) loadFirmware(file);
  e.target.value = '';
});

// A font file for the words: the worker reads it with the core, which refuses one that is no
// font, saying why; taken, it is offered among the fonts and chosen.
$('input[data-input=font-file]').addEventListener('change', async (e) => {
  const file = e.target.files[0];
  e.target.value = '';  // the same file chosen again is read again
  if (!file) return;
  try {
    await call('fontFile', { name: file.name, file, size: request()['font-size'] });
    say(`${file.name}: the words are drawn in it.`, true, 'picture');
    chooseFontFile(file.name);
  } catch (error) {
    sayRefused(error, 'picture');
  }
});

$('input[name=picture]').addEventListener('change', (e) => {
  const files = [...e.target.files];
  if (files.length && pickingFor) prepare(pickingFor, files);
});

document.addEventListener('click', (e) => {
  const canvas = e.target.closest('canvas[data-frame]');
  if (canvas) return pickPicture([rowOf(canvas)]);
  const action = e.target.closest('[data-action]');
  if (!action) return;
  switch (action.dataset.action) {
    case 'replace-row': return pickPicture(plan.rows[action.dataset.row]);
    case 'animate': return animate.open(action.dataset.row, action);
    case 'play': return togglePlay(action.dataset.row, action);
    case 'apply': return applyPreview();
    case 'preview-play': return preview.togglePlay(plan.animationMs);
    case 'paste-picture': return pasteFromClipboard();
    case 'restore': return restoreKept();
    case 'discard': return discardKept();
    case 'cancel': return cancelPreview(true);
    case 'undo': return history('undo');
    case 'redo': return history('redo');
    case 'download': return download();
    case 'sheet': return downloadSheet();
    case 'defaults': return settingsToDefaults();
    case 'drop-touch-ups': return dropTouchUps();
    case 'edit': return editRow(Number(action.dataset.row));
    case 'edit-preview': return editPreview(Number(action.dataset.index));
  }
});

document.addEventListener('keydown', (e) => {
  const canvas = e.target.closest?.('canvas[data-frame]');
  if (canvas && (e.key === 'Enter' || e.key === ' ')) {
    e.preventDefault();
    pickPicture([rowOf(canvas)]);
  } else if (e.key === 'Escape' && preview?.isOpen) {
    cancelPreview(true);
  }
});

// Dropping: a firmware file anywhere, a picture on a picture, pictures on a row.
document.addEventListener('dragover', (e) => {
  e.preventDefault();
  $$('.row').forEach((r) => r.classList.toggle('drop-target', r.contains(e.target)));
});
document.addEventListener('dragleave', () => $$('.row').forEach((r) => r.classList.remove('drop-target')));
document.addEventListener('drop', (e) => {
  e.preventDefault();
  $$('.row').forEach((r) => r.classList.remove('drop-target'));
  const files = [...(e.dataTransfer?.files ?? [])];
  if (files.length === 0) return;
  // A firmware is loaded wherever it is dropped, on the pictures too.
  const firmware = files.length === 1 && (files[0].size === plan?.firmwareSize || /^resource\.bin$/i.test(files[0].name));
  const rows = state.loadedFrames.length && !firmware ? rowsOfTarget(e.target, files.length) : null;
  if (rows) prepare(rows, files);
  else loadFirmware(files[0]);
});

// A picture pasted (Ctrl+V) is taken as one dropped: on the picture focused, or, with a
// preview open, in place of its picture. The preview's Paste does the same from the
// clipboard where the browser lets the page read it (a phone's, with no keys).
function pastePictures(files) {
  if (!state.loadedFrames.length) return say('A picture pasted: load resource.bin first.', false, 'firmware');
  const focused = document.activeElement?.closest?.('canvas[data-frame]');
  const rows = focused ? [rowOf(focused)] : preview?.isOpen ? preview.pending.rows : null;
  if (!rows) return say('A picture pasted: first click or Tab to the picture it is for (or open its preview), then paste.', false, 'history');
  const named = files.map((f, i) => (f.name && f.name !== 'image.png' ? f
    : new File([f], `pasted${files.length > 1 ? `-${i + 1}` : ''}.${(f.type.split('/')[1] || 'png').replace('jpeg', 'jpg')}`, { type: f.type })));
  prepare(rows, named);
}
document.addEventListener('paste', (e) => {
  if (editor?.isOpen) return;
  const files = [...(e.clipboardData?.files ?? [])].filter((f) => f.type.startsWith('image/'));
  if (!files.length) return;
  e.preventDefault();
  pastePictures(files);
});
async function pasteFromClipboard() {
  try {
    const files = [];
    for (const item of await navigator.clipboard.read()) {
      const type = item.types.find((t) => t.startsWith('image/'));
      if (type) files.push(new File([await item.getType(type)], '', { type }));
    }
    if (files.length) return pastePictures(files);
    say('The clipboard holds no picture. Nothing was changed.', false, 'picture');
  } catch {
    say('This browser did not let the page read the clipboard: paste with Ctrl+V, or choose the file.', false, 'picture');
  }
}
if (!navigator.clipboard?.read) $('[data-action=paste-picture]').remove();

// Installed, the page opens files from the system (its manifest's file handlers): a firmware
// is loaded, a picture taken as one pasted.
async function openLaunched(handles) {
  const files = await Promise.all(handles.map((h) => h.getFile()));
  const firmware = files.find((f) => f.size === plan?.firmwareSize || /\.bin$/i.test(f.name));
  if (firmware) await loadFirmware(firmware);
  const pictures = files.filter((f) => f !== firmware);
  if (pictures.length) pastePictures(pictures);
}

// Leaving with changes not downloaded asks first.
window.addEventListener('beforeunload', (e) => {
  if (changedCount() > 0) e.preventDefault();
});

// Served: the warning for a page opened as a file is not needed (its scripts ran).
$('[data-hook=needs-server]').remove();

// The page's files kept in this browser, so that it opens again with no network; said once
// they are.
if ('serviceWorker' in navigator) {
  navigator.serviceWorker.register('sw.js').then(() => navigator.serviceWorker.ready).then(() => {
    $('[data-hook=offline]').hidden = false;
    document.documentElement.dataset.offline = 'ready';
  }, () => {});
}
