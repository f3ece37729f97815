// The page's other engines, each driven as the page's tests need it: Debian's Firefox ESR over
// WebDriver BiDi (npm's puppeteer-core, no browser of its own downloaded) and WebKitGTK's
// MiniBrowser through Debian's WebKitWebDriver on a virtual display of its own (Xvfb). Each
// gives { name, version, goto(url), resize(width, height), run(fn, arg) (fn run in the page, awaited: its value),
// errors() (what the page threw), close() }.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';

const FIREFOX = process.env.QV_FIREFOX ?? '/usr/bin/firefox-esr';
const MINIBROWSER = process.env.QV_MINIBROWSER ?? '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

export async function firefox() {
  if (!existsSync(FIREFOX)) throw new Error(`no Firefox at ${FIREFOX} (scripts/install-deps.sh installs firefox-esr)`);
  const { default: puppeteer } = await import('puppeteer-core');
  const browser = await puppeteer.launch({ browser: 'firefox', executablePath: FIREFOX, headless: true, protocol: 'webDriverBiDi' });
  const page = await browser.newPage();
  const thrown = [];
  page.on('pageerror', (e) => thrown.push(e.message));
  return {
    name: 'firefox', version: await browser.version(),
    goto: (url) => page.goto(url),
    resize: (width, height) => page.setViewport({ width, height }),
    run: (fn, arg) => page.evaluate(`(${fn})(${JSON.stringify(arg ?? null)})`),
    errors: () => thrown,
    close: () => browser.close(),
  };
}

// A process's first line on a pipe, or its failure.
function firstLine(child, stream) {
  return new Promise((resolve, reject) => {
    let text = '';
    stream.on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(text.split('\n')[0].trim());
    });
    child.once('exit', (code) => reject(new Error(`${child.spawnargs[0]} ended (${code}) before it was ready`)));
  });
}

export async function webkit() {
  if (!existsSync(MINIBROWSER)) throw new Error(`no MiniBrowser at ${MINIBROWSER} (scripts/install-deps.sh installs webkit2gtk-driver)`);
  const children = [];
  const stop = () => { for (const c of children.reverse()) if (c.exitCode === null) c.kill(); };
  try {
    // A display of its own: Xvfb picks a free number and says which.
    const x = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], { stdio: ['ignore', 'pipe', 'ignore'] });
    children.push(x);
    const display = `:${await firstLine(x, x.stdout)}`;
    // The driver on a free port: tried from a random one up.
    let port = 0, driver = null;
    for (let tries = 0; tries < 20 && !driver; tries++) {
      port = 20000 + Math.floor(Math.random() * 20000);
      const d = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'ignore', 'pipe'] });
      const up = await new Promise((resolve) => {
        const until = Date.now() + 5000;
        const poke = () => fetch(`http://127.0.0.1:${port}/status`).then((r) => resolve(r.ok), () => {
          if (d.exitCode !== null || Date.now() > until) resolve(false); else setTimeout(poke, 50);
        });
        poke();
      });
      if (up) { driver = d; children.push(d); } else if (d.exitCode === null) d.kill();
    }
    if (!driver) throw new Error('WebKitWebDriver did not start');
    const wd = async (method, path, body) => {
      const r = await fetch(`http://127.0.0.1:${port}${path}`, { method, headers: { 'content-type': 'application/json' },
        body: body ? JSON.stringify(body) : undefined });
      const answer = await r.json();
      if (!r.ok) throw new Error(`WebDriver ${path}: ${answer.value?.message ?? r.status}`);
      return answer.value;
    };
    const session = await wd('POST', '/session', { capabilities: { alwaysMatch: {
      'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] } } } });
    const at = `/session/${session.sessionId}`;
    // What the page throws, kept by a listener set on each page loaded.
    const listen = 'window.qvErrors = []; addEventListener("error", (e) => window.qvErrors.push(e.message)); ' +
      'addEventListener("unhandledrejection", (e) => window.qvErrors.push(String(e.reason)));';
    const run = async (fn, arg) => {
      const r = await wd('POST', `${at}/execute/async`, { args: [arg ?? null], script:
        `const done = arguments[arguments.length - 1]; Promise.resolve().then(() => (${fn})(arguments[0]))` +
        '.then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e) }));' });
      if (!r.ok) throw new Error(r.e);
      return r.v;
    };
    return {
      name: 'webkit', version: session.capabilities.browserVersion,
      goto: async (url) => { await wd('POST', `${at}/url`, { url }); await wd('POST', `${at}/execute/sync`, { script: listen, args: [] }); },
      // The window's size (the page's is what is left inside it).
      resize: (width, height) => wd('POST', `${at}/window/rect`, { width, height }),
      run,
      errors: async () => (await run('() => window.qvErrors ?? []')),
      close: async () => { try { await wd('DELETE', at); } finally { stop(); } },
    };
  } catch (e) {
    stop();
    throw e;
  }
}
