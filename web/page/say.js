// What the page says, in one place: a message beside where the action was and in the
// page-wide box that keeps the earlier ones, work under way, and a refusal, the engine's
// stopping among them.
import { STOPPED } from './bridge.js';
import { Refusal } from './refusal.js';

const $ = (selector, root = document) => root.querySelector(selector);
const $$ = (selector, root = document) => [...root.querySelectorAll(selector)];

// What the page says: beside where the action was (`where`: the firmware's file control,
// the picture's preview, the editor, the history, the download), announced there and
// scrolled into view; and in the page-wide box at the top, which keeps the earlier ones.
// Said nowhere else (no place given, or its place hidden), the page-wide box announces it
// and is brought into view.
const LOG_KEPT = 50;
export function say(text, good = false, where = null) {
  const box = $('#message');
  if (box.textContent && box.textContent !== text) {
    const log = $('.message-log'), item = document.createElement('li');
    item.textContent = box.textContent;
    $('ol', log).prepend(item);
    while ($('ol', log).children.length > LOG_KEPT) $('ol', log).lastElementChild.remove();
    log.hidden = false;
  }
  box.textContent = text;
  box.classList.toggle('good', good);
  for (const place of $$('[data-says]')) {
    if (place.dataset.says !== where && where !== null) place.textContent = '';
  }
  const place = where && $(`[data-says="${where}"]`);
  if (place) {
    place.textContent = text;
    place.classList.toggle('good', good);
    place.classList.toggle('bad', !good && text !== '');
  }
  const shown = place && place.getClientRects().length > 0;
  box.setAttribute('aria-live', shown ? 'off' : 'polite');
  // Said beside the action, it is not said twice on the screen: the box keeps it for later.
  box.classList.toggle('echo', Boolean(shown));
  // A refusal or a warning is brought into view; news of success is not worth a scroll.
  if (text && !good) intoView(shown ? place : box);
}

// Work under way said where the person looks, as a status (not kept in the history).
export function sayWorking(where, text) {
  const place = $(`[data-says="${where}"]`);
  place.textContent = text;
  place.classList.remove('good', 'bad');
  intoView(place);
}

// An element brought into view if it is not wholly in it, moving the page as little as can be.
export function intoView(element) {
  const r = element.getBoundingClientRect();
  if (r.top < 0 || r.bottom > window.innerHeight) element.scrollIntoView({ block: 'nearest' });
}

// What a failed call says on the page. A request made once the engine stopped is told so
// again: the page never goes silent.
export function sayStopped(where = null) {
  say(`${STOPPED[0].toUpperCase()}${STOPPED.slice(1)}.`, false, where);
}
export function sayRefused(e, where, after = '', about = '') {
  if (!(e instanceof Refusal)) throw e;
  if (e.stopped) sayStopped(where);
  else say(`${about}${e.message}.${after}`, false, where);
}
