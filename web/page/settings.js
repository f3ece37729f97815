// The settings of a picture's conversion, on the page: their controls, made from the core's
// table of its picture request's options (the command line's too), the request they make,
// their defaults, and what a new picture or a new firmware starts from. `changed()` is told
// of each setting changed, the preview's placement by its gestures included.
import { wirePlacement } from './placement.js';

const $ = (selector, root = document) => root.querySelector(selector);
const $$ = (selector, root = document) => [...root.querySelectorAll(selector)];

let table = null;
let changed = () => {};

// The settings' controls, one for each option of the core's picture request: their choices,
// ranges and defaults are the core's, the command line's too. The text's font, alignment and
// outline, which the editor's text tool has as well, are the words over a picture's here
// ("overlay-font"); a pair is two numbers, "offset-x" and "offset-y".
const settingOptions = () => table;
export const settings = () => $('fieldset.options');
const controlName = (o) => (o.group === 'text' && o.kind === 'choice' ? `overlay-${o.name}` : o.name);
const controlOf = (o, part = '') => $(`[name=${controlName(o)}${part}]`, settings());
// `options`: the core's table; `onChange()`: told of each setting changed.
export function buildSettings(options, onChange) {
  table = options;
  changed = onChange;
  for (const o of settingOptions()) {
    if (o.kind === 'pair') {
      const [x, y] = o.default === '' ? ['', ''] : o.default.split(',');
      for (const [part, value, min, max] of [['-x', x, o.min, o.max], ['-y', y, o.minY, o.maxY]]) {
        const control = controlOf(o, part);
        Object.assign(control, { min: String(min), max: String(max), value });
        control.closest('label')?.setAttribute('title', o.help);
      }
      continue;
    }
    const control = controlOf(o);
    if (o.kind === 'choice') {
      control.replaceChildren(...o.choices.map((c) => new Option(c.label, c.name)));
      control.value = o.default;
    } else if (o.kind === 'number') {
      control.min = String(o.min);
      control.max = String(o.max);
      control.value = String(Number(o.default) * o.scale);
    } else if (o.kind === 'words') {
      control.value = o.default;
    } else {
      control.checked = o.default === 'yes';
    }
    control.closest('label')?.setAttribute('title', o.help);
  }
  settingsShown();
}

// A number control's value within its range: what is typed outside it, or not a number, is
// taken as the nearest end, or the default.
function numberIn(control, fallback) {
  const n = Math.round(Number(control.value));
  if (control.value === '' || !Number.isFinite(n)) return fallback;
  return Math.min(Number(control.max), Math.max(Number(control.min), n));
}

// The request the settings make: { name: value }, as the core reads it.
export function request() {
  const request = {};
  for (const o of settingOptions()) {
    if (o.kind === 'pair') {
      const x = controlOf(o, '-x'), y = controlOf(o, '-y');
      // Neither given: the default (for the words, their place at the foot); one given, the
      // other 0.
      request[o.name] = x.value === '' && y.value === '' ? o.default : `${numberIn(x, 0)},${numberIn(y, 0)}`;
      continue;
    }
    const control = controlOf(o);
    request[o.name] = o.kind === 'switch' ? control.checked
      : o.kind === 'number' ? numberIn(control, Number(o.default) * o.scale) / o.scale : control.value;
  }
  return request;
}

// A font file the worker holds, offered among the fonts and chosen: its name is the
// request's font. One is held at a time, so the one before is no longer offered.
export function chooseFontFile(name) {
  const select = $('select[name=overlay-font]', settings());
  for (const o of [...select.options]) if (o.dataset.file && o.value !== name) o.remove();
  let option = [...select.options].find((o) => o.value === name);
  if (!option) {
    option = new Option(`${name} (your file)`, name);
    option.dataset.file = 'true';
    select.append(option);
  }
  select.value = name;
  settingChanged();
}

// The threshold counts only without a dithering: while one is chosen it is disabled.
export function settingsShown() {
  for (const o of settingOptions().filter((n) => n.kind === 'number')) {
    const shown = $(`output[name=${o.name}-value]`);
    if (!shown) continue;  // a number typed, not slid: it shows itself
    const value = Number($(`input[name=${o.name}]`).value) / o.scale;
    shown.textContent = o.scale > 1 ? value.toFixed(2) : String(value);
  }
  $('input[name=threshold]').disabled = $('select[name=dither]').value !== 'none';
}
function settingChanged() {
  if (!table) return;
  settingsShown();
  changed();
}
for (const control of $$('fieldset.options [name]')) control.addEventListener('input', settingChanged);

// The picture placed and zoomed from the preview itself, and put back whole.
wirePlacement($('.preview-frames'), {
  zoom: $('input[name=zoom]'), x: $('input[name=offset-x]'), y: $('input[name=offset-y]'),
  wordsX: $('input[name=overlay-x]'), wordsY: $('input[name=overlay-y]'), words: $('input[name=drag-words]'),
}, settingChanged);
$('[data-action=placement-reset]').addEventListener('click', () => {
  if (!table) return;
  const zoom = table.find((o) => o.name === 'zoom'), offset = table.find((o) => o.name === 'offset');
  $('input[name=zoom]').value = zoom.default;
  [$('input[name=offset-x]').value, $('input[name=offset-y]').value] = offset.default.split(',');
  settingChanged();
});

// What a new picture starts from. Where it goes and the words over it belong to the picture:
// each new one starts whole, in the middle, with no words. The conversion's settings (the
// fit, the dithering, the reading, the tone) are kept for each of the player's three parts,
// the boot logo and the two animations: an animation replaced a picture at a time comes out
// alike, and a setting chosen for one part is not taken by another. A firmware loaded starts
// them all from the defaults.
const ownToPicture = (o) => o.group === 'text' || o.name === 'zoom' || o.name === 'offset';
const kept = { group: null, settings: {} };
function settingValues(filter) {
  const values = {};
  for (const o of settingOptions().filter(filter)) {
    if (o.kind === 'pair') values[o.name] = [controlOf(o, '-x').value, controlOf(o, '-y').value];
    else values[o.name] = controlOf(o).type === 'checkbox' ? controlOf(o).checked : controlOf(o).value;
  }
  return values;
}
function setValues(values) {
  for (const o of settingOptions()) {
    if (!(o.name in values)) continue;
    if (o.kind === 'pair') [controlOf(o, '-x').value, controlOf(o, '-y').value] = values[o.name];
    else if (controlOf(o).type === 'checkbox') controlOf(o).checked = values[o.name];
    else controlOf(o).value = values[o.name];
  }
}
// A new picture for `group` ('boot', 'start', 'quit').
export function settingsForNewPicture(group) {
  const conversion = (o) => !ownToPicture(o);
  if (kept.group !== null && kept.group !== group) {
    kept.settings[kept.group] = settingValues(conversion);
    settingsToDefaults(conversion, false);
    if (kept.settings[group]) setValues(kept.settings[group]);
  }
  kept.group = group;
  settingsToDefaults(ownToPicture, false);
  $('input[name=drag-words]').checked = false;
  settingsShown();
}
export function settingsForNewFirmware() {
  kept.group = null;
  kept.settings = {};
  settingsToDefaults(() => true, false);
  $('input[name=drag-words]').checked = false;
}

// The settings as they start, the core's defaults (the command line's too); an open preview
// follows them.
export function settingsToDefaults(filter = () => true, refresh = true) {
  for (const o of settingOptions().filter(filter)) {
    if (o.kind === 'pair') {
      [controlOf(o, '-x').value, controlOf(o, '-y').value] = o.default === '' ? ['', ''] : o.default.split(',');
      continue;
    }
    const control = controlOf(o);
    if (o.kind === 'switch') control.checked = o.default === 'yes';
    else control.value = o.kind === 'number' ? String(Number(o.default) * o.scale) : o.default;
  }
  settingsShown();
  if (refresh) changed();
}

