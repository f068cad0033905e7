// The KJ remote page in a real Chromium against the real request server over HTTPS (the test
// server program, with playback callbacks that record what they are asked).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, tapTwiceWhileHeld } from './harness.mjs';

const PASSWORD = 'stage-door-42';
// Quotes, angle brackets and a backslash: must show as text everywhere and break no button.
const NAME = 'Mo "Q" <img src=x onerror=window.__pwn=1> \\ O\'Neil';
const SONG_TITLE = '<img src=x onerror=window.__pwn=2>';
const CHAT = '<script>window.__pwn=3</script><b>hi</b>';

function fixture() {
  return {
    settings: { 'kjRemote/enabled': true },
    kjRemotePassword: PASSWORD,
    songs: [
      { artist: 'Queen', title: 'Bohemian Rhapsody' },     // 1
      { artist: 'Evil "Band"', title: SONG_TITLE },       // 2
      { artist: 'ABBA', title: 'Waterloo' },              // 3
    ],
    accounts: [
      { email: 'mo@example.com', displayName: NAME, pin: '123456' },
      { email: 'lee@example.com', displayName: 'Lee', pin: '654321' },
    ],
    rotation: [
      { name: NAME, queue: [2] },
      { name: 'Lee', queue: [1] },
    ],
    requests: [
      { singerName: 'Cleo', songId: 3, keyChange: 0 },
      { singerName: NAME, songId: 1, keyChange: 2 },
    ],
    chat: [
      { email: 'mo@example.com', fromKj: false, text: CHAT },
      { email: 'lee@example.com', fromKj: false, text: 'Any Prince?' },
    ],
  };
}

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function withServer(body, data = fixture()) {
  const server = await startServer({ fixture: data, tls: true, args: ['--record-playback'] });
  server.remoteUrl = `https://127.0.0.1:${server.httpsPort}/kj`;
  try {
    assert.ok(server.httpsPort, `the remote is not served securely: ${server.stderr}`);
    await body(server);
  } finally { await server.stop(); }
}

// A page on the remote with a fake clock, every dialog's text noted, and every request kept.
// `device` holds further context options (a phone's viewport and pixel ratio).
async function openRemote(server, device = {}) {
  const context = await browser.newContext({ ignoreHTTPSErrors: true, ...device });
  const page = await context.newPage();
  const dialogs = [];
  page.dialogAnswers = [];
  page.on('dialog', async (d) => {
    dialogs.push(d.message());
    const answer = page.dialogAnswers.shift();
    if (answer === false) await d.dismiss();
    else if (d.type() === 'prompt') await d.accept(answer ?? '');
    else await d.accept();
  });
  const requests = [];
  page.on('request', (r) => requests.push({ url: r.url(), headers: r.headers() }));
  await page.clock.install();
  await page.goto(server.remoteUrl);
  return { page, context, dialogs, requests };
}

async function waitText(page, selector, text) {
  try {
    await page.waitForFunction(([sel, t]) => {
      const node = document.querySelector(sel);
      return !!node && !node.closest('[hidden]') && node.textContent.includes(t);
    }, [selector, text], { timeout: 15000 });
  } catch (e) {
    const actual = await page.evaluate((sel) => document.querySelector(sel)?.textContent, selector);
    assert.fail(`${selector} never showed ${JSON.stringify(text)}; it shows ${JSON.stringify(actual)}`);
  }
}

async function signIn(page, password = PASSWORD) {
  await page.fill('#password', password);
  await page.press('#password', 'Enter');
}

async function tab(page, name) {
  await page.click(`#tabs .tab[data-tab="${name}"]`);
}

// Lets the 4 s overview refresh run once and waits for its answer to be drawn.
async function nextRefresh(page) {
  const answered = page.waitForResponse((r) => r.url().endsWith('/kj/api/overview'));
  await page.clock.runFor(4000);
  await answered;
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
}

// Opens the actions of the first singer's card unless they are open already.
async function firstSingerActions(page) {
  const card = page.locator('#rotationList .singer').first();
  if (await card.locator('.actions').count() === 0) await card.click();
  await card.locator('.actions').waitFor();
  return card;
}

async function assertInert(page) {
  assert.equal(await page.evaluate(() => window.__pwn), undefined, 'a payload ran');
  const markup = await page.evaluate(() => ({
    images: document.querySelectorAll('img').length,
    scripts: document.querySelectorAll('script').length,
    bold: [...document.querySelectorAll('b')].filter((b) => b.textContent === 'hi').length,
  }));
  assert.deepEqual(markup, { images: 0, scripts: 1, bold: 0 }, 'a payload became markup');
}

async function rotationIdOf(server, name) {
  const rows = await server.sql(
    'SELECT rotation.id FROM rotation JOIN singers ON singers.id = rotation.singer_id '
    + 'WHERE rotation.is_active = 1 AND singers.name = ?', [name]);
  return rows[0]?.[0];
}

test('the sixth wrong password shows the lockout seconds', async () => {
  await withServer(async (server) => {
    const { page, context } = await openRemote(server);
    assert.equal(await page.title(), 'Tunemill Remote');
    for (let attempt = 1; attempt <= 5; ++attempt) {
      await signIn(page, 'wrong-guess');
      await waitText(page, '#loginError', 'Wrong password.');
      await page.evaluate(() => { document.getElementById('loginError').textContent = ''; });
    }
    await signIn(page);
    await waitText(page, '#loginError', 'Too many wrong passwords. Try again in ');
    assert.match(await page.textContent('#loginError'), /^Too many wrong passwords\. Try again in \d+ second\(s\)\.$/);
    assert.equal(await page.isVisible('#console'), false);
    await context.close();
  });
});

test('running the show from the remote', async () => {
  await withServer(async (server) => {
    const { page, context, dialogs, requests } = await openRemote(server);
    const login = page.waitForResponse((r) => r.url().endsWith('/kj/api/login'));
    await signIn(page);
    const token = (await (await login).json()).token;
    assert.equal(token.length, 36);
    await waitText(page, '#rotationList', 'Lee');
    assert.equal(await page.inputValue('#password'), '');
    assert.equal(await page.textContent('#requestBadge'), '2');
    assert.equal(await page.textContent('#chatBadge'), '2');

    // Rotation: the payload name is text, marked up next, and a typed name survives refreshes.
    const first = page.locator('#rotationList .singer').first();
    assert.equal(await first.locator('b').textContent(), NAME + ' - up next');
    await page.fill('#newSingerName', 'Half typ');
    await nextRefresh(page);
    assert.equal(await page.inputValue('#newSingerName'), 'Half typ');
    await page.fill('#newSingerName', '  Zed  ');
    await page.click('#addSinger');
    await waitText(page, '#toast', 'Added Zed');
    await waitText(page, '#rotationList', 'Zed');
    assert.deepEqual(await server.sql(
      'SELECT singers.name FROM rotation JOIN singers ON singers.id = rotation.singer_id '
      + 'WHERE rotation.is_active = 1 ORDER BY position'), [[NAME], ['Lee'], ['Zed']]);

    // Confirmations name the singer as text; dismissing one changes nothing.
    await firstSingerActions(page);
    page.dialogAnswers.push(false);
    await first.locator('button[data-action="remove"]').click();
    assert.equal(dialogs.at(-1), `Remove ${NAME} from the rotation?`);
    assert.equal((await server.sql('SELECT COUNT(*) FROM rotation WHERE is_active = 1'))[0][0], 3);

    // Play for the payload singer: the recorded callback receives its rotation id.
    const moId = await rotationIdOf(server, NAME);
    await first.locator('button[data-action="play"]').click();
    await waitText(page, '#toast', `Started ${NAME}`);
    let calls = (await server.command({ playbackCalls: true })).calls;
    assert.deepEqual(calls, [`playNext(${moId})`]);

    // While a song plays, Play asks first, naming the singer.
    await server.command({ playbackStatus: { available: true, playing: true, artist: 'Evil "Band"',
      title: SONG_TITLE, singer: NAME, volume: 70, backgroundMusicAvailable: true } });
    await nextRefresh(page);
    page.dialogAnswers.push(false);
    await (await firstSingerActions(page)).locator('button[data-action="play"]').click();
    assert.equal(dialogs.at(-1), `A song is playing now.\n\nStart ${NAME}'s song instead?`);
    assert.equal((await server.command({ playbackCalls: true })).calls.length, 1);

    // Requests: both shown as text; accept Cleo as a new singer.
    await tab(page, 'requests');
    await waitText(page, '#requestList', 'Cleo');
    await waitText(page, '#requestList', NAME);
    await waitText(page, '#requestList', 'ABBA - Waterloo');
    const cleo = page.locator('#requestList .card', { hasText: 'Cleo' });
    await cleo.locator('button[data-action="acceptnew"]').click();
    await waitText(page, '#toast', 'Added to the queue');
    const cleoQueue = await server.sql(
      'SELECT singer_queue.song_id FROM singer_queue JOIN singers ON singers.id = singer_queue.singer_id '
      + 'JOIN rotation ON rotation.singer_id = singers.id AND rotation.is_active = 1 WHERE singers.name = ?', ['Cleo']);
    assert.deepEqual(cleoQueue, [[3]]);
    await page.waitForFunction(() => !document.getElementById('requestList').textContent.includes('Cleo'));

    // Accept the payload singer's request for someone in the line: the prompt lists names as text.
    page.dialogAnswers.push('1');
    await page.locator('#requestList button[data-action="acceptline"]').click();
    await waitText(page, '#toast', 'Added to the queue');
    assert.equal(dialogs.at(-1), `Which singer? Enter their number:\n\n1. ${NAME}\n2. Lee\n3. Zed\n4. Cleo`);
    await waitText(page, '#requestList', 'No requests waiting.');

    // Add Song: the target is the payload singer, shown as text.
    await tab(page, 'rotation');
    await (await firstSingerActions(page)).locator('button[data-action="addsong"]').click();
    await waitText(page, '#addTarget', `Adding to ${NAME}`);
    await page.fill('#searchBox', 'band');
    await page.press('#searchBox', 'Enter');
    await waitText(page, '#searchResults', SONG_TITLE);
    await nextRefresh(page);
    assert.equal(await page.inputValue('#searchBox'), 'band');
    await waitText(page, '#searchResults', SONG_TITLE);
    await page.click('#searchResults button[data-action="queue"]');
    await waitText(page, '#toast', `Added for ${NAME}`);

    // Chat: names and messages as text; a half-written reply survives the list being rebuilt.
    await tab(page, 'chat');
    await waitText(page, '#chatList', CHAT);
    await waitText(page, '#chatList', NAME);
    const moCard = page.locator('#chatList .card', { hasText: NAME });
    const leeCard = page.locator('#chatList .card', { hasText: 'Any Prince?' });
    await moCard.locator('input').fill('half a rep');
    await leeCard.locator('input').fill('  Yes, Purple Rain  ');
    await leeCard.locator('button').click();
    await waitText(page, '#toast', 'Reply sent');
    await page.waitForFunction(() => !document.getElementById('chatList').textContent.includes('Any Prince?'));
    assert.equal(await page.locator('#chatList input').inputValue(), 'half a rep');
    assert.deepEqual(await server.sql('SELECT message_text, from_kj FROM chat_messages ORDER BY id DESC LIMIT 1'),
      [['Yes, Purple Rain', 1]]);

    // Control: the status names singer and song as text; Stop warns, Play Next asks for the top.
    await tab(page, 'control');
    await waitText(page, '#nowPlaying', `Evil "Band" - ${SONG_TITLE}`);
    await waitText(page, '#nowSinger', `Singing: ${NAME}`);
    await page.click('#stopBtn');
    await waitText(page, '#stopConfirm', `${NAME} is singing Evil "Band" - ${SONG_TITLE}`);
    await page.click('#stopCancel');
    assert.equal(await page.isVisible('#stopConfirm'), false);
    await page.click('#playNextBtn');
    await waitText(page, '#toast', 'Started');
    calls = (await server.command({ playbackCalls: true })).calls;
    assert.equal(calls.at(-1), 'playNext(-1)');
    assert.ok(!calls.includes('stop()'), 'cancelling the warning stopped the song');

    await assertInert(page);

    // The token went only in the header, and nothing was stored in the browser.
    const apiCalls = requests.filter((r) => r.url.includes('/kj/api/') && !r.url.endsWith('/kj/api/login'));
    assert.ok(apiCalls.length > 10);
    for (const r of requests) assert.ok(!r.url.includes(token), `token in ${r.url}`);
    for (const r of apiCalls) assert.equal(r.headers['x-kj-token'], token, r.url);
    const stored = await page.evaluate(async () => ({
      local: localStorage.length, session: sessionStorage.length, cookie: document.cookie,
      databases: (await indexedDB.databases()).length,
    }));
    assert.deepEqual(stored, { local: 0, session: 0, cookie: '', databases: 0 });
    assert.deepEqual(await context.cookies(), []);

    // Disabling the remote at the booth signs the page out at the next refresh.
    await server.command({ kjRemoteEnabled: false });
    await page.clock.runFor(4000);
    await waitText(page, '#loginError', 'Signed out. Please sign in again.');
    assert.equal(await page.isVisible('#login'), true);
    assert.equal(await page.isVisible('#console'), false);
    await context.close();
  });
});

test('control tab: stop without a song, the slider hold, the Spotify card and its lists', async () => {
  await withServer(async (server) => {
    await server.command({ playbackStatus: { available: true, volume: 70, backgroundMusicVolume: 20,
      backgroundMusicAvailable: false } });
    const { page, context, dialogs } = await openRemote(server);
    await signIn(page);
    await waitText(page, '#rotationList', 'Lee');
    await tab(page, 'control');
    await waitText(page, '#nowPlaying', 'Nothing playing');
    await waitText(page, '#bgTrack', 'No background music added yet');
    assert.equal(await page.textContent('#volumeValue'), '70');
    assert.equal(await page.isVisible('#spotifyCard'), false);

    // Nothing plays: Stop goes straight out, with no warning.
    const stopped = page.waitForResponse((r) => r.url().endsWith('/kj/api/playback/stop'));
    await page.click('#stopBtn');
    await stopped;
    assert.equal(await page.isVisible('#stopConfirm'), false);
    let calls = (await server.command({ playbackCalls: true })).calls;
    assert.deepEqual(calls, ['stop()']);
    assert.equal(dialogs.length, 0);

    // Released at 30, the slider stays there while a status from before the change comes in.
    const sent = page.waitForResponse((r) => r.url().endsWith('/kj/api/playback/volume'));
    const statusAfter = page.waitForResponse((r) => r.url().endsWith('/kj/api/playback'));
    await page.$eval('#volumeSlider', (s) => {
      s.value = '30';
      s.dispatchEvent(new Event('input'));
      s.dispatchEvent(new Event('change'));
    });
    await sent;
    await statusAfter;
    calls = (await server.command({ playbackCalls: true })).calls;
    assert.equal(calls.at(-1), 'setVolume(30)');
    await page.clock.runFor(1500);
    assert.equal(await page.inputValue('#volumeSlider'), '30');
    assert.equal(await page.textContent('#volumeValue'), '30');
    // Once the hold is over the booth's value (still 70 here) comes back.
    await nextRefresh(page);
    await page.waitForFunction(() => document.getElementById('volumeSlider').value === '70');

    // Signed in to Spotify: the card shows, and a refresh keeps unchanged lists as they are.
    await server.command({ playbackStatus: { available: true, spotifyAvailable: true, spotifyVolume: 40,
      spotifyPlaylists: [{ id: 'spotify:playlist:1', name: 'Warm <up>' }, { id: 'spotify:playlist:2', name: 'Late' }],
      currentSpotifyPlaylist: 'spotify:playlist:2',
      spotifyDevices: [{ id: 'dev-1', name: 'Bar "speaker"' }] } });
    await nextRefresh(page);
    await page.locator('#spotifyCard').waitFor();
    assert.deepEqual(await page.locator('#playlistSelect option').allTextContents(),
      ['Choose a playlist...', 'Warm <up>', 'Late']);
    assert.equal(await page.inputValue('#playlistSelect'), 'spotify:playlist:2');
    assert.deepEqual(await page.locator('#deviceSelect option').allTextContents(), ['No device chosen', 'Bar "speaker"']);
    assert.equal(await page.inputValue('#deviceSelect'), '');
    await page.evaluate(() => { window.__firstOption = document.querySelector('#playlistSelect option'); });
    await nextRefresh(page);
    await page.waitForResponse((r) => r.url().endsWith('/kj/api/playback'));
    assert.equal(await page.evaluate(() => document.querySelector('#playlistSelect option') === window.__firstOption), true);
    const chosen = page.waitForResponse((r) => r.url().endsWith('/kj/api/playback/spotifydevice'));
    await page.selectOption('#deviceSelect', 'dev-1');
    await chosen;
    calls = (await server.command({ playbackCalls: true })).calls;
    assert.equal(calls.at(-1), 'chooseSpotifyDevice(dev-1)');
    await assertInert(page);
    await context.close();
  });
});

test('Add and Add Song send once per tap, and long words wrap on a 360 px phone', async () => {
  await withServer(async (server) => {
    const { page, context } = await openRemote(server);
    await page.setViewportSize({ width: 360, height: 740 });
    await signIn(page);
    await waitText(page, '#rotationList', 'Lee');

    // Each button is held in flight by the test; a second tap meanwhile sends nothing.
    const tapTwice = async (selector, path) =>
      (await tapTwiceWhileHeld(page, selector, '**' + path, 'Adding...')).length;

    await page.fill('#newSingerName', 'Zed');
    assert.equal(await tapTwice('#addSinger', '/kj/api/singer/add'), 1);
    await waitText(page, '#toast', 'Added Zed');
    assert.equal((await server.sql("SELECT COUNT(*) FROM singers WHERE name = 'Zed'"))[0][0], 1);

    await (await firstSingerActions(page)).locator('button[data-action="addsong"]').click();
    await page.fill('#searchBox', 'waterloo');
    await page.press('#searchBox', 'Enter');
    await waitText(page, '#searchResults', 'Waterloo');
    const before = (await server.sql('SELECT COUNT(*) FROM singer_queue'))[0][0];
    assert.equal(await tapTwice('#searchResults button[data-action="queue"]', '/kj/api/queue/add'), 1);
    await waitText(page, '#toast', `Added for ${NAME}`);
    assert.equal((await server.sql('SELECT COUNT(*) FROM singer_queue'))[0][0], before + 1);

    // A 60-letter name and title stay inside their cards.
    const word = 'W'.repeat(60);
    await server.sql("UPDATE singers SET name = ? WHERE name = 'Lee'", [word]);
    await server.sql('UPDATE songs SET title = ?, artist = ? WHERE id = 1', [word, word]);
    await tab(page, 'rotation');
    await nextRefresh(page);
    await waitText(page, '#rotationList', word);
    const pageWidth = () => page.evaluate(() => Math.max(document.documentElement.scrollWidth,
      document.body.scrollWidth));
    assert.ok(await pageWidth() <= 360, `the rotation is ${await pageWidth()} px wide`);
    await tab(page, 'requests');
    await waitText(page, '#requestList', word);
    assert.ok(await pageWidth() <= 360, `the requests are ${await pageWidth()} px wide`);
    await tab(page, 'add');
    await page.fill('#searchBox', 'WWWW');
    await page.press('#searchBox', 'Enter');
    await waitText(page, '#searchResults', word);
    assert.ok(await pageWidth() <= 360, `the search results are ${await pageWidth()} px wide`);
    await context.close();
  });
});

// Phones as a host with large text holds them: 320 px wide, and 390 and 320 px phones with the
// display zoomed to 200%, which halves the width in CSS pixels and doubles the pixel ratio.
const narrowPhones = [
  { name: '320 px', viewport: { width: 320, height: 568 }, deviceScaleFactor: 2 },
  { name: '390 px at 200%', viewport: { width: 195, height: 422 }, deviceScaleFactor: 4 },
  { name: '320 px at 200%', viewport: { width: 160, height: 284 }, deviceScaleFactor: 4 },
];

function phone({ viewport, deviceScaleFactor }) {
  return { viewport, deviceScaleFactor, isMobile: true, hasTouch: true };
}

// Where `selector` lies, and whether a tap at its middle lands on it.
function reach(page, selector) {
  return page.$eval(selector, (node) => {
    const box = node.getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return { top: box.top, bottom: box.bottom, left: box.left, right: box.right,
      width: innerWidth, height: innerHeight, hit: !!hit && node.contains(hit) };
  });
}

function assertOnScreen(where, what, name) {
  assert.ok(where.top >= 0 && where.bottom <= where.height && where.left >= 0 && where.right <= where.width,
    `${what} lies at ${JSON.stringify(where)} on the ${name} phone`);
  assert.ok(where.hit, `${what} is covered on the ${name} phone`);
}

test('the stop warning opens at its heading and scrolls to both buttons on narrow and zoomed phones', async (t) => {
  await withServer(async (server) => {
    await server.command({ playbackStatus: { available: true, playing: true, artist: 'Queen',
      title: 'Bohemian Rhapsody', singer: 'Lee', volume: 70, backgroundMusicAvailable: true } });
    let stops = 0;
    for (const device of narrowPhones) {
      await t.test(device.name, async () => {
        const { page, context } = await openRemote(server, phone(device));
        await signIn(page);
        await waitText(page, '#rotationList', 'Lee');
        await tab(page, 'control');
        await waitText(page, '#nowPlaying', 'Queen - Bohemian Rhapsody');
        const openWarning = async () => {
          await page.click('#stopBtn');
          await waitText(page, '#stopConfirm', 'Lee is singing Queen - Bohemian Rhapsody');
          assertOnScreen(await reach(page, '#stopConfirm h2'), 'the heading as the warning opens', device.name);
        };
        await openWarning();
        for (const [selector, what] of [['#stopYes', 'Yes'], ['#stopConfirm h2', 'the heading'], ['#stopCancel', 'Cancel']]) {
          await page.locator(selector).scrollIntoViewIfNeeded();
          assertOnScreen(await reach(page, selector), what, device.name);
        }
        const sizes = await page.$eval('#stopConfirm', (overlay) => ({
          overlay: overlay.clientHeight, card: overlay.querySelector('.card').offsetHeight,
          scrolls: ['auto', 'scroll'].includes(getComputedStyle(overlay).overflowY),
        }));
        assert.ok(sizes.card <= sizes.overlay || sizes.scrolls, `the warning neither fits nor scrolls: ${JSON.stringify(sizes)}`);

        await page.click('#stopCancel');
        assert.equal(await page.isVisible('#stopConfirm'), false);
        assert.equal((await server.command({ playbackCalls: true })).calls.filter((c) => c === 'stop()').length, stops);

        // However far it was scrolled, the warning opens again at its heading.
        await openWarning();
        await page.click('#stopYes');
        await waitText(page, '#toast', 'Stopped');
        assert.equal(await page.isVisible('#stopConfirm'), false);
        const calls = (await server.command({ playbackCalls: true })).calls;
        assert.equal(calls.filter((c) => c === 'stop()').length, ++stops);
        await context.close();
      });
    }
  });
});

test('tab labels, screen titles and a three-digit request count stay whole on narrow and zoomed phones', async (t) => {
  const data = fixture();
  data.requests = Array.from({ length: 297 }, (_, i) => ({ singerName: `Singer ${i + 1}`, songId: 1 + (i % 3), keyChange: 0 }));
  await withServer(async (server) => {
    for (const device of narrowPhones) {
      await t.test(device.name, async () => {
        const { page, context } = await openRemote(server, phone(device));
        await signIn(page);
        await waitText(page, '#rotationList', 'Lee');
        await waitText(page, '#requestBadge', '297');

        // Lines a text takes (one box per line), and whether its element shows it all.
        const layout = () => page.evaluate(() => {
          const lines = (node) => {
            const range = document.createRange();
            range.selectNodeContents(node);
            return new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top))).size;
          };
          const clipped = (node) => node.scrollWidth > node.clientWidth;
          const bar = document.getElementById('tabs').getBoundingClientRect();
          return {
            tabs: [...document.querySelectorAll('#tabs .tab')].map((tab) => {
              const box = tab.getBoundingClientRect();
              return { label: tab.firstChild.textContent, lines: lines(tab.firstChild), clipped: clipped(tab),
                inside: box.left >= 0 && box.right <= innerWidth && box.top >= bar.top && box.bottom <= bar.bottom };
            }),
            badgeLines: lines(document.getElementById('requestBadge')),
            titleLines: lines(document.getElementById('screenTitle')),
            titleClipped: clipped(document.getElementById('screenTitle')),
            pageWidth: document.documentElement.scrollWidth,
            width: innerWidth,
          };
        });

        for (const name of ['rotation', 'add', 'requests', 'chat', 'control']) {
          await tab(page, name);
          const shown = await layout();
          for (const label of shown.tabs) {
            assert.deepEqual(label, { label: label.label, lines: 1, clipped: false, inside: true },
              `the "${label.label}" tab on the ${device.name} phone`);
          }
          assert.equal(shown.badgeLines, 1, `the request count on the ${device.name} phone`);
          assert.deepEqual([shown.titleLines, shown.titleClipped], [1, false],
            `the ${name} title on the ${device.name} phone`);
          assert.ok(shown.pageWidth <= shown.width, `the ${name} screen is ${shown.pageWidth} px wide`);
        }

        // However many rows the tabs take, the last request and the message strip stay above them.
        await tab(page, 'requests');
        await waitText(page, '#requestList', 'Singer 297');
        const decline = page.locator('#requestList .card').last().locator('button[data-action="decline"]');
        await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
        const tabsTop = await page.$eval('#tabs', (bar) => bar.getBoundingClientRect().top);
        const lastButton = await decline.evaluate((b) => b.getBoundingClientRect().bottom);
        assert.ok(lastButton <= tabsTop, `the last Decline ends at ${lastButton}, under tabs from ${tabsTop}`);
        await tab(page, 'rotation');
        await page.fill('#newSingerName', '');
        await page.click('#addSinger');
        await waitText(page, '#toast', 'Type a name first.');
        const toastBottom = await page.$eval('#toast', (toast) => toast.getBoundingClientRect().bottom);
        assert.ok(toastBottom <= tabsTop, `the message strip ends at ${toastBottom}, under tabs from ${tabsTop}`);
        await context.close();
      });
    }
  }, data);
});
