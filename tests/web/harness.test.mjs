// The harness keeps Chromium and the test servers inside the test's own folder: a browser test
// run with a home, a temporary folder and a runtime folder of its caller's leaves all three empty.
// It does not load the harness itself: the caller's folders it makes sit right in TMPDIR, so
// the child's Chromium keeps within the socket path length.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

// A short browser test: a server, a page of it in Chromium, both closed again.
const browserTest = `
  import { startServer, launchBrowser } from ${JSON.stringify(pathToFileURL(join(import.meta.dirname, 'harness.mjs')).href)};
  const server = await startServer({ fixture: { songs: [{ artist: 'Queen', title: 'Bohemian Rhapsody' }] } });
  const browser = await launchBrowser();
  const page = await (await browser.newContext()).newPage();
  await page.goto(server.url + '/');
  await browser.close();
  await server.stop();
`;

function run(env) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, ['--input-type=module', '-e', browserTest], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (d) => { output += d; });
    child.stderr.on('data', (d) => { output += d; });
    child.on('exit', (code) => resolve({ code, output }));
  });
}

test('a browser test leaves its caller\'s home, temporary and runtime folders as they were', async (t) => {
  const folders = {};
  for (const name of ['HOME', 'TMPDIR', 'XDG_RUNTIME_DIR']) folders[name] = mkdtempSync(join(tmpdir(), 'tm-web-'));
  t.after(() => { for (const folder of Object.values(folders)) rmSync(folder, { recursive: true, force: true }); });
  const socket = join(folders.TMPDIR, 'tm-web-XXXXXX/org.chromium.Chromium.XXXXXX/SingletonSocket');
  if (socket.length > 107) {
    t.skip(`TMPDIR is too long for Chromium's socket path one folder further down (${socket})`);
    return;
  }
  const env = { ...process.env, ...folders };
  for (const name of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME']) delete env[name];

  const { code, output } = await run(env);
  assert.equal(code, 0, output);
  for (const [name, folder] of Object.entries(folders))
    assert.deepEqual(readdirSync(folder, { recursive: true }), [], `${name} was written to`);
});
