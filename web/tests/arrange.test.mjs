// The editor's animation tools on a row's frames, against orders worked out by hand.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { arranged } from '../page/arrange.js';

test('a frame duplicated, moved or the animation reversed gives the order worked out by hand', () => {
  const six = ['a', 'b', 'c', 'd', 'e', 'f'];
  const cases = [
    // The copy after it, the rest moved on, the last let go: the count stays six.
    [2, 'duplicate', ['a', 'b', 'c', 'c', 'd', 'e'], 3],
    [0, 'duplicate', ['a', 'a', 'b', 'c', 'd', 'e'], 1],
    [2, 'earlier', ['a', 'c', 'b', 'd', 'e', 'f'], 1],
    [2, 'later', ['a', 'b', 'd', 'c', 'e', 'f'], 3],
    [1, 'reverse', ['f', 'e', 'd', 'c', 'b', 'a'], 4],
  ];
  for (const [at, how, frames, now] of cases) {
    assert.deepEqual(arranged(six, at, how), { frames, at: now }, `${how} at ${at}`);
  }
  // Nothing past an end: the last duplicated has nowhere to go, the first no earlier place.
  assert.equal(arranged(six, 5, 'duplicate'), null);
  assert.equal(arranged(six, 0, 'earlier'), null);
  assert.equal(arranged(six, 5, 'later'), null);
  assert.equal(arranged(six, 2, 'spin'), null);
  assert.deepEqual(six, ['a', 'b', 'c', 'd', 'e', 'f'], 'the frames given are left as they were');
});
