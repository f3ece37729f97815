// The page's worker: it holds the core (WebAssembly) and the firmware image and answers the
// page's requests (requests.js), pictures decoded by the browser's own decoders (decoding.js;
// GIFs by the core's) and converted by the core, so the page never freezes. Nothing leaves
// the machine.
import createModule from './quorvane.js';
import { Core } from './core.js';
import { Refusal } from './refusal.js';
import { decode, letGo, useCoreSizes } from './decoding.js';
import { handlersFor } from './requests.js';

let handlers = null;
// A module that cannot load leaves the page told so, not waiting. Once loaded, the page is
// given the core's plan of the pictures: their names, groups and sheet.
const ready = createModule().then((module) => {
  const core = new Core(module);
  const samples = core.preshrinkSamples(), { width, height } = core.size;
  useCoreSizes({ bandBytes: core.bandBytes(), quickSize: { width: samples * width, height: samples * height } });
  const plan = { ...core.plan(), text: core.fonts(), options: core.options(), defaults: core.defaults(),
    effects: core.effects() };
  handlers = handlersFor(core, plan, decode, letGo);
  postMessage({ type: 'ready', at: performance.now(), plan });
}, (e) => postMessage({ type: 'failed', reason: `${e}` }));

onmessage = async ({ data }) => {
  await ready;
  if (!handlers) return;  // the page was told: the module failed to load
  try {
    const report = (text) => postMessage({ type: 'progress', id: data.id, text });
    const result = await handlers[data.type](data, report);
    postMessage({ id: data.id, ok: true, ...result });
  } catch (e) {
    postMessage({ id: data.id, ok: false, reason: e instanceof Refusal ? e.message : `unexpected: ${e}` });
  }
};
