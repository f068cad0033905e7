// Shared pieces of the browser tests: the test server program and Chromium.
//
//   const server = await startServer({ fixture: {...} });   // a fresh library in a new folder
//   const again = await startServer({ db: server.db });      // the same library, a new process
//   await server.sql('SELECT ...', [params]);                // rows as arrays
//   await server.command({ accepting: false });
//   await server.stop();
//   const browser = await launchBrowser();
//   const sent = await tapTwiceWhileHeld(page, '#button', '**/api/route', 'Sending...');
//
// The server program is named by the environment variable TUNEMILL_TEST_SERVER (CTest sets it).
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

// Straight to loopback whatever proxy the environment names, and shared memory in /tmp, since
// /dev/shm is small in containers.
export const chromiumArgs = [
  '--disable-gpu', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-proxy-server', '--disable-dev-shm-usage',
];

export function serverProgram() {
  const program = process.env.TUNEMILL_TEST_SERVER;
  if (!program) throw new Error('TUNEMILL_TEST_SERVER is not set');
  return program;
}

// This test process, Chromium and the servers it starts keep everything they write in one folder
// of its own, removed at exit: HOME, the XDG folders and TMPDIR point into it, so Chromium's
// profile, its crash-report and certificate stores and its settings cache land there and nothing
// outside the folders the test made changes. Its name is short, since Chromium's socket path
// inside TMPDIR may not be longer than 107 characters.
const ownFolder = mkdtempSync(join(tmpdir(), 'tm-web-'));
const ownEnvironment = {
  HOME: join(ownFolder, 'home'),
  XDG_CONFIG_HOME: join(ownFolder, 'home/.config'),
  XDG_DATA_HOME: join(ownFolder, 'home/.local/share'),
  XDG_CACHE_HOME: join(ownFolder, 'home/.cache'),
  XDG_RUNTIME_DIR: join(ownFolder, 'run'),
  TMPDIR: ownFolder,
};
for (const folder of Object.values(ownEnvironment)) mkdirSync(folder, { recursive: true, mode: 0o700 });
Object.assign(process.env, ownEnvironment);

const children = new Set();
process.on('exit', () => {
  // A test that failed half-way leaves its server running; it must not keep the run alive.
  for (const c of children) c.kill('SIGKILL');
  rmSync(ownFolder, { recursive: true, force: true });
});

// A new folder inside this test's own.
export function tempFolder() {
  return mkdtempSync(join(tmpdir(), 'tunemill-web-'));
}

// Starts the test server. Options: fixture (object), db (an existing library file to reuse),
// home (the settings folder to reuse), args (extra command-line arguments), tls (default false).
export async function startServer(options = {}) {
  const home = options.home || tempFolder();
  const db = options.db || join(tempFolder(), 'tunemill.db');
  const args = ['--db', db];
  if (options.fixture) {
    const file = join(tempFolder(), 'fixture.json');
    writeFileSync(file, JSON.stringify(options.fixture));
    args.push('--fixture', file);
  }
  if (!options.tls) args.push('--no-tls');
  args.push(...(options.args || []));

  const child = spawn(serverProgram(), args, {
    stdio: ['pipe', 'pipe', 'pipe'],
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: join(home, '.config'),
      XDG_DATA_HOME: join(home, '.local/share'),
      XDG_CACHE_HOME: join(home, '.cache'),
      QT_QPA_PLATFORM: 'offscreen',
    },
  });
  children.add(child);
  child.on('exit', () => children.delete(child));
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  const queued = [];
  lines.on('line', (line) => {
    if (!line.startsWith('{')) return;
    const reply = JSON.parse(line);
    const w = waiting.shift();
    if (w) w.resolve(reply); else queued.push(reply);
  });
  const exited = new Promise((resolve) => child.on('exit', (code) => {
    for (const w of waiting.splice(0)) w.reject(new Error(`test server exited (${code}): ${stderr}`));
    resolve(code);
  }));
  const nextLine = () => new Promise((resolve, reject) => {
    if (queued.length) resolve(queued.shift()); else waiting.push({ resolve, reject });
  });

  const first = await nextLine();
  const server = {
    port: first.port,
    httpsPort: first.httpsPort,
    url: `http://127.0.0.1:${first.port}`,
    db,
    home,
    get stderr() { return stderr; },
    command(object) {
      child.stdin.write(JSON.stringify(object) + '\n');
      return nextLine();
    },
    async sql(sql, params = []) {
      const reply = await server.command({ sql, params });
      if (!reply.ok) throw new Error(`SQL failed: ${reply.error}`);
      return reply.rows;
    },
    async stop() {
      if (child.exitCode === null) {
        child.stdin.end(JSON.stringify({ quit: true }) + '\n');
        await exited;
      }
    },
  };
  return server;
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.TUNEMILL_CHROMIUM || '/usr/bin/chromium',
    args: chromiumArgs,
    headless: true,
  });
}

// Taps the button `selector` twice while the server's answer to `route` (a URL glob) is held
// back; the button must be disabled and read `busyText` meanwhile. Then lets the answer through,
// waits until the button is enabled under its own label again, and answers the bodies sent.
export async function tapTwiceWhileHeld(page, selector, route, busyText) {
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  const posts = [];
  await page.route(route, async (r) => {
    posts.push(r.request().postDataJSON());
    await held;
    await r.continue().catch(() => {}); // a test that failed meanwhile has let the route go
  });
  try {
    const label = await page.textContent(selector);
    await page.evaluate((sel) => {
      const button = document.querySelector(sel);
      button.click();
      button.click();
    }, selector);
    await page.waitForFunction((sel) => document.querySelector(sel).disabled, selector, { timeout: 5000 });
    const busy = await page.textContent(selector);
    if (busy !== busyText)
      throw new Error(`${selector} read ${JSON.stringify(busy)} while busy, not ${JSON.stringify(busyText)}`);
    release();
    await page.waitForFunction(([sel, text]) => {
      const button = document.querySelector(sel);
      return !!button && !button.disabled && button.textContent === text;
    }, [selector, label], { timeout: 15000 });
  } finally {
    release();
    await page.unroute(route);
  }
  return posts;
}
