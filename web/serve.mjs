// A static server for the page's folder on 127.0.0.1, for make web and the tests: the page's
// module scripts and its worker need http, not file://. Only files inside the folder are
// served.
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { pathToFileURL } from 'node:url';

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm', '.png': 'image/png', '.json': 'application/json',
  '.webmanifest': 'application/manifest+json',
};

// Serves `folder` on 127.0.0.1:`port` (0: any free port), telling `seen(path, status)` of
// each request. Each file carries a tag of its bytes: a browser that has them already is
// answered "not modified", without them. Resolves to { server, url }.
export function serve(folder, port = 0, seen = () => {}) {
  const root = resolve(folder);
  const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    const file = normalize(join(root, path.endsWith('/') ? `${path}index.html` : path));
    if (file !== root && !file.startsWith(root + sep)) {
      response.writeHead(403).end();
      return;
    }
    let body;
    try {
      body = await readFile(file);
    } catch {
      seen(path, 404);
      response.writeHead(404).end();
      return;
    }
    const tag = `"${createHash('sha256').update(body).digest('base64url').slice(0, 22)}"`;
    if (request.headers['if-none-match'] === tag) {
      seen(path, 304);
      response.writeHead(304, { etag: tag, 'cache-control': 'no-cache' }).end();
      return;
    }
    seen(path, 200);
    response.writeHead(200, {
      etag: tag,
      'content-type': TYPES[extname(file)] ?? 'application/octet-stream',
      'cache-control': 'no-cache',
      'x-content-type-options': 'nosniff',
    });
    response.end(body);
  });
  return new Promise((done, fail) => {
    server.once('error', fail);
    server.listen(port, '127.0.0.1', () =>
      done({ server, url: `http://127.0.0.1:${server.address().port}/` }));
  });
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const [folder = 'build/web', port = '8080'] = process.argv.slice(2);
  try {
    const { url } = await serve(folder, Number(port));
    console.log(`Quorvane's page is served at ${url} (Ctrl-C stops it)`);
  } catch (e) {
    console.error(e.code === 'EADDRINUSE'
      ? `make web: port ${port} is in use; choose another with QV_WEB_PORT, as in QV_WEB_PORT=8081 make web`
      : `make web: the page cannot be served on port ${port}: ${e.message}`);
    process.exit(1);
  }
}
