// The page's service worker: it keeps the page's own files in this browser, so that once
// opened the page opens and does its whole job with no network. Each file is asked of the
// server first, so a page that changed is the one used (and kept) whenever the server
// answers; without an answer in a few seconds, the kept file is used. Nothing is fetched from
// anywhere else. Installed, it keeps the files as the page was just given them (the
// browser's own copies), fetching only those the page has not asked for: each file comes
// over the network once on the first visit.
const CACHE = 'quorvane-page';
const FILES = ['./', 'index.html', 'style.css', 'main.js', 'animate.js', 'arrange.js', 'bridge.js', 'core.js', 'decoding.js',
  'drawing.js', 'editor.js', 'grid.js', 'history.js', 'keep.js', 'picture-files.js', 'placement.js', 'player.js', 'preview.js',
  'refusal.js', 'requests.js', 'say.js', 'settings.js', 'size.js', 'worker.js',
  'quorvane.js', 'quorvane.wasm', 'manifest.webmanifest', 'icon-192.png', 'icon-512.png', 'icon-maskable-512.png'];
const WAIT_MS = 4000;

self.addEventListener('install', (e) => {
  e.waitUntil((async () => {
    const cache = await caches.open(CACHE);
    await cache.addAll(FILES.map((f) => new Request(f, { cache: 'force-cache' })));
    await self.skipWaiting();
  })());
});

self.addEventListener('activate', (e) => e.waitUntil(self.clients.claim()));

// The server's answer, kept; or, with none, the kept one.
async function answer(request) {
  const cache = await caches.open(CACHE);
  const asked = fetch(request, { cache: 'no-cache' }).then((response) => {
    if (response.ok) cache.put(request, response.clone());
    return response;
  });
  const late = new Promise((resolve) => setTimeout(resolve, WAIT_MS, null));
  try {
    const response = await Promise.race([asked, late]);
    if (response) return response;
  } catch {}
  const kept = await cache.match(request, { ignoreSearch: true });
  return kept ?? asked;
}

self.addEventListener('fetch', (e) => {
  const url = new URL(e.request.url);
  if (e.request.method !== 'GET' || url.origin !== self.location.origin) return;
  e.respondWith(answer(e.request));
});
