// The work kept in this browser (its IndexedDB), so that a reload, a crash or a closed tab
// loses nothing: the firmware as loaded, and the pictures as they now are with the steps of
// undo and redo that led there. Offered back on the next visit, said so, and discardable.
// Where the browser keeps nothing (a private window), nothing is kept, and nothing breaks.
const NAME = 'quorvane', STORE = 'work';

let opened = null;
function database() {
  opened ??= new Promise((resolve, reject) => {
    const request = indexedDB.open(NAME, 1);
    request.onupgradeneeded = () => request.result.createObjectStore(STORE);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
  return opened;
}

// Each change in the order made: one transaction after the other.
let queue = Promise.resolve();
function run(mode, use) {
  const done = queue.then(async () => {
    const db = await database();
    return new Promise((resolve, reject) => {
      const t = db.transaction(STORE, mode);
      const request = use(t.objectStore(STORE));
      t.oncomplete = () => resolve(request?.result);
      t.onerror = () => reject(t.error);
      t.onabort = () => reject(t.error);
    });
  });
  queue = done.catch(() => {});
  return done;
}

// A firmware loaded: kept in place of the work before.
export const keepFirmware = (name, bytes) => run('readwrite', (s) => {
  s.delete('work');
  return s.put({ name, bytes }, 'firmware');
}).catch(() => {});

// The pictures now, as loaded and as last downloaded, and the steps of undo and redo.
export const keepWork = (work) => run('readwrite', (s) => s.put(work, 'work')).catch(() => {});

// What was kept: { name, bytes, work }, or null.
export async function kept() {
  try {
    const [firmware, work] = [await run('readonly', (s) => s.get('firmware')), await run('readonly', (s) => s.get('work'))];
    return firmware && work ? { ...firmware, work } : null;
  } catch {
    return null;
  }
}

export const forget = () => run('readwrite', (s) => s.clear()).catch(() => {});
