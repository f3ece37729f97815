// The system's Chromium, driven by playwright-core (no browser download): found on PATH or
// in QV_CHROMIUM. As root Chromium's sandbox cannot start, so it is turned off only then.
import { execFileSync } from 'node:child_process';
import { chromium } from 'playwright-core';

export function chromiumPath() {
  if (process.env.QV_CHROMIUM) return process.env.QV_CHROMIUM;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`]).toString().trim();
    } catch {}
  }
  throw new Error('no Chromium found on PATH (set QV_CHROMIUM)');
}

export async function launch() {
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  return chromium.launch({
    executablePath: chromiumPath(), headless: true, args,
    chromiumSandbox: process.getuid?.() !== 0,
  });
}
