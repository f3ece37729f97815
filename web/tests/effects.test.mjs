// The effects of the page's Animate against the command line's: for every effect of the
// core's table, in each of its directions and spans, the WebAssembly core gives the frames
// the native import writes into the firmware, and refuses what it refuses, for the same cause.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, test } from 'node:test';

import { cli, cliRefusing, loadCore, sameBytes, sampleFirmware, scratch } from './support.mjs';

let core, dir, firmware, original;
before(async () => {
  core = await loadCore();
  dir = scratch();
  firmware = dir.file('resource.bin');
  original = sampleFirmware(firmware);
});
after(() => dir.remove());

// The rows of an animation in a firmware file the command line wrote, as the core reads them.
function animationIn(path, group) {
  assert.equal(core.load(new Uint8Array(readFileSync(path))).ok, true);
  return core.plan().rows[group].map((row) => core.frame(row));
}

// Each case: the command line's NAME=EFFECT:SOURCE and options, and the page's request; a
// picture effect is made from the firmware's boot logo, as the page holds it; a carry goes
// from the animation's own first frame or into its last, as the core takes them from the
// image.
const CASES = [
  ['quit=scroll:Bye Jane', ['--through'], { effect: 'scroll', animation: 'quit', words: 'Bye Jane', span: 'through' }],
  ['start=scroll:Hi', ['--direction', 'up', '--font', '9x15'], { effect: 'scroll', animation: 'start', words: 'Hi', direction: 'up', font: '9x15' }],
  ['quit=scroll-in:Hi there', ['--direction', 'right', '--align', 'left'], { effect: 'scroll-in', animation: 'quit', words: 'Hi there', direction: 'right', align: 'left' }],
  ['quit=scroll:Go', ['--direction', 'down', '--text-outline', 'box'], { effect: 'scroll', animation: 'quit', words: 'Go', direction: 'down', outline: 'box' }],
  ['start=type:Hello you', ['--by', 'word', '--cursor'], { effect: 'type', animation: 'start', words: 'Hello you', by: 'word', cursor: 'yes' }],
  ['quit=type:Bye', ['--out'], { effect: 'type', animation: 'quit', words: 'Bye', span: 'out' }],
  ['start=fade-in:boot', [], { effect: 'fade-in', animation: 'start' }],
  ['quit=fade:boot', ['--through'], { effect: 'fade', animation: 'quit', span: 'through' }],
  ['quit=slide:boot', ['--direction', 'up'], { effect: 'slide', animation: 'quit', direction: 'up' }],
  ['start=slide-through:boot', ['--direction', 'left'], { effect: 'slide-through', animation: 'start', direction: 'left' }],
  ['start=zoom:boot', [], { effect: 'zoom', animation: 'start' }],
  ['quit=zoom-out:boot', [], { effect: 'zoom-out', animation: 'quit' }],
  ['start=carry:boot', [], { effect: 'carry', animation: 'start' }],
  ['quit=carry:boot', ['--in'], { effect: 'carry', animation: 'quit', span: 'in' }],
  ['quit=carry:boot', [], { effect: 'carry', animation: 'quit' }],
];

test('every effect of the core gives the page the frames the command line writes', () => {
  const covered = new Set();
  CASES.forEach(([arg, options, request], k) => {
    const out = dir.file(`out-${k}.bin`);
    cli('import', firmware, '-o', out, arg, ...options);
    const written = animationIn(out, request.animation);
    assert.equal(core.load(original).ok, true);
    const made = core.effect(request, core.frame(0));
    assert.equal(made.ok, true, `${arg}: ${made.reason}`);
    assert.equal(made.frames.length, written.length, arg);
    made.frames.forEach((f, i) => assert.ok(sameBytes(f, written[i]), `${arg} ${options.join(' ')}: frame ${i + 1}`));
    covered.add(request.effect.replace(/-(in|out|through)$/, ''));
  });
  for (const e of core.effects().effects) assert.ok(covered.has(e.name), `${e.name} is not tried`);
  // What each costs the page's core for the whole quit animation, printed (make bench prints
  // the native figures): the goal is under 50 ms.
  core.load(original);
  const times = core.effects().effects.map(({ name }) => {
    const request = { effect: name, animation: 'quit', words: 'Bye Jane', span: name === 'carry' ? 'out' : 'through' };
    const started = performance.now();
    for (let i = 0; i < 20; i++) assert.equal(core.effect(request, core.frame(0)).ok, true, name);
    return `${name}_ms=${((performance.now() - started) / 20).toFixed(3)}`;
  });
  console.log(`effects in the page's core, the whole quit animation: ${times.join(' ')}`);
});

test('the page refuses what the command line refuses, for the same cause', () => {
  const cases = [
    [['quit=scroll:Anticipations'], { effect: 'scroll', animation: 'quit', words: 'Anticipations' }],
    [['quit=fade:boot', '--direction', 'up'], { effect: 'fade', animation: 'quit', direction: 'up' }],
    [['start=carry:boot', '--through'], { effect: 'carry', animation: 'start', span: 'through' }],
  ];
  core.load(original);
  for (const [args, request] of cases) {
    const native = cliRefusing('import', firmware, '--dry-run', ...args);
    assert.notEqual(native.status, 0, args.join(' '));
    const page = core.effect(request, core.frame(0));
    assert.equal(page.ok, false, args.join(' '));
    assert.ok(native.out.includes(page.reason), `${args.join(' ')}: "${page.reason}" not in ${native.out}`);
  }
  assert.equal(core.effect({ effect: 'scroll', animation: 'boot', words: 'Hi' }).ok, false);
});

test('the table the page builds its controls from is the core\'s', () => {
  const table = core.effects();
  assert.deepEqual(table.effects.map((e) => e.name), ['scroll', 'type', 'fade', 'slide', 'zoom', 'carry']);
  const span = table.options.find((o) => o.name === 'span');
  assert.deepEqual(span.choices, ['auto', 'in', 'out', 'through']);
  assert.deepEqual(span.switches, ['', '--in', '--out', '--through']);
  assert.deepEqual(table.effects.find((e) => e.name === 'type').options, ['span', 'by', 'cursor']);
});
