// The page's one bridge to its worker: each request numbered, each answered once; a refusal
// rejects with its reason. If the worker dies, its module cannot load or a request goes
// unanswered too long, every request then fails with the same words, said on the page: the
// page never goes silent.
import { Refusal } from './refusal.js';

export const STOPPED = 'the engine stopped: reload the page';
const ANSWER_MS = 120000;


// `onReady(plan)` once the core is loaded; `onStopped()` once, when the engine stops;
// `onProgress(message)` for a request's word of how far it got. Returns `call(type,
// message, transfer)`, a promise of the answer.
export function connect({ onReady, onStopped, onProgress = () => {} }) {
  const worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
  const waiting = new Map();
  let nextId = 1, stopped = false;
  function stop() {
    if (stopped) return;
    stopped = true;
    for (const answer of waiting.values()) answer({ ok: false, reason: STOPPED, stopped: true });
    waiting.clear();
    onStopped();
  }
  worker.onmessage = ({ data }) => {
    if (data.type === 'ready') return onReady(data.plan);
    if (data.type === 'failed') return stop();
    if (data.type === 'progress') return onProgress(data);
    waiting.get(data.id)?.(data);
    waiting.delete(data.id);
  };
  worker.onerror = stop;
  worker.onmessageerror = stop;
  return function call(type, message = {}, transfer = []) {
    return new Promise((resolve, reject) => {
      if (stopped) return reject(new Refusal(STOPPED, { stopped: true }));
      const id = nextId++;
      const timer = setTimeout(stop, ANSWER_MS);
      waiting.set(id, (answer) => {
        clearTimeout(timer);
        if (answer.ok) resolve(answer);
        else reject(new Refusal(answer.reason, { stopped: answer.stopped }));
      });
      worker.postMessage({ id, type, ...message }, transfer);
    });
  };
}
