/*
 * Runs a SpotifyController against an HTTP server in the same process and checks both sides: the
 * requests that arrive and the signals that come out. A typical test fills a table of canned
 * replies keyed by method and path, calls the controller and waits for one success or failure.
 * Token requests are answered outside that table, and a fresh controller makes one before its
 * first API call, which is why it shows up in request counts and positions. Settings, recorded
 * requests and replies are reset before each test, so a controller has to be made inside the test
 * that uses it.
 */
#include <QtTest>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QSettings>
#include <QSignalSpy>

#include "FakeSpotifyServer.h"
#include "core/SettingsKeys.h"
#include "music/SpotifyController.h"
#include "support/LogCapture.h"
#include "support/TestMain.h"

using TestSupport::LogCapture;
using Reply = FakeSpotifyServer::Reply;
using Request = FakeSpotifyServer::Request;
// Lets confirmationOutcomes_data keep lists of replies in a test data column.
Q_DECLARE_METATYPE(FakeSpotifyServer::Reply)

namespace {

// The active device comes second, so choosing it can't be mistaken for taking the first in the
// list.
const QByteArray twoDevices =
    R"({"devices":[{"id":"dev-a","name":"Laptop","type":"Computer","is_active":false},)"
    R"({"id":"dev-b","name":"Speaker","type":"Speaker","is_active":true,"volume_percent":40}]})";
// The speaker has no is_active key at all, which must count as not active.
const QByteArray idleDevices =
    R"({"devices":[{"id":"dev-a","name":"Laptop","type":"Computer","is_active":false},)"
    R"({"id":"dev-b","name":"Speaker","type":"Speaker"}]})";
// Names the device that is active in twoDevices, so playback started there is confirmed as being
// in the right place.
const QByteArray playingOnB = R"({"is_playing":true,"item":{"uri":"spotify:track:1"},"device":{"id":"dev-b","name":"Speaker"}})";

QString failureText(const QSignalSpy &spy)
{
    // An empty spy gives an empty text, as last() may not be called on it.
    return spy.isEmpty() ? QString() : spy.last().at(0).toString();
}

} // namespace

class TestSpotifyPlayback : public QObject {
    Q_OBJECT

private:
    // Shared by all tests of the class; init clears what it has recorded.
    FakeSpotifyServer server;
    // Answers by "METHOD /path"; the last answer of a list repeats.
    QMap<QString, QList<Reply>> routes;

    // Plays the accounts service and the Web API in one. The token check comes before the lookup,
    // so a canned reply is reached only by a request that carries the access token handed out
    // here.
    Reply serve(const Request &request)
    {
        // Answered ahead of the authorization check, because a client asks for a token before it
        // has one.
        if (request.path() == QLatin1String("/api/token"))
            return Reply::json(R"({"access_token":"AT-api","token_type":"Bearer","expires_in":3600})");
        if (request.headers.value("authorization") != "Bearer AT-api")
            return Reply::json(R"({"error":{"status":401,"message":"No token provided"}})", 401);
        const QString key = QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path();
        // A reference into the table, so taking an answer below uses it up for later requests. An
        // unknown key gets an empty list and with it the 404.
        QList<Reply> &answers = routes[key];
        if (answers.isEmpty())
            return Reply::json(R"({"error":{"status":404,"message":"Service not found"}})", 404);
        // With the answers A, B, C, the first request gets A, the second B, and the third and all
        // later ones C.
        return answers.size() > 1 ? answers.takeFirst() : answers.first();
    }

    // Keeps the order of arrival, so first() and last() on the result are the earliest and the
    // latest such request.
    QList<Request> sent(const QByteArray &method, const QString &path) const
    {
        QList<Request> found;
        for (const Request &r : server.requestsTo(path)) {
            if (r.method == method)
                found.append(r);
        }
        return found;
    }

    // The sign-in comes from the refresh token that init stores, not from a call here. The access
    // token is still to be fetched, so the first API call brings one token request with it.
    std::unique_ptr<SpotifyController> signedIn()
    {
        auto controller = std::make_unique<SpotifyController>();
        // Shortens the waits around the playback checks to 20 ms; fallsBackToTheTracksOnce keeps
        // the real ones.
        controller->setPlaybackCheckDelays(20, 20);
        return controller;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(server.start());
        // The handler reads the routes as each request arrives, so a test can change the replies
        // while its controller lives on.
        server.setHandler([this](const Request &r) { return serve(r); });
    }

    // Runs before every test function and every data row, so a row never sees the settings,
    // requests or replies of the one before.
    void init()
    {
        QSettings settings;
        settings.clear();
        settings.setValue(QLatin1String(SettingsKeys::spotifyAccountsBaseUrl), server.baseUrl());
        // This base ends in a slash and the accounts one doesn't. Paths are matched exactly, so a
        // doubled slash in a request would miss its route.
        settings.setValue(QLatin1String(SettingsKeys::spotifyApiBaseUrl), server.baseUrl() + QStringLiteral("/"));
        settings.setValue(QLatin1String(SettingsKeys::spotifyClientId), QStringLiteral("client-1"));
        // Stored in the protected form, which is how the controller expects to find it.
        settings.setValue(QLatin1String(SettingsKeys::spotifyRefreshToken), SpotifyController::protectToken("RT-1"));
        server.requests.clear();
        routes.clear();
    }

    void signedOutNeedsNoNetwork_data()
    {
        QTest::addColumn<int>("operation");
        // The bound must match the number of entries in the operations array of the test: a higher
        // one would index past its end, a lower one would leave operations untested.
        for (int i = 0; i < 7; ++i)
            QTest::newRow(qPrintable(QString::number(i))) << i;
    }

    void signedOutNeedsNoNetwork()
    {
        QFETCH(int, operation);
        // Removed before the controller is made, so that it starts out signed out.
        QSettings().remove(QLatin1String(SettingsKeys::spotifyRefreshToken));
        SpotifyController controller;
        QSignalSpy failed(&controller, &SpotifyController::actionFailed);
        const std::function<void()> operations[] = {
            [&] { controller.loadDevices(); },   [&] { controller.loadPlaylists(); },
            [&] { controller.playPlaylist("spotify:playlist:abc"); }, [&] { controller.pause(); },
            [&] { controller.resume(); },        [&] { controller.next(); },
            [&] { controller.setVolume(50); }};
        operations[operation]();
        // Checked without waiting: the failure must be emitted during the call itself.
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failureText(failed), QStringLiteral("Not connected to Spotify - please log in again."));
        QVERIFY(server.requests.isEmpty());
    }

    void listsDevicesAndPlaylists()
    {
        auto controller = signedIn();
        QSignalSpy devices(controller.get(), &SpotifyController::devicesLoaded);
        QSignalSpy playlists(controller.get(), &SpotifyController::playlistsLoaded);
        routes["GET /v1/me/player/devices"] = {Reply::json(twoDevices)};
        // The first playlist has no tracks object and the second has markup in its name; neither
        // may upset the list, and the name must come through as it stands.
        routes["GET /v1/me/playlists"] = {Reply::json(
            R"({"items":[{"id":"p1","name":"Warm-up","uri":"spotify:playlist:p1"},{"id":"p2","name":"<b>Late</b>",)"
            R"("uri":"spotify:playlist:p2","tracks":{"total":3}}],"total":2})")};
        controller->loadDevices();
        // Called before the event loop has run, so no token has arrived yet and both calls must
        // share one refresh.
        controller->loadPlaylists();
        QTRY_VERIFY_WITH_TIMEOUT(devices.size() == 1 && playlists.size() == 1, 10000);
        const auto deviceList = devices.at(0).at(0).value<QList<SpotifyDevice>>();
        QCOMPARE(deviceList.size(), 2);
        QCOMPARE(deviceList[0].id, QStringLiteral("dev-a"));
        QCOMPARE(deviceList[0].name, QStringLiteral("Laptop"));
        QCOMPARE(deviceList[0].type, QStringLiteral("Computer"));
        QVERIFY(!deviceList[0].active);
        QVERIFY(deviceList[1].active);
        const auto playlistList = playlists.at(0).at(0).value<QList<SpotifyPlaylist>>();
        QCOMPARE(playlistList.size(), 2);
        QCOMPARE(playlistList[1].name, QStringLiteral("<b>Late</b>"));
        QCOMPARE(playlistList[1].uri, QStringLiteral("spotify:playlist:p2"));
        // The whole target is compared, so an extra or missing parameter would fail here.
        QCOMPARE(sent("GET", "/v1/me/playlists").first().target, QStringLiteral("/v1/me/playlists?limit=50"));
        // One refresh served both calls.
        QCOMPARE(server.requestsTo("/api/token").size(), 1);
    }

    void brokenListReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("failure");
        // The number of devices expected in the list, or -1 where the load must fail with the
        // given text.
        QTest::addColumn<int>("devices");
        // A 200 reply that can't be used counts as an empty list, not as a failure.
        QTest::newRow("not json") << 200 << QByteArray("<html>") << QString() << 0;
        QTest::newRow("no devices key") << 200 << QByteArray(R"({"other":1})") << QString() << 0;
        QTest::newRow("devices not an array") << 200 << QByteArray(R"({"devices":"yes"})") << QString() << 0;
        // Each element still yields an entry, even the number and the string. An id or flag of the
        // wrong type is dropped, hence three devices without an id, none of them active.
        QTest::newRow("wrong element types") << 200 << QByteArray(R"({"devices":[3,"x",{"id":5,"is_active":"true"}]})")
                                             << QString() << 3;
        // The reply is valid JSON but holds more than 5 MiB. It must be given up, and status 0 in
        // the text tells this from an HTTP error.
        QTest::newRow("huge") << 200
                              << QByteArray(R"({"devices":[],"pad":")") + QByteArray(5 * 1024 * 1024, 'a') + "\"}"
                              << "Spotify request failed (status 0)." << -1;
        QTest::newRow("rate limited") << 429 << QByteArray(R"({"error":{"status":429,"message":"API rate limit exceeded"}})")
                                      << "API rate limit exceeded" << -1;
        QTest::newRow("server error empty") << 500 << QByteArray() << "Spotify request failed (status 500)." << -1;
        // The body isn't JSON, so there is no message to show and the text falls back to the
        // status.
        QTest::newRow("bad gateway html") << 502 << QByteArray("<html>bad gateway</html>")
                                          << "Spotify request failed (status 502)." << -1;
    }

    void brokenListReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, failure);
        QFETCH(int, devices);
        LogCapture log;
        auto controller = signedIn();
        QSignalSpy loaded(controller.get(), &SpotifyController::devicesLoaded);
        QSignalSpy failed(controller.get(), &SpotifyController::actionFailed);
        Reply reply = Reply::json(body, status);
        // The failure must arrive within the ten-second wait below, so the controller can't sit
        // out these 30 seconds first.
        if (status == 429)
            reply.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray("30")));
        routes["GET /v1/me/player/devices"] = {reply};
        controller->loadDevices();
        // Either signal ends the wait, and the sum of 1 rules out a load that reports both.
        QTRY_COMPARE_WITH_TIMEOUT(loaded.size() + failed.size(), 1, 10000);
        if (devices < 0) {
            QCOMPARE(failureText(failed), failure);
        } else {
            QCOMPARE(loaded.size(), 1);
            const auto list = loaded.at(0).at(0).value<QList<SpotifyDevice>>();
            QCOMPARE(list.size(), devices);
            for (const SpotifyDevice &d : list)
                QVERIFY(d.id.isEmpty() && !d.active);
        }
        // Nothing is retried.
        QTest::qWait(100);
        QCOMPARE(sent("GET", "/v1/me/player/devices").size(), 1);
        // Holds for the "not json" row alone: the 502 row has an HTML body too, but is reported by
        // its status.
        if (body.startsWith('<') && status == 200)
            QVERIFY(log.contains(spdlog::level::warn, QStringLiteral("isn't JSON")));
    }

    void describeError_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        // For a 404 the body's own message is ignored, since the advice about devices is of more
        // use.
        QTest::newRow("404") << 404 << QByteArray(R"({"error":{"message":"whatever"}})")
                             << "No active Spotify device found. Open Spotify (or a Spotify Connect speaker), press play "
                                "on anything once, then try again.";
        // This reason wins over the message; a 403 with no body at all gets the same text.
        QTest::newRow("premium") << 403 << QByteArray(R"({"error":{"message":"Player command failed","reason":"PREMIUM_REQUIRED"}})")
                                 << "Spotify refused that - this feature needs Spotify Premium.";
        QTest::newRow("403 bare") << 403 << QByteArray() << "Spotify refused that - this feature needs Spotify Premium.";
        QTest::newRow("403 message") << 403 << QByteArray(R"({"error":{"message":"Restricted device"}})")
                                     << "Spotify refused that: Restricted device";
        // Another reason is added to the message in brackets.
        QTest::newRow("403 reason") << 403 << QByteArray(R"({"error":{"message":"Nope","reason":"UNKNOWN"}})")
                                    << "Spotify refused that: Nope (UNKNOWN)";
        QTest::newRow("500 empty") << 500 << QByteArray() << "Spotify request failed (status 500).";
        QTest::newRow("400 message") << 400 << QByteArray(R"({"error":{"message":"Bad request"}})") << "Bad request";
        // Here error is a string and not an object, so it holds no message to read and the text
        // falls back to the status.
        QTest::newRow("error is text") << 400 << QByteArray(R"({"error":"invalid_client"})")
                                       << "Spotify request failed (status 400).";
        QTest::newRow("message not text") << 400 << QByteArray(R"({"error":{"message":{"x":1}}})")
                                          << "Spotify request failed (status 400).";
    }

    void describeError()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        // A static call that needs no controller or server. An empty body parses to a null
        // document, which must be coped with too.
        QCOMPARE(SpotifyController::describeError(status, QJsonDocument::fromJson(body)), text);
    }

    void choosesTheDevice_data()
    {
        QTest::addColumn<QByteArray>("devices");
        QTest::addColumn<QString>("preferred");
        QTest::addColumn<QString>("expected");
        QTest::newRow("active one") << twoDevices << QString() << "dev-b";
        QTest::newRow("none active") << idleDevices << QString() << "dev-a";
        // The stored choice beats the active device: dev-b is playing, yet dev-a is expected.
        QTest::newRow("preferred") << twoDevices << "dev-a" << "dev-a";
    }

    void choosesTheDevice()
    {
        QFETCH(QByteArray, devices);
        QFETCH(QString, preferred);
        QFETCH(QString, expected);
        auto controller = signedIn();
        if (!preferred.isEmpty())
            controller->setPreferredDeviceId(preferred);
        QSignalSpy playing(controller.get(), &SpotifyController::playingChanged);
        QSignalSpy failed(controller.get(), &SpotifyController::actionFailed);
        // The second item lacks is_local, which must count as not local; otherwise the playlist
        // would be refused.
        routes["GET /v1/playlists/p1/tracks"] = {Reply::json(R"({"items":[{"is_local":false},{}]})")};
        routes["GET /v1/me/player/devices"] = {Reply::json(devices)};
        routes["PUT /v1/me/player/play"] = {Reply{204, {}, {}}};
        // The player state has to name the chosen device, or the controller would report playback
        // on a different one.
        routes["GET /v1/me/player"] = {Reply::json(QByteArray(playingOnB).replace("dev-b", expected.toUtf8()))};
        controller->playPlaylist("spotify:playlist:p1");
        QTRY_COMPARE_WITH_TIMEOUT(playing.size(), 1, 10000);
        QVERIFY(playing.at(0).at(0).toBool());
        QVERIFY(failed.isEmpty());
        QCOMPARE(controller->currentDeviceId(), expected);
        const Request check = sent("GET", "/v1/playlists/p1/tracks").first();
        // Decoded in full before comparing, as the brackets may travel percent-encoded.
        QCOMPARE(check.query().queryItemValue("fields", QUrl::FullyDecoded), QStringLiteral("items(is_local)"));
        QCOMPARE(check.query().queryItemValue("limit"), QStringLiteral("100"));
        const Request play = sent("PUT", "/v1/me/player/play").first();
        QCOMPARE(play.target, "/v1/me/player/play?device_id=" + expected);
        QCOMPARE(play.headers.value("content-type"), QByteArray("application/json"));
        // Compared as objects, so spacing and key order don't matter. The playlist is sent as a
        // context, not as a list of songs.
        QCOMPARE(QJsonDocument::fromJson(play.body).object(),
                 QJsonObject({{"context_uri", "spotify:playlist:p1"}}));
    }

    void playPlaylistRefusals_data()
    {
        // Names the one reply that the row replaces; the other requests get replies that would let
        // playback go on.
        QTest::addColumn<QString>("route");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("preferred");
        QTest::addColumn<QString>("text");
        // One local file among the tracks is enough for a refusal.
        QTest::newRow("local files") << "GET /v1/playlists/p1/tracks"
                                     << QByteArray(R"({"items":[{"is_local":false},{"is_local":true}]})") << QString()
                                     << "This playlist contains local files (added from your own music library) - "
                                        "Spotify's remote control can't start those playing automatically. Open "
                                        "Spotify and press play on this playlist there once; Tunemill can still "
                                        "Pause/Skip/adjust Volume on it from that point on.";
        QTest::newRow("no devices") << "GET /v1/me/player/devices" << QByteArray(R"({"devices":[]})") << QString()
                                    << "No Spotify device found. Open the Spotify app (or a Spotify Connect speaker), "
                                       "press play on anything once so Spotify sees it, then try again.";
        // The list has an active device, but it must not quietly take the place of the one the
        // user chose.
        QTest::newRow("preferred gone") << "GET /v1/me/player/devices" << twoDevices << "dev-gone"
                                        << "Your chosen Spotify playback device isn't available right now - open "
                                           "Spotify on that device (or press play on anything in it once), or pick a "
                                           "different device in the Spotify panel, then try again.";
    }

    void playPlaylistRefusals()
    {
        QFETCH(QString, route);
        QFETCH(QByteArray, body);
        QFETCH(QString, preferred);
        QFETCH(QString, text);
        auto controller = signedIn();
        if (!preferred.isEmpty())
            controller->setPreferredDeviceId(preferred);
        // The choice is written to the settings at once, with no request needed.
        QCOMPARE(QSettings().value(QLatin1String(SettingsKeys::spotifyPreferredDeviceId)).toString(), preferred);
        QSignalSpy failed(controller.get(), &SpotifyController::actionFailed);
        routes["GET /v1/playlists/p1/tracks"] = {Reply::json(R"({"items":[]})")};
        routes["GET /v1/me/player/devices"] = {Reply::json(twoDevices)};
        // Has to follow the two default replies above, since it overwrites one of them.
        routes[route] = {Reply::json(body)};
        controller->playPlaylist("spotify:playlist:p1");
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 10000);
        QCOMPARE(failureText(failed), text);
        QTest::qWait(100);
        // The wait before this gives a stray play request time to arrive.
        QVERIFY(sent("PUT", "/v1/me/player/play").isEmpty());
        // A refusal must not make the controller forget the chosen device, which may come back.
        QCOMPARE(controller->preferredDeviceId(), preferred);
    }

    void localCheckFailureIsOnlyLogged()
    {
        LogCapture log;
        auto controller = signedIn();
        QSignalSpy playing(controller.get(), &SpotifyController::playingChanged);
        // The check's 401 drops the access token; the next call refreshes it.
        routes["GET /v1/playlists/p1/tracks"] = {Reply::json(R"({"error":{"status":401,"message":"expired"}})", 401)};
        routes["GET /v1/me/player/devices"] = {Reply::json(twoDevices)};
        routes["PUT /v1/me/player/play"] = {Reply{204, {}, {}}};
        routes["GET /v1/me/player"] = {Reply::json(playingOnB)};
        controller->playPlaylist("spotify:playlist:p1");
        QTRY_COMPARE_WITH_TIMEOUT(playing.size(), 1, 10000);
        QVERIFY(log.contains(spdlog::level::warn,
                             QStringLiteral("[SpotifyController] Local-files check for playlist p1 failed (status 401) - "
                                            "proceeding without it.")));
        // One refresh comes before the check and a second after its 401.
        QCOMPARE(server.requestsTo("/api/token").size(), 2);
        // Neither the access token nor the refresh token may end up in the log.
        for (const QString &line : log.texts())
            QVERIFY2(!line.contains("AT-api") && !line.contains("RT-1"), qPrintable(line));
    }

    void uriWithoutIdHasNoCheckAndNoFallback()
    {
        auto controller = signedIn();
        QSignalSpy failed(controller.get(), &SpotifyController::actionFailed);
        routes["GET /v1/me/player/devices"] = {Reply::json(twoDevices)};
        routes["PUT /v1/me/player/play"] = {Reply{204, {}, {}}};
        // A 204 from the player means that nothing is playing.
        routes["GET /v1/me/player"] = {Reply{204, {}, {}}};
        // This URI names no playlist id, so there is no track list to ask for: neither the
        // local-files check before playing nor the fallback after it can run.
        controller->playPlaylist("spotify:collection");
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 10000);
        QCOMPARE(failureText(failed),
                 QStringLiteral("Spotify accepted the request to play that playlist, but nothing actually started. Check "
                                "that the device selected in the Spotify panel is turned on and has Spotify open."));
        // Three looks at the player, then it gives up; the single play request shows that no
        // second attempt was made.
        QCOMPARE(sent("GET", "/v1/me/player").size(), 3);
        QCOMPARE(sent("PUT", "/v1/me/player/play").size(), 1);
        for (const Request &r : server.requests)
            QVERIFY(!r.path().startsWith(QStringLiteral("/v1/playlists/")));
    }

    void fallsBackToTheTracksOnce()
    {
        SpotifyController controller; // the real waits
        QSignalSpy playing(&controller, &SpotifyController::playingChanged);
        QSignalSpy failed(&controller, &SpotifyController::actionFailed);
        // The same path is asked twice: first for the local-files check, then for the songs. In
        // the second reply the null track and the empty uri must be left out, which leaves tracks
        // 1 and 2.
        routes["GET /v1/playlists/p1/tracks"] = {
            Reply::json(R"({"items":[]})"),
            Reply::json(R"({"items":[{"track":{"uri":"spotify:track:1"}},{"track":null},{"track":{"uri":""}},)"
                        R"({"track":{"uri":"spotify:track:2"}}]})")};
        routes["GET /v1/me/player/devices"] = {Reply::json(twoDevices)};
        routes["PUT /v1/me/player/play"] = {Reply{204, {}, {}}};
        // Three checks find nothing playing, the third through is_playing being false. That
        // triggers the fallback, and the fourth check, after the second play request, finds it
        // running.
        routes["GET /v1/me/player"] = {Reply{204, {}, {}}, Reply{204, {}, {}},
                                       Reply::json(R"({"is_playing":false,"item":{}})"), Reply::json(playingOnB)};
        QElapsedTimer clock;
        clock.start();
        controller.playPlaylist("spotify:playlist:p1");
        QTRY_COMPARE_WITH_TIMEOUT(playing.size(), 1, 20000);
        const qint64 elapsed = clock.elapsed();
        // Adds up to 5400 ms: 1200 before the first check, 1500 before each of the next two, and
        // 1200 between the direct play request and its check.
        QVERIFY2(elapsed >= 1200 + 1500 + 1500 + 1200, qPrintable(QString::number(elapsed)));
        QVERIFY(failed.isEmpty());
        const QList<Request> plays = sent("PUT", "/v1/me/player/play");
        QCOMPARE(plays.size(), 2);
        // The second attempt names the songs themselves in place of the playlist.
        QCOMPARE(QJsonDocument::fromJson(plays[1].body).object(),
                 QJsonObject({{"uris", QJsonArray({"spotify:track:1", "spotify:track:2"})}}));
        // The fallback must stay on the device chosen for the first attempt.
        QCOMPARE(plays[1].query().queryItemValue("device_id"), QStringLiteral("dev-b"));
        QCOMPARE(sent("GET", "/v1/playlists/p1/tracks").last().query().queryItemValue("fields", QUrl::FullyDecoded),
                 QStringLiteral("items(track(uri))"));
        QTest::qWait(300);
        // After a further 300 ms there is still one report, so the checks ended with the first
        // success.
        QCOMPARE(playing.size(), 1);
    }

    void confirmationOutcomes_data()
    {
        QTest::addColumn<QList<Reply>>("checks");
        // The body of the second tracks reply, which only the fallback asks for. The bytes 500 are
        // a marker for a failed reply, not a body.
        QTest::addColumn<QByteArray>("tracks");
        // Part of the expected failure text; empty where the playlist must count as started.
        QTest::addColumn<QString>("text");
        // The play request goes to dev-b, but the player reports dev-x: music is running, yet this
        // is a failure.
        QTest::newRow("other device") << QList<Reply>{Reply::json(R"({"is_playing":true,"item":{},"device":{"id":"dev-x","name":"Kitchen"}})")}
                                      << QByteArray()
                                      << "Spotify started playing, but on a different device (Kitchen) than the one "
                                         "selected in the Spotify panel - Spotify switched devices on its own. Try "
                                         "picking the device again in the Spotify panel, or press play on the right "
                                         "device in Spotify itself first.";
        // With no name in the reply, the text must still say something for the device.
        QTest::newRow("other device unnamed") << QList<Reply>{Reply::json(R"({"is_playing":true,"item":{},"device":{"id":"dev-x"}})")}
                                              << QByteArray() << "unknown";
        // The only check reply repeats, so the checks after the direct attempt find nothing
        // playing either.
        QTest::newRow("direct never starts") << QList<Reply>{Reply{204, {}, {}}}
                                             << QByteArray(R"({"items":[{"track":{"uri":"spotify:track:1"}}]})")
                                             << "Spotify accepted the request to play that playlist's songs directly, "
                                                "but nothing actually started. Check that the device selected in the "
                                                "Spotify panel is turned on and has Spotify open.";
        QTest::newRow("no tracks") << QList<Reply>{Reply{204, {}, {}}} << QByteArray(R"({"items":[{"track":{}}]})")
                                   << "Couldn't find any playable tracks in that playlist.";
        QTest::newRow("tracks unreadable") << QList<Reply>{Reply{204, {}, {}}} << QByteArray("500")
                                           << "Couldn't read that playlist's song list to play it directly: Spotify "
                                              "request failed (status 500).";
        // An unreadable player state says nothing against the playback, so it isn't reported as a
        // failure.
        QTest::newRow("check fails") << QList<Reply>{Reply::json("{}", 502)} << QByteArray() << QString();
    }

    void confirmationOutcomes()
    {
        QFETCH(QList<Reply>, checks);
        QFETCH(QByteArray, tracks);
        QFETCH(QString, text);
        auto controller = signedIn();
        QSignalSpy playing(controller.get(), &SpotifyController::playingChanged);
        QSignalSpy failed(controller.get(), &SpotifyController::actionFailed);
        routes["GET /v1/playlists/p1/tracks"] = {Reply::json(R"({"items":[]})"),
                                                 tracks == "500" ? Reply{500, {}, {}} : Reply::json(tracks)};
        routes["GET /v1/me/player/devices"] = {Reply::json(twoDevices)};
        routes["PUT /v1/me/player/play"] = {Reply{204, {}, {}}};
        routes["GET /v1/me/player"] = checks;
        controller->playPlaylist("spotify:playlist:p1");
        QTRY_COMPARE_WITH_TIMEOUT(playing.size() + failed.size(), 1, 10000);
        if (text.isEmpty()) {
            // A check that fails counts as started.
            QCOMPARE(playing.size(), 1);
        } else {
            // A part of the text is enough, as one row gives only the word used for an unnamed
            // device.
            QVERIFY(failureText(failed).contains(text));
        }
    }

    void transport_data()
    {
        // The numbers are those of the switch in the test; 3 and 4 both set the volume, too high
        // and too low.
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("preferred");
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("playing"); // -1: no report
        QTest::newRow("pause no device") << 0 << QString() << "PUT /v1/me/player/pause" << "/v1/me/player/pause" << 0;
        QTest::newRow("pause preferred") << 0 << "dev-a" << "PUT /v1/me/player/pause"
                                         << "/v1/me/player/pause?device_id=dev-a" << 0;
        // Resuming uses the same endpoint as playPlaylist but sends no body, so Spotify carries on
        // with what was playing.
        QTest::newRow("resume") << 1 << "dev-a" << "PUT /v1/me/player/play" << "/v1/me/player/play?device_id=dev-a" << 1;
        QTest::newRow("next") << 2 << "dev-a" << "POST /v1/me/player/next" << "/v1/me/player/next?device_id=dev-a" << -1;
        // The test asks for 130, which is held at 100; the row below asks for -3 and gets 0.
        QTest::newRow("volume over") << 3 << QString() << "PUT /v1/me/player/volume"
                                     << "/v1/me/player/volume?volume_percent=100" << -1;
        QTest::newRow("volume under") << 4 << "dev-a" << "PUT /v1/me/player/volume"
                                      << "/v1/me/player/volume?volume_percent=0&device_id=dev-a" << -1;
        // The separators in the id arrive percent-encoded, so it remains the value of one
        // parameter and can't add another or change the path.
        QTest::newRow("hostile device id") << 0 << "x&volume_percent=0/../../me?y#z" << "PUT /v1/me/player/pause"
                                           << "/v1/me/player/pause?device_id=x%26volume_percent%3D0%2F..%2F..%2Fme%3Fy%23z"
                                           << 0;
    }

    void transport()
    {
        QFETCH(int, operation);
        QFETCH(QString, preferred);
        QFETCH(QString, route);
        QFETCH(QString, target);
        QFETCH(int, playing);
        auto controller = signedIn();
        // With no device chosen the target carries no device_id, which leaves the choice to
        // Spotify.
        controller->setPreferredDeviceId(preferred);
        QSignalSpy playingSpy(controller.get(), &SpotifyController::playingChanged);
        QSignalSpy failed(controller.get(), &SpotifyController::actionFailed);
        routes[route] = {Reply{204, {}, {}}};
        // Kept as a lambda because the same command runs twice: first accepted, then refused.
        const auto run = [&] {
            switch (operation) {
            case 0: controller->pause(); break;
            case 1: controller->resume(); break;
            case 2: controller->next(); break;
            case 3: controller->setVolume(130); break;
            default: controller->setVolume(-3); break;
            }
        };
        run();
        // The token request and the command itself.
        QTRY_COMPARE_WITH_TIMEOUT(server.requests.size(), 2, 10000);
        const Request sentRequest = server.requests.last();
        QCOMPARE(sentRequest.target, target);
        QCOMPARE(QString::fromLatin1(sentRequest.method) + ' ' + sentRequest.path(), route);
        QVERIFY(sentRequest.body.isEmpty());
        QTest::qWait(100);
        // The wait before this lets the reply reach the controller; the server records a request
        // before answering it.
        QVERIFY(failed.isEmpty());
        if (playing < 0) {
            QVERIFY(playingSpy.isEmpty());
        } else {
            QCOMPARE(playingSpy.size(), 1);
            QCOMPARE(playingSpy.at(0).at(0).toBool(), bool(playing));
        }

        // A refusal is one failure and no play state.
        routes[route] = {Reply::json(R"({"error":{"message":"Player command failed","reason":"PREMIUM_REQUIRED"}})", 403)};
        // Forgets the report of the accepted run, so a play state seen below could come only from
        // the refused one.
        playingSpy.clear();
        run();
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 10000);
        QCOMPARE(failureText(failed), QStringLiteral("Spotify refused that - this feature needs Spotify Premium."));
        QVERIFY(playingSpy.isEmpty());
    }

    void hostilePlaylistIdStaysInItsSegment()
    {
        auto controller = signedIn();
        QSignalSpy failed(controller.get(), &SpotifyController::actionFailed);
        // An empty device list ends the attempt soon after the playlist check, the one request
        // this test looks at.
        routes["GET /v1/me/player/devices"] = {Reply::json(R"({"devices":[]})")};
        controller->playPlaylist("spotify:playlist:abc/../../me/player?x=1#");
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 10000);
        // Index 0 is the token request, so the check comes second.
        const Request check = server.requests.at(1);
        // The server keeps the target as sent, so the encoding is still visible: each slash of the
        // id is %2F and the id stays a single path segment.
        QCOMPARE(check.path(), QStringLiteral("/v1/playlists/abc%2F..%2F..%2Fme%2Fplayer%3Fx%3D1%23/tracks"));
        // Just fields and limit; a question mark sent as it is would have added x to the query.
        QCOMPARE(check.query().queryItems().size(), 2);
    }
};

TUNEMILL_TEST_MAIN_IMPL(QGuiApplication, TestSpotifyPlayback)
#include "tst_spotifyplayback.moc"
