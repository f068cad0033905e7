/*
 * Exercises the Spotify sign-in and token refresh of SpotifyController from end to end, with a
 * fake accounts server and a catcher standing in for the system browser. A test starts a login,
 * picks the state out of the caught authorize URL, plays the redirect to the local listener
 * itself, and then waits for the controller's signal. The fake token endpoint checks the posted
 * form against the last caught URL, so the PKCE verifier and the redirect address must match what
 * the browser was given. Settings, recorded requests and the canned reply are shared between
 * tests, and init() resets them before each run. A controller therefore has to be built after its
 * settings have been prepared.
 */
#include <QtTest>

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>

#include "FakeSpotifyServer.h"
#include "core/SettingsKeys.h"
#include "music/SpotifyController.h"
#include "platform/DataProtection.h"
#include "support/LogCapture.h"
#include "support/TestMain.h"

using TestSupport::LogCapture;
using Reply = FakeSpotifyServer::Reply;

namespace {

// Takes the URLs the program would open in the system browser.
class BrowserCatcher : public QObject {
    Q_OBJECT
public:
    // Newest last. startLogin() empties the list before a login, and serveToken() takes the last
    // entry as the authorize request to check against.
    QList<QUrl> opened;
public Q_SLOTS:
    // QDesktopServices calls this by its name, "open", so renaming it means changing the strings
    // in initTestCase() as well.
    void open(const QUrl &url) { opened.append(url); }
};

// Computes the PKCE challenge independently of the controller. A SHA-256 digest is 32 bytes, which
// Base64 turns into 44 characters ending in one "="; dropping the padding leaves 43, the length
// the tests expect.
QString s256(const QString &verifier)
{
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Reads the raw stored value, still sealed, through a new QSettings object. A missing key gives an
// empty string, which is how the tests check that nothing was saved.
QString storedToken()
{
    return QSettings().value(QLatin1String(SettingsKeys::spotifyRefreshToken)).toString();
}

const QString clientId = QStringLiteral("client-123");

} // namespace

class TestSpotifySignIn : public QObject {
    Q_OBJECT

private:
    // QDesktopServices is given a pointer to this object, so the handlers are removed in
    // cleanupTestCase() while it still exists.
    BrowserCatcher browser;
    FakeSpotifyServer server;
    // Picked once and reused by the whole run, so a listener left open by one test would get in
    // the way of the next login.
    quint16 port = 0;
    // What the accounts service answers to a code exchange that checks out.
    Reply tokenReply;
    // Why serveToken() last turned a request down. The handler can't fail a test itself, since it
    // has to return a reply, so the tests look here afterwards and print the reason.
    QString checkFailure;

    // Serves the token endpoint as the real service does: the form must be exactly as sent by a
    // client with the verifier whose challenge the browser carried.
    Reply serveToken(const FakeSpotifyServer::Request &request)
    {
        if (request.path() != QLatin1String("/api/token") || request.method != "POST")
            return {404, {}, {}};
        // An exact comparison: a charset suffix after the type would be refused too.
        if (request.headers.value("content-type") != "application/x-www-form-urlencoded")
            return fail("content type");
        // The names are gathered as a list rather than looked up one by one, so a missing, extra,
        // repeated or reordered field is caught.
        const QList<QPair<QString, QString>> items = request.form().queryItems(QUrl::FullyDecoded);
        QStringList keys;
        for (const auto &item : items)
            keys << item.first;
        const QUrlQuery form = request.form();
        // Refreshes are handled first because they have no authorize URL to be checked against.
        // Only the field names are checked here; the test that cares about the token sent reads it
        // from the recorded request.
        if (form.queryItemValue("grant_type") == QLatin1String("refresh_token")) {
            if (keys != QStringList({"grant_type", "refresh_token", "client_id"}))
                return fail("refresh form " + keys.join(','));
            return tokenReply;
        }
        if (keys != QStringList({"grant_type", "code", "redirect_uri", "client_id", "code_verifier"}))
            return fail("exchange form " + keys.join(','));
        // With no caught URL the index is -1, and value() then gives an empty QUrl instead of
        // asserting as at() would.
        const QUrl authorize = browser.opened.value(browser.opened.size() - 1);
        const QUrlQuery asked(authorize);
        // The verifier itself never appears in the authorize URL, only its hash does. Hashing the
        // posted verifier and comparing it with code_challenge proves that both halves come from
        // the same login.
        if (form.queryItemValue("grant_type") != QLatin1String("authorization_code")
            || form.queryItemValue("code") != QLatin1String("the-code")
            || form.queryItemValue("client_id") != clientId
            || form.queryItemValue("redirect_uri", QUrl::FullyDecoded) != asked.queryItemValue("redirect_uri", QUrl::FullyDecoded)
            || s256(form.queryItemValue("code_verifier", QUrl::FullyDecoded)) != asked.queryItemValue("code_challenge"))
            return fail("exchange values");
        return tokenReply;
    }
    Reply fail(const QString &why)
    {
        // The reason is kept for the test, while the controller gets an ordinary 400 and goes down
        // its normal failure path.
        checkFailure = why;
        return Reply::json(R"({"error":"invalid_request"})", 400);
    }

    // Signs in through the browser and the redirect; answers the state the browser was given.
    QString startLogin(SpotifyController &controller)
    {
        // Emptying the list first makes the count below belong to this login alone. The URL must
        // arrive before login() returns, as there is no waiting here. The redirect is left to the
        // caller, who can then send a good or a bad one.
        browser.opened.clear();
        controller.login();
        if (browser.opened.size() != 1)
            return QString();
        return QUrlQuery(browser.opened.first()).queryItemValue(QStringLiteral("state"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Handlers are registered per scheme, so both are needed to keep any web address away from
        // the real browser.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
        // The server has to be up before init() writes its base URL into the settings.
        QVERIFY(server.start());
        server.setHandler([this](const FakeSpotifyServer::Request &r) { return serveToken(r); });
        port = freeLoopbackPort();
    }

    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }

    void init()
    {
        QSettings settings;
        // Clearing comes first, so that a token or client ID saved by an earlier test can't leak
        // into this one. Qt Test runs init() before each data row as well, so rows start equally
        // fresh.
        settings.clear();
        settings.setValue(QLatin1String(SettingsKeys::spotifyAccountsBaseUrl), server.baseUrl());
        settings.setValue(QLatin1String(SettingsKeys::spotifySignInPort), port);
        settings.setValue(QLatin1String(SettingsKeys::spotifyClientId), clientId);
        server.requests.clear();
        checkFailure.clear();
        // The default is a complete, valid reply; the two raw strings join into one JSON object.
        // Tests that need another answer replace it before the request is made.
        tokenReply = Reply::json(R"({"access_token":"AT-first","token_type":"Bearer","expires_in":3600,)"
                                 R"("refresh_token":"RT-first","scope":"x"})");
    }

    // The full successful path: authorize URL, redirect, code exchange, sealed storage, closed
    // listener, and reuse of the access token.
    void signsInWithPkce()
    {
        LogCapture log;
        SpotifyController controller;
        QSignalSpy succeeded(&controller, &SpotifyController::loginSucceeded);
        QSignalSpy failed(&controller, &SpotifyController::loginFailed);
        const QString state = startLogin(controller);
        QCOMPARE(state.size(), 16);

        const QUrl url = browser.opened.first();
        QCOMPARE(url.toString(QUrl::RemoveQuery), server.baseUrl() + QStringLiteral("/authorize"));
        const QList<QPair<QString, QString>> items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
        QStringList keys;
        for (const auto &item : items)
            keys << item.first;
        // Compared as a list, so the order of the parameters counts as well as their presence.
        QCOMPARE(keys, QStringList({"client_id", "response_type", "redirect_uri", "code_challenge_method",
                                    "code_challenge", "scope", "state"}));
        const QUrlQuery query(url);
        QCOMPARE(query.queryItemValue("client_id"), clientId);
        QCOMPARE(query.queryItemValue("response_type"), QStringLiteral("code"));
        QCOMPARE(query.queryItemValue("redirect_uri", QUrl::FullyDecoded),
                 QStringLiteral("http://127.0.0.1:%1/callback").arg(port));
        QCOMPARE(query.queryItemValue("code_challenge_method"), QStringLiteral("S256"));
        QCOMPARE(query.queryItemValue("scope", QUrl::FullyDecoded),
                 QStringLiteral("user-read-playback-state user-modify-playback-state playlist-read-private "
                                "playlist-read-collaborative"));
        QVERIFY(QRegularExpression("^[A-Za-z0-9_-]{43}$").match(query.queryItemValue("code_challenge")).hasMatch());

        QByteArray page;
        // The browser gets its page without waiting for the sign-in to finish, so the result has
        // to be awaited separately below.
        const QString status = browserGet(port, "/callback?code=the-code&state=" + state, &page);
        QCOMPARE(status, QStringLiteral("HTTP/1.1 200 OK"));
        QCOMPARE(page, QByteArray("<html><body><h2>Tunemill</h2><p>Signed in - you can close this window and return "
                                  "to Tunemill.</p></body></html>"));
        // Waiting for the sum of both signals ends the wait on a failure too, instead of running
        // into the timeout. The server's own complaint is then checked first because it explains
        // such a failure best.
        QTRY_COMPARE_WITH_TIMEOUT(succeeded.size() + failed.size(), 1, 10000);
        QVERIFY2(checkFailure.isEmpty(), qPrintable(checkFailure));
        QCOMPARE(succeeded.size(), 1);
        QVERIFY(controller.isLoggedIn());
        // The expiry is set 30 seconds early: 3600 - 30 = 3570. Time has passed since it was
        // computed, so the remainder can't exceed 3570, and the lower bound allows just under ten
        // seconds for a slow machine.
        const qint64 left = QDateTime::currentDateTimeUtc().secsTo(controller.accessTokenExpiresAt());
        QVERIFY2(left > 3560 && left <= 3570, qPrintable(QString::number(left)));

        // Stored sealed, readable by this user only.
        const QString stored = storedToken();
        QVERIFY(stored.startsWith(QStringLiteral("dpapi:")));
        QVERIFY(!stored.contains(QStringLiteral("RT-first")));
        // Unsealing must give back the exact token, which shows that the stored text is more than
        // a prefix with something unreadable behind it.
        QCOMPARE(SpotifyController::unprotectToken(stored), QStringLiteral("RT-first"));

        // The listener answered once and is gone.
        QCOMPARE(browserGet(port, "/callback?code=again&state=" + state), QString());

        // An unexpired token needs no request.
        const qsizetype before = server.requests.size();
        // The flag is checked right after the call without running an event loop, so the callback
        // has to be called before ensureAccessToken() returns when the token is still valid.
        bool answer = false;
        controller.ensureAccessToken([&](bool ok) { answer = ok; });
        QVERIFY(answer);
        QCOMPARE(server.requests.size(), before);
        // Neither the tokens nor the authorization code may reach the log. The capture was created
        // before the controller, so its start-up lines are covered too.
        for (const QString &line : log.texts())
            QVERIFY2(!line.contains("AT-first") && !line.contains("RT-first") && !line.contains("the-code"),
                     qPrintable(line));
    }

    void badRedirects_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("message");
        // The state is wrong here as well, yet the message expected is the one for the denial: an
        // error parameter is reported ahead of the state check.
        QTest::newRow("denied") << "/callback?error=access_denied&state=whatever"
                                << "Spotify sign-in was canceled or failed (access_denied).";
        QTest::newRow("wrong state") << "/callback?code=the-code&state=not-it"
                                     << "Spotify sign-in response didn't look right - please try again.";
        QTest::newRow("no state") << "/callback?code=the-code"
                                  << "Spotify sign-in response didn't look right - please try again.";
        // The marker is replaced with the real state, so the missing code is the only thing wrong
        // with this redirect.
        QTest::newRow("no code") << "/callback?state=%1" << "Spotify sign-in response didn't look right - please try again.";
        // A target without a question mark has its own message, while the next row, with an empty
        // query, is treated as a response that lacks its fields.
        QTest::newRow("no query") << "/" << "Spotify sign-in didn't return the expected information.";
        QTest::newRow("empty query") << "/callback?" << "Spotify sign-in response didn't look right - please try again.";
        // A null byte, a byte that isn't valid UTF-8, a broken percent sequence and a key without
        // a value, to show that odd input ends in the ordinary message.
        QTest::newRow("encoded junk") << "/callback?%00%FF=%ZZ&state" << "Spotify sign-in response didn't look right - please try again.";
    }

    void badRedirects()
    {
        QFETCH(QString, target);
        QFETCH(QString, message);
        SpotifyController controller;
        QSignalSpy succeeded(&controller, &SpotifyController::loginSucceeded);
        QSignalSpy failed(&controller, &SpotifyController::loginFailed);
        const QString state = startLogin(controller);
        QVERIFY(!state.isEmpty());
        QByteArray page;
        // arg() is applied only where there is a marker, so the percent sequences of the junk row
        // go out unchanged. The status is 200 even for a redirect that is then rejected; the
        // outcome is told by the signals.
        QCOMPARE(browserGet(port, target.contains("%1") ? target.arg(state) : target, &page),
                 QStringLiteral("HTTP/1.1 200 OK"));
        QVERIFY(page.contains("Signed in"));
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 10000);
        QCOMPARE(failed.at(0).at(0).toString(), message);
        QCOMPARE(succeeded.size(), 0);
        // A rejected redirect must stop before the exchange, so the token endpoint sees no request
        // at all.
        QVERIFY(server.requests.isEmpty());
        QVERIFY(!controller.isLoggedIn());
        QCOMPARE(storedToken(), QString());
        // Even a redirect with the right state comes too late: the first answer, good or bad, uses
        // up the listener.
        QCOMPARE(browserGet(port, "/callback?code=the-code&state=" + state), QString());
    }

    void badTokenReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("refused") << 400 << QByteArray(R"({"error":"invalid_grant"})");
        QTest::newRow("server error") << 503 << QByteArray();
        QTest::newRow("not json") << 200 << QByteArray("<html>hello</html>");
        QTest::newRow("array") << 200 << QByteArray(R"([1,2,3])");
        QTest::newRow("no access token") << 200 << QByteArray(R"({"refresh_token":"RT-x","expires_in":3600})");
        QTest::newRow("empty access token") << 200 << QByteArray(R"({"access_token":"","refresh_token":"RT-x"})");
        // A sign-in needs both tokens. This differs from a refresh, where a reply without a
        // refresh token is accepted and the old one is kept.
        QTest::newRow("no refresh token") << 200 << QByteArray(R"({"access_token":"AT-x","expires_in":3600})");
        // Values of the wrong JSON type must count as missing, not be converted to text such as
        // "17".
        QTest::newRow("wrong types") << 200 << QByteArray(R"({"access_token":17,"refresh_token":["RT"]})");
        // Both tokens are present and well formed, so size is the only reason to refuse this one:
        // the padding alone is 1,048,576 bytes.
        QTest::newRow("huge") << 200
                              << QByteArray(R"({"access_token":"AT-x","refresh_token":"RT-x","pad":")")
                                     + QByteArray(1024 * 1024, 'a') + QByteArray(R"("})");
    }

    void badTokenReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        // Must be set before the redirect is played, since the exchange follows straight from it.
        tokenReply = Reply::json(body, status);
        LogCapture log;
        SpotifyController controller;
        QSignalSpy succeeded(&controller, &SpotifyController::loginSucceeded);
        QSignalSpy failed(&controller, &SpotifyController::loginFailed);
        const QString state = startLogin(controller);
        browserGet(port, "/callback?code=the-code&state=" + state);
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 20000);
        QVERIFY(failed.at(0).at(0).toString().startsWith(QStringLiteral("Couldn't complete Spotify sign-in: ")));
        QCOMPARE(succeeded.size(), 0);
        QVERIFY(!controller.isLoggedIn());
        QCOMPARE(storedToken(), QString());
        QVERIFY(log.contains(spdlog::level::err, QStringLiteral("[SpotifyController] Token exchange failed")));
        // The length limit keeps a large reply body, such as the one in the "huge" row, from being
        // copied into the log. The failure text is cut to 200 characters for the same reason.
        for (const QString &line : log.texts())
            QVERIFY2(line.size() < 2000 && !line.contains("RT-x") && !line.contains("AT-x"), qPrintable(line.left(200)));
        // A failed sign-in leaves nothing behind for API calls.
        bool answer = true;
        // Starting from true makes the check meaningful: it passes only if the callback really
        // ran, at once, with false.
        controller.ensureAccessToken([&](bool ok) { answer = ok; });
        QVERIFY(!answer);
    }

    void expiryFromExpiresIn_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<int>("seconds");
        // The expected lifetime is the announced one less 30 seconds, but at least 30. With no
        // usable number 3600 is assumed, giving 3570; 40 would leave 10 and 0 would leave -30, so
        // both become 30.
        QTest::newRow("absent") << QByteArray() << 3570;
        QTest::newRow("40") << QByteArray(R"("expires_in":40,)") << 30;
        QTest::newRow("0") << QByteArray(R"("expires_in":0,)") << 30;
        QTest::newRow("text") << QByteArray(R"("expires_in":"soon",)") << 3570;
    }

    void expiryFromExpiresIn()
    {
        QFETCH(QByteArray, field);
        QFETCH(int, seconds);
        // The field brings its own trailing comma, so an empty one still leaves valid JSON.
        tokenReply = Reply::json("{" + field + R"("access_token":"AT-e","refresh_token":"RT-e"})");
        SpotifyController controller;
        QSignalSpy succeeded(&controller, &SpotifyController::loginSucceeded);
        // startLogin() runs while the argument is being built, so the listener is already up when
        // the request goes out.
        browserGet(port, "/callback?code=the-code&state=" + startLogin(controller));
        QTRY_COMPARE_WITH_TIMEOUT(succeeded.size(), 1, 10000);
        const qint64 left = QDateTime::currentDateTimeUtc().secsTo(controller.accessTokenExpiresAt());
        // For 30 expected seconds this accepts 21 to 30.
        QVERIFY2(left > seconds - 10 && left <= seconds, qPrintable(QString::number(left)));
    }

    void refreshesAndKeepsTheNewToken()
    {
        // Stored before the controller is built, because the saved token is picked up on
        // construction.
        QSettings().setValue(QLatin1String(SettingsKeys::spotifyRefreshToken), SpotifyController::protectToken("RT-old"));
        LogCapture log;
        SpotifyController controller;
        QVERIFY(controller.isLoggedIn());
        tokenReply = Reply::json(R"({"access_token":"AT-new","expires_in":3600,"refresh_token":"RT-new"})");
        // Only successes add to the count, so reaching 2 means that both callers were answered and
        // both with true.
        int trues = 0;
        // Two callers at once share one refresh.
        controller.ensureAccessToken([&](bool ok) { trues += ok; });
        controller.ensureAccessToken([&](bool ok) { trues += ok; });
        QTRY_COMPARE_WITH_TIMEOUT(trues, 2, 10000);
        QCOMPARE(server.requestsTo("/api/token").size(), 1);
        const QUrlQuery form = server.requests.first().form();
        QCOMPARE(form.queryItemValue("refresh_token"), QStringLiteral("RT-old"));
        QCOMPARE(form.queryItemValue("client_id"), clientId);
        QVERIFY2(checkFailure.isEmpty(), qPrintable(checkFailure));
        // The server may replace the refresh token; the new one has to be saved, sealed, or the
        // next start would use an outdated one.
        QCOMPARE(SpotifyController::unprotectToken(storedToken()), QStringLiteral("RT-new"));

        // A refresh without a new refresh token keeps the old one.
        SpotifyController second;
        // The second controller has no access token yet, only the stored RT-new, so it has to
        // refresh. This reply names no refresh token.
        tokenReply = Reply::json(R"({"access_token":"AT-3","expires_in":3600})");
        bool answer = false;
        second.ensureAccessToken([&](bool ok) { answer = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(answer, 10000);
        QCOMPARE(SpotifyController::unprotectToken(storedToken()), QStringLiteral("RT-new"));
        // The bare prefixes cover the old, new and third tokens in one check.
        for (const QString &line : log.texts())
            QVERIFY2(!line.contains("RT-") && !line.contains("AT-"), qPrintable(line));
    }

    void failedRefreshKeepsTheSignIn_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("refused") << 400 << QByteArray(R"({"error":"invalid_grant"})");
        QTest::newRow("server error") << 500 << QByteArray("oops");
        // The refresh token in this incomplete reply must not replace the stored one.
        QTest::newRow("no access token") << 200 << QByteArray(R"({"refresh_token":"RT-evil"})");
        QTest::newRow("not json") << 200 << QByteArray("access_token=AT-x");
    }

    // A refresh can fail for passing reasons, so the user stays signed in and the stored token is
    // left as it was. Only the callback reports the failure.
    void failedRefreshKeepsTheSignIn()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        const QString sealed = SpotifyController::protectToken("RT-kept");
        QSettings().setValue(QLatin1String(SettingsKeys::spotifyRefreshToken), sealed);
        LogCapture log;
        SpotifyController controller;
        tokenReply = Reply::json(body, status);
        int answers = 0;
        bool answer = true;
        controller.ensureAccessToken([&](bool ok) { answer = ok; ++answers; });
        QTRY_COMPARE_WITH_TIMEOUT(answers, 1, 10000);
        QVERIFY(!answer);
        QVERIFY(controller.isLoggedIn());
        // Compares the sealed text itself, not the token inside it.
        QCOMPARE(storedToken(), sealed);
        QVERIFY(log.contains(spdlog::level::err, QStringLiteral("[SpotifyController] Token refresh failed")));
        // The next request tries again.
        tokenReply = Reply::json(R"({"access_token":"AT-ok","expires_in":3600})");
        // A failure must not be remembered: the second call sends a second request, which the
        // count of 2 below confirms.
        controller.ensureAccessToken([&](bool ok) { answer = ok; ++answers; });
        QTRY_COMPARE_WITH_TIMEOUT(answers, 2, 10000);
        QVERIFY(answer);
        QCOMPARE(server.requestsTo("/api/token").size(), 2);
    }

    void storedTokenAtStartUp()
    {
        // A token saved without sealing is accepted and sealed in place during construction. The
        // inner scope ends that controller before the stored value is swapped for the next case.
        QSettings().setValue(QLatin1String(SettingsKeys::spotifyRefreshToken), QStringLiteral("plain-token"));
        {
            SpotifyController controller;
            QVERIFY(controller.isLoggedIn());
            QVERIFY(storedToken().startsWith(QStringLiteral("dpapi:")));
            QCOMPARE(SpotifyController::unprotectToken(storedToken()), QStringLiteral("plain-token"));
        }
        // Has the right prefix and valid Base64, but the 60 bytes inside were never sealed, so
        // unsealing fails. The controller then counts as signed out, yet leaves the value alone.
        const QString foreign = QStringLiteral("dpapi:") + QString::fromLatin1(QByteArray(60, 'x').toBase64());
        QSettings().setValue(QLatin1String(SettingsKeys::spotifyRefreshToken), foreign);
        LogCapture log;
        SpotifyController controller;
        QVERIFY(!controller.isLoggedIn());
        QCOMPARE(storedToken(), foreign);
        QVERIFY(log.contains(spdlog::level::warn, QStringLiteral("couldn't be read on this account")));

        // Logging out removes even a token that couldn't be read.
        controller.logout();
        QVERIFY(!QSettings().contains(QLatin1String(SettingsKeys::spotifyRefreshToken)));
    }

    void logoutForgetsEverything()
    {
        QSettings().setValue(QLatin1String(SettingsKeys::spotifyRefreshToken), SpotifyController::protectToken("RT-1"));
        SpotifyController controller;
        QSignalSpy succeeded(&controller, &SpotifyController::loginSucceeded);
        QSignalSpy failed(&controller, &SpotifyController::loginFailed);
        bool answer = false;
        // A refresh with the default reply gives the controller an access token, so that logout
        // has something in memory to forget as well as the stored one.
        controller.ensureAccessToken([&](bool ok) { answer = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(answer, 10000);
        controller.logout();
        QVERIFY(!controller.isLoggedIn());
        QVERIFY(controller.accessTokenExpiresAt().isNull());
        QVERIFY(!QSettings().contains(QLatin1String(SettingsKeys::spotifyRefreshToken)));
        // The flag is still true from the refresh above, so the callback has to set it to false
        // before the call returns.
        controller.ensureAccessToken([&](bool ok) { answer = ok; });
        QVERIFY(!answer);
        // Both signals belong to login(); neither a refresh nor a logout may emit them.
        QCOMPARE(succeeded.size() + failed.size(), 0);
    }

    void loginWithoutClientIdOrPort()
    {
        QSettings().remove(QLatin1String(SettingsKeys::spotifyClientId));
        SpotifyController controller;
        QSignalSpy failed(&controller, &SpotifyController::loginFailed);
        browser.opened.clear();
        controller.login();
        // Checked without waiting: with no client ID, login() reports the failure before it
        // returns and opens no browser.
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("No Spotify Client ID has been set yet."));
        QVERIFY(browser.opened.isEmpty());

        controller.setClientId(clientId);
        QCOMPARE(QSettings().value(QLatin1String(SettingsKeys::spotifyClientId)).toString(), clientId);
        // Occupies the sign-in port so that the controller's own listener can't start.
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress::LocalHost, port));
        controller.login();
        QCOMPARE(failed.size(), 2);
        QCOMPARE(failed.at(1).at(0).toString(),
                 QStringLiteral("Couldn't start the local sign-in listener on port %1 - it might already be in use by "
                                "something else on this computer.")
                     .arg(port));
        // The list was still empty after the first attempt, so this entry comes from the second
        // login: the page is opened even though the listener failed.
        QCOMPARE(browser.opened.size(), 1);
    }

    void newLoginReplacesTheOldListener()
    {
        SpotifyController controller;
        QSignalSpy succeeded(&controller, &SpotifyController::loginSucceeded);
        QSignalSpy failed(&controller, &SpotifyController::loginFailed);
        const QString first = startLogin(controller);
        // Uses the same port as the first login, so the earlier listener has to give it up before
        // the new one can start.
        const QString second = startLogin(controller);
        QVERIFY(first != second);
        // Sends the outdated state to the new listener. The code is right, so the rejection shows
        // that only the latest state counts.
        browserGet(port, "/callback?code=the-code&state=" + first);
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 10000);
        QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("Spotify sign-in response didn't look right - please try again."));
        QCOMPARE(succeeded.size(), 0);
    }

    void randomStringsAndChallenge()
    {
        // The 66 characters that RFC 7636 allows in a verifier: 52 letters, 10 digits and 4 marks.
        const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~");
        QSet<QChar> seen;
        for (int i = 0; i < 50; ++i) {
            const QString text = SpotifyController::generateRandomString(64);
            QCOMPARE(text.size(), 64);
            for (QChar c : text) {
                QVERIFY(alphabet.contains(c));
                seen.insert(c);
            }
            const QString challenge = SpotifyController::codeChallenge(text);
            QVERIFY(QRegularExpression("^[A-Za-z0-9_-]{43}$").match(challenge).hasMatch());
            QCOMPARE(challenge, s256(text));
        }
        // 50 strings of 64 characters make 3200 draws, about 48 for each of the 66 characters.
        // Seeing fewer than 61 would point to a generator that leaves out part of the alphabet.
        QVERIFY(seen.size() > 60);
        // RFC 7636 appendix B.
        QCOMPARE(SpotifyController::codeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
                 QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    }
};

// QDesktopServices belongs to Qt Gui, hence the QGuiApplication. The moc file has to be included
// below because classes with Q_OBJECT are defined in this source file.
TUNEMILL_TEST_MAIN_IMPL(QGuiApplication, TestSpotifySignIn)
#include "tst_spotifysignin.moc"
