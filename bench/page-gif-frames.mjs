// The page's core on a GIF, as its worker runs it: the seconds node takes to decode and
// convert its first frame with the WebAssembly module in WEB_DIR.
// usage: node page-gif-frames.mjs WEB_DIR FILE.gif
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [webDir, file] = process.argv.slice(2);
const { default: createModule } = await import(pathToFileURL(join(webDir, 'quorvane.js')).href);
const { Core } = await import(pathToFileURL(join(webDir, 'core.js')).href);
const core = new Core(await createModule({ wasmBinary: readFileSync(join(webDir, 'quorvane.wasm')) }));
const bytes = new Uint8Array(readFileSync(file));
const start = performance.now();
const got = core.gifFrames(bytes, {}, { maxFrames: 1 });
if (!got.ok) throw new Error(`the page refused ${file}: ${got.reason}`);
console.log(((performance.now() - start) / 1000).toFixed(2));
