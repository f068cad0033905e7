// The singer page in a real Chromium against the real request server (the test server program).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, tapTwiceWhileHeld } from './harness.mjs';

const PAYLOAD = '"><img src=x onerror=window.__pwn=1>';
const NAME_PAYLOAD = '<img src=x onerror=window.__pwn=2>';
const CHAT_PAYLOAD = '<script>window.__pwn=3</script><img src=x onerror=window.__pwn=3>';
const VENUE_PAYLOAD = 'Club <img src=x onerror=window.__pwn=4>';

const fixture = {
  settings: { 'requestServer/venueName': VENUE_PAYLOAD },
  songs: [
    { artist: 'Queen', title: 'Bohemian Rhapsody' },                 // 1
    { artist: 'Queen', title: "Don't Stop Me Now" },                // 2
    { artist: 'Evil "Band" \\ \'quoted\'', title: PAYLOAD },        // 3
    { artist: 'ABBA', title: 'Dancing Queen' },                     // 4
    { artist: 'Queen', title: 'Hidden Bad Take', isBad: true },     // 5
  ],
  accounts: [
    { email: 'lee@example.com', displayName: 'Lee', pin: '123456' },
    { email: 'mo@example.com', displayName: NAME_PAYLOAD, pin: '654321' },
  ],
  rotation: [
    { name: NAME_PAYLOAD, queue: [3] },
    { name: 'Lee', queue: [1] },
    { name: 'Sam', queue: [] },
  ],
};

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function withServer(body, options = { fixture }) {
  const server = await startServer(options);
  try { await body(server); } finally { await server.stop(); }
}

async function openPage(server, { clock = false } = {}) {
  const context = await browser.newContext();
  const page = await context.newPage();
  page.on('dialog', (d) => d.accept());
  if (clock) await page.clock.install();
  await page.goto(server.url + '/');
  return { page, context };
}

async function waitText(page, selector, text) {
  try {
    await page.waitForFunction(([sel, t]) => {
      const node = document.querySelector(sel);
      return !!node && node.textContent.includes(t);
    }, [selector, text], { timeout: 15000 });
  } catch (e) {
    const actual = await page.evaluate((sel) => document.querySelector(sel)?.textContent, selector);
    assert.fail(`${selector} never showed ${JSON.stringify(text)}; it shows ${JSON.stringify(actual)}`);
  }
}

async function visible(page, selector) {
  return page.locator(selector).isVisible();
}

// Nothing from outside ran as code and no markup from outside became elements.
async function assertInert(page) {
  assert.equal(await page.evaluate(() => window.__pwn), undefined, 'a payload ran');
  assert.equal(await page.locator('img, script:not(:last-of-type)').count(), 0, 'a payload became markup');
}

async function signUp(page, email, name, pin = '246810') {
  await page.click('#accountBar >> text=Sign Up');
  await page.fill('#registerEmail', email);
  await page.fill('#registerName', name);
  await page.fill('#registerPassword', pin);
  await page.fill('#registerConfirm', pin);
  await page.click('#registerButton');
  await waitText(page, '#accountBar', 'Logged in as');
}

async function logIn(page, email, pin) {
  await page.click('#accountBar >> text=Log In');
  await page.fill('#loginEmail', email);
  await page.fill('#loginPassword', pin);
  await page.click('#loginButton');
  await waitText(page, '#accountBar', 'Logged in as');
}

async function search(page, text) {
  await page.fill('#searchInput', text);
  await page.press('#searchInput', 'Enter');
}

test('sign up, search, favourite and request a song', async () => {
  await withServer(async (server) => {
    const { page, context } = await openPage(server);
    assert.ok(await visible(page, '#searchScreen'));
    await search(page, 'queen');
    await waitText(page, '#results', 'Queen - Bohemian Rhapsody');
    assert.equal(await page.locator('#results .star').count(), 0, 'stars while signed out');

    await signUp(page, ' pat@example.com ', '  Pat  ');
    await waitText(page, '#accountBar', 'Logged in as Pat');
    assert.ok(await visible(page, '#searchScreen'));

    // The list shows the first search's rows until the second answer arrives: wait for it.
    const firstResults = await page.textContent('#results');
    await search(page, 'queen rhapsody');
    await page.waitForFunction((old) => document.querySelector('#results').textContent !== old, firstResults,
      { timeout: 15000 });
    await waitText(page, '#results', 'Queen - Bohemian Rhapsody');
    assert.equal(await page.locator('#results .row').count(), 1);
    const star = page.locator('#results .star');
    assert.equal(await star.textContent(), '\u2606');
    await star.click();
    await page.waitForFunction(() => document.querySelector('#results .star').textContent === '\u2605');
    const favs = await server.sql(
      'SELECT f.song_id FROM favorites f JOIN singer_accounts a ON a.id = f.account_id WHERE a.email = ?',
      ['pat@example.com']);
    assert.deepEqual(favs, [[1]]);

    // A later search shows the saved favourite as a full star.
    await search(page, 'queen');
    await waitText(page, '#results', 'Dancing Queen');
    const stars = await page.locator('#results .star').allTextContents();
    assert.deepEqual(stars, ['\u2606', '\u2605', '\u2606']);

    await page.click('#results .label >> text=Bohemian Rhapsody');
    assert.ok(await visible(page, '#confirmScreen'));
    assert.equal(await page.textContent('#confirmSong'), 'Queen - Bohemian Rhapsody');
    assert.equal(await page.inputValue('#singerName'), 'Pat');
    assert.equal(await page.locator('#keyChange option').count(), 13);
    assert.equal(await page.inputValue('#keyChange'), '0');
    await page.selectOption('#keyChange', '-2');
    await page.fill('#singerName', '  Pat S ');
    await page.click('#submitRequestButton');
    await waitText(page, '#doneMessage',
      'Request sent: Queen - Bohemian Rhapsody for Pat S. The KJ will add you to the lineup.');
    const rows = await server.sql('SELECT requested_singer_name, song_id, key_change FROM requests');
    assert.deepEqual(rows, [['Pat S', 1, -2]]);

    // The favourites screen lists the song and can request it again.
    await page.click('#accountBar >> text=My Favorites');
    await waitText(page, '#favoritesList', 'Queen - Bohemian Rhapsody');
    await page.click('#favoritesList .request');
    assert.equal(await page.textContent('#confirmSong'), 'Queen - Bohemian Rhapsody');
    await page.click('#accountBar >> text=My Favorites');
    await waitText(page, '#favoritesList', 'Queen - Bohemian Rhapsody');
    await page.click('#favoritesList .remove');
    await waitText(page, '#favoritesList', "You haven't saved any favorites yet.");
    await context.close();
  });
});

test('form checks: one-character search, PIN, taken e-mail, wrong PIN', async () => {
  await withServer(async (server) => {
    const { page, context } = await openPage(server);
    const songQueries = [];
    page.on('request', (r) => { if (r.url().includes('/api/songs')) songQueries.push(r.url()); });
    await search(page, ' q ');
    await waitText(page, '#results', 'Type at least 2 characters to search.');
    // A search text with "+" and "&" reaches the server intact.
    await search(page, 'a+b&c');
    await waitText(page, '#results', 'No matches found.');
    assert.equal(songQueries.length, 1);
    assert.ok(songQueries[0].endsWith('/api/songs?q=a%2Bb%26c'), songQueries[0]);

    await page.click('#accountBar >> text=Sign Up');
    const registers = [];
    page.on('request', (r) => { if (r.url().endsWith('/api/register')) registers.push(r.postDataJSON()); });
    for (const pin of ['12345a', '12345']) {
      await page.fill('#registerEmail', 'new@example.com');
      await page.fill('#registerName', 'New');
      await page.fill('#registerPassword', pin);
      await page.fill('#registerConfirm', pin);
      await page.click('#registerButton');
      await waitText(page, '#registerError', 'Password must be a 6-digit PIN (numbers only).');
    }
    assert.equal(registers.length, 0, 'a bad PIN was sent');
    await page.fill('#registerEmail', 'LEE@Example.com');
    await page.fill('#registerPassword', '111111');
    await page.fill('#registerConfirm', '111111');
    await page.click('#registerButton');
    await waitText(page, '#registerError', 'An account with that email already exists.');

    await page.click('#registerScreen >> text=Already have an account? Log in');
    await page.fill('#loginEmail', 'lee@example.com');
    await page.fill('#loginPassword', '000000');
    await page.click('#loginButton');
    await waitText(page, '#loginError', 'Incorrect email or password.');
    await context.close();
  });
});

test('chat with the KJ: a reply shows with the badge, and is seen on the chat screen', async () => {
  await withServer(async (server) => {
    const { page, context } = await openPage(server, { clock: true });
    await logIn(page, 'lee@example.com', '123456');
    assert.equal(await visible(page, '#unreadBadge'), false);

    await page.click('#chatLink');
    await waitText(page, '#chatThread', 'No messages yet. Send one below and the KJ will see it.');
    await page.fill('#chatMessage', '  Do you have any Prince?  ');
    await page.click('#chatSendButton');
    await waitText(page, '#chatThread', 'Do you have any Prince?');
    assert.equal(await page.inputValue('#chatMessage'), '');
    const [[accountId, text]] = await server.sql(
      'SELECT account_id, message_text FROM chat_messages WHERE from_kj = 0');
    assert.equal(text, 'Do you have any Prince?');
    await page.click('#chatScreen >> text=Back');

    await server.sql('INSERT INTO chat_messages (account_id, from_kj, message_text) VALUES (?, 1, ?)',
      [accountId, 'Sorry, no Prince tonight']);
    await page.clock.runFor(10000);
    await waitText(page, '#unreadBadge', '1');
    assert.ok(await visible(page, '#unreadBadge'));

    await page.click('#chatLink');
    await waitText(page, '#chatThread', 'Sorry, no Prince tonight');
    await page.waitForFunction(() => document.getElementById('unreadBadge').style.display === 'none');
    const bubbles = await page.locator('#chatThread .bubble .from').allTextContents();
    assert.deepEqual(bubbles, ['You', 'KJ']);

    // A reply that arrives while the chat is open shows within 5 s and is not counted.
    await server.sql('INSERT INTO chat_messages (account_id, from_kj, message_text) VALUES (?, 1, ?)',
      [accountId, 'Try the Purple Rain medley']);
    await page.clock.runFor(5000);
    await waitText(page, '#chatThread', 'Try the Purple Rain medley');
    await page.clock.runFor(10000);
    assert.equal(await visible(page, '#unreadBadge'), false);
    const seen = await page.evaluate(() => localStorage.getItem('tunemill.chatSeen.Lee'));
    const [[newest]] = await server.sql('SELECT MAX(id) FROM chat_messages WHERE from_kj = 1');
    assert.equal(seen, String(newest));

    // A muted singer sees the banner and no composer.
    await server.sql('UPDATE singer_accounts SET muted = 1 WHERE id = ?', [accountId]);
    await page.clock.runFor(5000);
    await waitText(page, '#chatBanner', 'You have been muted and cannot send further messages.');
    assert.equal(await visible(page, '#chatComposer'), false);
    await context.close();
  });
});

test('paused requests show the banner and a request gets the server refusal', async () => {
  await withServer(async (server) => {
    const { page, context } = await openPage(server);
    assert.equal(await visible(page, '#pausedBanner'), false);
    await search(page, 'dancing');
    await page.click('#results .label');
    await server.command({ accepting: false });
    await page.fill('#singerName', 'Kim');
    assert.equal(await alertAfterClick(page, '#submitRequestButton'),
      "Sorry, the KJ isn't accepting requests right now.");
    await page.click('#confirmScreen >> text=Back');
    await page.locator('#pausedBanner').waitFor({ state: 'visible' });
    assert.equal(await page.textContent('#pausedBanner'),
      "The KJ isn't accepting requests right now. Check back later.");
    assert.deepEqual(await server.sql('SELECT COUNT(*) FROM requests'), [[0]]);

    // An empty name is refused on the page.
    await server.command({ accepting: true });
    await search(page, 'dancing');
    await page.click('#results .label');
    await page.fill('#singerName', '   ');
    assert.equal(await alertAfterClick(page, '#submitRequestButton'), 'Please enter your name.');
    await context.close();
  });
});

// Clicks and answers the alert that the click raises with its text.
async function alertAfterClick(page, selector) {
  const dialog = page.waitForEvent('dialog', { timeout: 15000 });
  await page.click(selector);
  return (await dialog).message();
}

test('text from outside shows as text on every screen and nothing runs', async () => {
  await withServer(async (server) => {
    const { page, context } = await openPage(server, { clock: true });
    await waitText(page, '#venueHeader', VENUE_PAYLOAD);
    await logIn(page, 'mo@example.com', '654321');
    await waitText(page, '#accountBar', 'Logged in as ' + NAME_PAYLOAD);

    await search(page, 'band');
    const label = 'Evil "Band" \\ \'quoted\' - ' + PAYLOAD;
    await waitText(page, '#results', label);
    await page.click('#results .star');
    await page.waitForFunction(() => document.querySelector('#results .star').textContent === '\u2605');
    await page.click('#results .label');
    assert.equal(await page.textContent('#confirmSong'), label);
    assert.equal(await page.inputValue('#singerName'), NAME_PAYLOAD);
    await page.click('#submitRequestButton');
    await waitText(page, '#doneMessage', `Request sent: ${label} for ${NAME_PAYLOAD}.`);
    assert.deepEqual(await server.sql('SELECT requested_singer_name, song_id FROM requests'), [[NAME_PAYLOAD, 3]]);
    await assertInert(page);

    await page.click('#accountBar >> text=My Favorites');
    await waitText(page, '#favoritesList', label);
    await page.click('#favoritesList .request');
    assert.equal(await page.textContent('#confirmSong'), label);

    await page.click('#accountBar >> text=View Rotation');
    await waitText(page, '#rotationList', 'No song queued');
    const names = await page.locator('#rotationList .name').allTextContents();
    assert.deepEqual(names, [NAME_PAYLOAD, 'Lee', 'Sam']);
    assert.equal(await page.textContent('#rotationList .row.you .next'), label);
    assert.equal(await page.locator('#rotationList .youTag').count(), 1);
    assert.equal(await page.locator('#rotationList .pos').first().textContent(), '1');

    await page.click('#chatLink');
    await page.locator('#chatComposer').waitFor({ state: 'visible' });
    await page.fill('#chatMessage', CHAT_PAYLOAD);
    await page.click('#chatSendButton');
    await waitText(page, '#chatThread', CHAT_PAYLOAD);
    const [[accountId]] = await server.sql('SELECT id FROM singer_accounts WHERE email = ?', ['mo@example.com']);
    await server.sql('INSERT INTO chat_messages (account_id, from_kj, message_text) VALUES (?, 1, ?)',
      [accountId, PAYLOAD]);
    await page.clock.runFor(5000);
    await waitText(page, '#chatThread .bubble.kj', PAYLOAD);
    await assertInert(page);
    await context.close();
  });
});

test('after a server restart the stale token is dropped', async () => {
  const first = await startServer({ fixture });
  const { page, context } = await openPage(first);
  await logIn(page, 'lee@example.com', '123456');
  const token = await page.evaluate(() => localStorage.getItem('tunemillAccountToken'));
  assert.match(token, /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);
  await first.stop();

  const second = await startServer({ db: first.db, home: first.home, args: ['--port', String(first.port)] });
  try {
    await page.reload();
    await waitText(page, '#accountBar', 'Sign Up');
    assert.equal(await page.evaluate(() => localStorage.getItem('tunemillAccountToken')), null);
    await page.click('#accountBar >> text=View Rotation');
    await waitText(page, '#rotationList', 'Lee');
    assert.equal(await page.locator('#rotationList .youTag').count(), 0);
  } finally {
    await context.close();
    await second.stop();
  }
});

test('one request per tap, "No change" for each new song, no credentials left after log-out', async () => {
  await withServer(async (server) => {
    const { page, context } = await openPage(server);
    await logIn(page, 'lee@example.com', '123456');
    assert.equal(await page.inputValue('#loginEmail'), '', 'the e-mail stayed after log-in');
    assert.equal(await page.inputValue('#loginPassword'), '', 'the PIN stayed after log-in');

    await search(page, 'queen');
    await waitText(page, '#results', 'Bohemian Rhapsody');
    await page.click('#results .label >> text=Bohemian Rhapsody');
    await page.selectOption('#keyChange', '3');

    // Two taps while the answer is held back send one request.
    const posts = await tapTwiceWhileHeld(page, '#submitRequestButton', '**/api/requests', 'Sending...');
    await waitText(page, '#doneMessage', 'Request sent: Queen - Bohemian Rhapsody for Lee.');
    assert.equal(posts.length, 1);
    assert.deepEqual(await server.sql('SELECT requested_singer_name, song_id, key_change FROM requests'),
      [['Lee', 1, 3]]);
    assert.equal(await page.textContent('#submitRequestButton'), 'Submit Request');
    assert.equal(await page.isDisabled('#submitRequestButton'), false);

    // The next song starts from "No change".
    await page.click('#doneScreen >> text=Request Another Song');
    await search(page, 'dancing');
    await waitText(page, '#results', 'Dancing Queen');
    await page.click('#results .label >> text=Dancing Queen');
    assert.equal(await page.inputValue('#keyChange'), '0');

    // A send that fails gives the button back.
    await page.route('**/api/requests', (route) => route.abort());
    await page.click('#submitRequestButton');
    await page.waitForFunction(() => {
      const button = document.getElementById('submitRequestButton');
      return !button.disabled && button.textContent === 'Submit Request';
    }, null, { timeout: 15000 });
    assert.equal((await server.sql('SELECT COUNT(*) FROM requests'))[0][0], 1);

    // After log-out the next person on this phone finds both forms empty, also after a sign-up.
    await page.click('#confirmScreen >> text=Back');
    await page.click('#accountBar >> text=Log Out');
    await page.click('#accountBar >> text=Log In');
    assert.equal(await page.inputValue('#loginEmail'), '');
    assert.equal(await page.inputValue('#loginPassword'), '');
    await page.click('#loginScreen >> text=Back');
    await signUp(page, 'kim@example.com', 'Kim', '135790');
    await page.click('#accountBar >> text=Log Out');
    await page.click('#accountBar >> text=Sign Up');
    for (const id of ['#registerEmail', '#registerName', '#registerPassword', '#registerConfirm'])
      assert.equal(await page.inputValue(id), '', `${id} kept the last singer's entry`);
    await context.close();
  });
});

test('a double tap on "Create Account" or "Log In" sends it once', async () => {
  await withServer(async (server) => {
    const { page, context } = await openPage(server);
    const cases = [
      { link: 'Sign Up', route: '**/api/register', button: 'registerButton', busy: 'Creating account...',
        label: 'Create Account', error: '#registerError',
        fields: { '#registerEmail': 'kim@example.com', '#registerName': 'Kim', '#registerPassword': '135790',
          '#registerConfirm': '135790' } },
      { link: 'Log In', route: '**/api/login', button: 'loginButton', busy: 'Logging in...',
        label: 'Log In', error: '#loginError',
        fields: { '#loginEmail': 'kim@example.com', '#loginPassword': '135790' } },
    ];
    for (const c of cases) {
      await page.click(`#accountBar >> text=${c.link}`);
      for (const [field, value] of Object.entries(c.fields)) await page.fill(field, value);
      const posts = await tapTwiceWhileHeld(page, '#' + c.button, c.route, c.busy);
      await waitText(page, '#accountBar', 'Logged in as Kim');
      assert.equal(posts.length, 1, `${c.label} was sent ${posts.length} times`);
      assert.equal(await visible(page, c.error), false, `${c.label} showed an error`);
      assert.equal(await page.textContent('#' + c.button), c.label);
      assert.equal(await page.isDisabled('#' + c.button), false);
      await page.click('#accountBar >> text=Log Out');
    }
    assert.deepEqual(await server.sql("SELECT COUNT(*) FROM singer_accounts WHERE email = 'kim@example.com'"), [[1]]);
    await context.close();
  });
});

test('a long unbroken word wraps inside its row on a 360 px phone', async () => {
  const word = 'W'.repeat(60);
  const longFixture = {
    songs: [{ artist: word, title: word }],
    accounts: [{ email: 'lw@example.com', displayName: 'L' + 'o'.repeat(38) + 'ng', pin: '123456' }],
    rotation: [{ name: 'N'.repeat(60), queue: [1] }],
  };
  await withServer(async (server) => {
    const context = await browser.newContext({ viewport: { width: 360, height: 740 } });
    const page = await context.newPage();
    await page.goto(server.url + '/');
    const pageWidth = () => page.evaluate(() => Math.max(document.documentElement.scrollWidth,
      document.body.scrollWidth));
    await search(page, 'WWWW');
    await waitText(page, '#results', word);
    assert.ok(await pageWidth() <= 360, `search results are ${await pageWidth()} px wide`);
    await page.click('#results .label');
    assert.ok(await visible(page, '#confirmScreen'));
    assert.ok(await pageWidth() <= 360, `the request screen is ${await pageWidth()} px wide`);
    await page.click('#confirmScreen >> text=Back');
    await page.click('#accountBar >> text=View Rotation');
    await waitText(page, '#rotationList', 'N'.repeat(60));
    assert.ok(await pageWidth() <= 360, `the rotation is ${await pageWidth()} px wide`);
    await context.close();
  }, { fixture: longFixture });
});
