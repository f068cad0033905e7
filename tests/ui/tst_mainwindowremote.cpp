#include <QtTest>

#include <QComboBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPushButton>
#include <QSlider>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>

#include "HttpClient.h"
#include "FakeSpotifyServer.h"
#include "MainWindowFixture.h"
#include "PlaybackFixtures.h"
#include "core/SettingsKeys.h"
#include "db/Database.h"
#include "download/BusyStep.h"
#include "download/YtdlpPanel.h"
#include "music/BackgroundMusicController.h"
#include "music/SpotifyController.h"
#include "requests/IncomingRequestsWindow.h"
#include "requests/KjRemoteAuth.h"
#include "requests/RequestServer.h"
#include "requests/SelfSignedCert.h"
#include "singer/SingerWindow.h"
#include "ui/MainWindow.h"
#include "ui/RotationPanel.h"
#include "support/ListClicks.h"
#include "support/ModalScript.h"
#include "support/TestMain.h"

using MainWindowFixture::freshStart;
using MainWindowFixture::inFolder;
using Request = FakeSpotifyServer::Request;
using Reply = FakeSpotifyServer::Reply;
using TestSupport::ModalScript;

using TestSupport::closeBox;
using TestSupport::enterText;
using TestSupport::ModalScript;
using TestSupport::pressButton;

namespace {

// Stored by the remote tests and sent again by signIn(), so both sides must use this one constant.
// It also has to satisfy the length rule that refuses "short" in remotePasswordAndVenueName().
const QString remotePassword = QStringLiteral("stage-door-42");

// A phone's request of a song in the library, from `singer`.
bool addRequest(Database *db, const QString &singer)
{
    // The song is stored first because the request refers to it by id. If storing fails, the id
    // passed on is -1, and the result reports whether the request itself was stored.
    Song song;
    song.title = QStringLiteral("Waterloo");
    song.artist = QStringLiteral("ABBA");
    song.filePath = QStringLiteral("/k/waterloo.mp4");
    return db->addRequest(singer, db->addSong(song).value_or(-1), 0).has_value();
}

// True when window systems keep `window` above `below`: X11 keeps a window over its transient
// parent only when the window is of a dialog-like type; a plain top-level window is not kept there.
bool keptAbove(QWindow *window, QWindow *below)
{
    static const QList<Qt::WindowType> keptTypes{Qt::Dialog, Qt::Sheet, Qt::Tool, Qt::Popup};
    return window && below && window->transientParent() == below && keptTypes.contains(window->type());
}

} // namespace

// Break music, Spotify (against a local stand-in) and the KJ remote's playback routes over HTTPS,
// on the real window.
class TestMainWindowMusic : public QObject {
    Q_OBJECT

private:
    // Shared by the tests. init() clears its log, so request counts start from zero in each test.
    FakeSpotifyServer spotify;
    QNetworkAccessManager network;
    // Filled in by trustServerCertificate() and copied into each request by send(). Until then it
    // holds no trust for the window's own certificate.
    QSslConfiguration tls;
    // Chosen by the remote tests before they build the window, and written to the settings as
    // well, so that send() and the server agree on the port.
    quint16 httpsPort = 0;
    QString media;

    // Sends one HTTPS request to the remote and blocks until it ends, so callers can check the
    // window's widgets on the very next line. The token header is left out when the token is
    // empty, as it is for the login itself.
    QJsonObject send(const QByteArray &method, const QString &path, const QJsonObject &body, const QString &token,
                     int *status = nullptr)
    {
        QNetworkRequest request(QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(httpsPort).arg(path)));
        request.setSslConfiguration(tls);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        if (!token.isEmpty())
            request.setRawHeader("X-KJ-Token", token.toUtf8());
        // A GET goes out without a body, so the body argument of a GET call is ignored.
        QNetworkReply *reply =
            network.sendCustomRequest(request, method, method == "GET" ? QByteArray() : QJsonDocument(body).toJson());
        // The reply may already be finished here, and a signal that has been emitted would not
        // come again. The check below avoids waiting the full time for it.
        QSignalSpy done(reply, &QNetworkReply::finished);
        if (!reply->isFinished())
            done.wait(10000);
        // Without an HTTP answer, for example after a timeout or a failed TLS handshake, the
        // attribute is empty and the status becomes 0.
        if (status)
            *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A body that isn't a JSON object parses to an empty object, so callers can look up keys
        // directly and get empty values.
        const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
        // The reply is released from the event loop rather than deleted here, as Qt asks for with
        // network replies.
        reply->deleteLater();
        return answer;
    }

    QJsonObject post(MainWindow &, const QString &path, const QJsonObject &body, const QString &token)
    {
        return send("POST", path, body, token);
    }

    // A remote password and the remote turned on, its secure listener on a port of its own.
    bool allowTheRemote()
    {
        if (!KjRemoteAuth::setPassword(remotePassword) || !KjRemoteAuth::setEnabled(true))
            return false;
        httpsPort = TestSupport::freePort();
        QSettings().setValue(SettingsKeys::kjRemoteHttpsPort, httpsPort);
        return true;
    }

    // Trusts exactly the certificate the running secure listener presents.
    void trustServerCertificate()
    {
        // The certificate can be fetched only while the secure listener is running, so
        // requestServer->start() must come first. Requests sent before this would fail their TLS
        // check.
        QString failure;
        QVERIFY2(TestSupport::trustRemoteCertificate(tls, &failure), qPrintable(failure));
    }

    // Returns the session token, or an empty string when the login is refused or gets no answer.
    // Tests use that emptiness as their sign-in check.
    QString signIn()
    {
        return send("POST", QStringLiteral("/kj/api/login"), QJsonObject{{QStringLiteral("password"), remotePassword}},
                    QString())
            .value(QStringLiteral("token"))
            .toString();
    }

    int playRequests() const
    {
        int count = 0;
        for (const Request &r : spotify.requestsTo(QStringLiteral("/v1/me/player/play")))
            count += r.method == "PUT" ? 1 : 0;
        return count;
    }

    // Reads the playlist from the body of the newest play request, which shows what was really
    // asked for rather than what the combo box displays. It gives an empty string when nothing has
    // been played.
    QString lastPlayedContext() const
    {
        const QList<Request> plays = spotify.requestsTo(QStringLiteral("/v1/me/player/play"));
        if (plays.isEmpty())
            return {};
        return QJsonDocument::fromJson(plays.last().body).object().value(QStringLiteral("context_uri")).toString();
    }

    // A data folder whose library holds one break-music track and one short karaoke song.
    void stockLibrary(MainWindow &window, int *karaokeId)
    {
        // Both songs go straight into the database, behind the window's back, so the window has to
        // be told about each kind afterwards.
        Database *db = window.songDatabase();
        Song track;
        track.title = QStringLiteral("Loop");
        track.filePath = media + QStringLiteral("/loop.mp3");
        // The category is what makes this a break-music track; the karaoke song below leaves it at
        // its default.
        track.category = SongCategory::BreakMusic;
        QVERIFY(db->addSong(track));
        // Makes the window pick up the new track. Without it, switching the break music on could
        // still find the empty list that was there when the window was built.
        window.onBackgroundMusicChanged();
        Song karaoke;
        karaoke.artist = QStringLiteral("Ann");
        karaoke.title = QStringLiteral("First");
        // A CDG song is made of two files, the sound in filePath and the graphics in cdgPath.
        // initTestCase() has created both.
        karaoke.mediaType = MediaType::Cdg;
        karaoke.filePath = media + QStringLiteral("/first.mp3");
        karaoke.cdgPath = media + QStringLiteral("/first.cdg");
        *karaokeId = db->addSong(karaoke).value_or(-1);
        window.refreshLibrary();
    }

    // Brings the window to the point where Spotify is logged in and both lists are filled. Tests
    // that pick a row must call this first, since the lists arrive over HTTP after construction.
    void waitForSpotifyLists(MainWindow &window)
    {
        // Shortens the playback checks so that they run well within the tests' time limits.
        window.spotifyController->setPlaybackCheckDelays(20, 20);
        QTRY_COMPARE_WITH_TIMEOUT(window.spotifyPlaylistCombo->count(), 3, 10000);
        // Two rows are the one speaker plus row 0, which stands for no preferred device.
        QTRY_COMPARE_WITH_TIMEOUT(window.spotifyDeviceCombo->count(), 2, 10000);
    }

    // The stand-in's answers: one account with two playlists and one active speaker.
    static Reply standIn(const Request &r)
    {
        // Chooses the answer by path alone, except for the player state. It keeps no state, so a
        // pause or a device change does not alter later answers.
        const QString path = r.path();
        if (path == QLatin1String("/api/token"))
            return Reply::json(R"({"access_token":"AT","token_type":"Bearer","expires_in":3600})");
        // The second name contains markup on purpose: it must turn up in the combo box letter for
        // letter.
        if (path == QLatin1String("/v1/me/playlists"))
            return Reply::json(R"({"items":[{"id":"p1","name":"Warm-up","uri":"spotify:playlist:p1"},)"
                               R"({"id":"p2","name":"<b>Late</b>","uri":"spotify:playlist:p2"}],"total":2})");
        if (path == QLatin1String("/v1/me/player/devices"))
            return Reply::json(R"({"devices":[{"id":"dev-b","name":"Speaker","type":"Speaker","is_active":true}]})");
        // Limited to GET, so that a command sent to the same path falls through to the empty
        // answer below.
        if (path == QLatin1String("/v1/me/player") && r.method == "GET")
            return Reply::json(R"({"is_playing":true,"device":{"id":"dev-b"}})");
        // Commands such as play, pause, next and volume get 204 with no body, which tells the
        // controller they succeeded.
        return {204, {}, {}};
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Loopback only, whatever proxy the environment names.
        network.setProxy(QNetworkProxy::NoProxy);
        PlaybackFixtures::useFakeVideoSinks();
        QVERIFY(spotify.start());
        spotify.setHandler(standIn);
        media = TestSupport::freshFolder(QStringLiteral("media"));
        QVERIFY(PlaybackFixtures::makeTone(media + QStringLiteral("/loop.mp3"), 30000));
        QVERIFY(PlaybackFixtures::writeFile(media + QStringLiteral("/first.cdg"), PlaybackFixtures::secondsCdg(20)));
        QVERIFY(PlaybackFixtures::makeTone(media + QStringLiteral("/first.mp3"), 20000));

    }

    void init()
    {
        // Qt Test runs this before each test. The clean start must come first, because the
        // settings written below have to survive until the test builds its window.
        freshStart();
        QSettings settings;
        settings.setValue(SettingsKeys::spotifyAccountsBaseUrl, spotify.baseUrl());
        // The API address ends with a slash while the accounts address does not. The tests still
        // expect plain paths such as /v1/me/player/play, so the slash must not be doubled.
        settings.setValue(SettingsKeys::spotifyApiBaseUrl, spotify.baseUrl() + QStringLiteral("/"));
        settings.setValue(SettingsKeys::spotifyClientId, QStringLiteral("client-1"));
        // The token is stored in its protected form, as the controller expects to read it. With it
        // in place a new window starts out logged in; tests that want no Spotify remove it before
        // building theirs.
        settings.setValue(SettingsKeys::spotifyRefreshToken, SpotifyController::protectToken("RT-1"));
        spotify.requests.clear();
        // Drops connections kept open from the previous test, whose server is gone. The next
        // remote test starts a server of its own with its own port.
        network.clearConnectionCache();
    }

    // Follows the number of play requests through the whole evening: 1 when p1 starts, still 1
    // during the local music and the song, and 2 when p2 starts in the break.
    void onlyOneSourceAndNeverOverASong()
    {
        MainWindow window(inFolder(TestSupport::freshFolder(QStringLiteral("data"))));
        int karaokeId = -1;
        stockLibrary(window, &karaokeId);
        waitForSpotifyLists(window);
        QCOMPARE(window.spotifyLoginButton->text(), QStringLiteral("Log Out of Spotify"));
        QCOMPARE(window.spotifyPlaylistCombo->itemText(2), QStringLiteral("<b>Late</b>"));
        // Being logged in is not enough to start: with row 0 selected there is no playlist to
        // play.
        QVERIFY(!window.spotifyToggle->isEnabled());
        window.spotifyPlaylistCombo->setCurrentIndex(1);
        QVERIFY(window.spotifyToggle->isEnabled());

        window.spotifyToggle->click();
        // The flag changes within the click, while the request leaves later. That is why the flag
        // is checked at once and the request is polled for.
        QVERIFY(window.spotifyOn);
        QTRY_COMPARE_WITH_TIMEOUT(playRequests(), 1, 10000);
        QCOMPARE(lastPlayedContext(), QStringLiteral("spotify:playlist:p1"));

        // Local music on: Spotify goes off first.
        window.backgroundMusicToggle->click();
        QVERIFY(window.backgroundMusicOn && !window.spotifyOn);
        QVERIFY(!window.spotifyToggle->isChecked());
        QTRY_VERIFY_WITH_TIMEOUT(window.backgroundMusicController->isPlaying(), 10000);
        // Switching over must also silence the remote speaker, so a pause has to reach Spotify and
        // not just clear the flag in the window.
        QTRY_VERIFY_WITH_TIMEOUT(!spotify.requestsTo(QStringLiteral("/v1/me/player/pause")).isEmpty(), 10000);
        QVERIFY(QSettings().value(SettingsKeys::backgroundMusicEnabled).toBool());

        // A song: the break music pauses, and neither source starts while it is loaded.
        QVERIFY(window.startSong(*window.songDatabase()->findSongById(karaokeId), -1, false, nullptr));
        QTRY_VERIFY_WITH_TIMEOUT(!window.backgroundMusicController->isPlaying(), 10000);
        // The choice and the switch made during the song must be remembered but not acted on; they
        // take effect at the stop further down.
        window.spotifyPlaylistCombo->setCurrentIndex(2);
        window.spotifyToggle->click();
        QVERIFY(window.spotifyOn && !window.backgroundMusicOn);
        window.onSpotifySkipClicked();
        window.onBackgroundMusicSkipClicked();
        // There is no event to wait for when nothing should happen. The pause gives a wrongly sent
        // play or skip time to reach the log before the counts are checked.
        QTest::qWait(300);
        QCOMPARE(playRequests(), 1);
        QVERIFY(spotify.requestsTo(QStringLiteral("/v1/me/player/next")).isEmpty());
        QVERIFY(!window.backgroundMusicController->isPlaying());

        // The break: the playlist chosen during the song starts.
        window.onStopClicked();
        QTRY_COMPARE_WITH_TIMEOUT(playRequests(), 2, 10000);
        QCOMPARE(lastPlayedContext(), QStringLiteral("spotify:playlist:p2"));
        QVERIFY(!window.backgroundMusicController->isPlaying());
    }

    void emptyBreakMusicAndDialogVolume()
    {
        // Without the saved token the window starts logged out, so Spotify plays no part in this
        // test.
        QSettings().remove(SettingsKeys::spotifyRefreshToken);
        MainWindow window(inFolder(TestSupport::freshFolder(QStringLiteral("data"))));
        // The script has to exist before the click. The message box is modal, so the click would
        // not return until something closes it.
        ModalScript recorder(ModalScript::LeaveProgress);
        recorder.then(closeBox());
        window.backgroundMusicToggle->click();
        QCOMPARE(recorder.titles, QStringList{"No Background Music"});
        // With no track to play, the button must spring back. Otherwise it would show music as on
        // while nothing plays.
        QVERIFY(!window.backgroundMusicToggle->isChecked() && !window.backgroundMusicOn);
        QCOMPARE(window.backgroundMusicToggle->text(), QStringLiteral("Play Background Music"));

        // Checks that a volume coming from the dialog moves the slider silently. A valueChanged
        // signal here would send the same change round again.
        QSignalSpy moved(window.backgroundMusicVolumeSlider, &QSlider::valueChanged);
        window.onBackgroundMusicDialogVolumeChanged(27);
        QCOMPARE(window.backgroundMusicVolumeSlider->value(), 27);
        QCOMPARE(moved.size(), 0);
        // As the slider stays silent, the value has to be saved by the slot itself.
        QCOMPARE(QSettings().value(SettingsKeys::backgroundMusicVolume).toInt(), 27);

        Song track;
        // This track is not in the database; the slot works from the song it is handed.
        track.id = 5;
        track.title = QStringLiteral("<i>Solo</i>");
        window.onBackgroundMusicTrackChanged(track);
        QCOMPARE(window.backgroundMusicStatusLabel->text(), QStringLiteral("Background music: <i>Solo</i>"));
        // With plain text the tags in the title are displayed as typed. Automatic detection would
        // turn them into italics.
        QCOMPARE(window.backgroundMusicStatusLabel->textFormat(), Qt::PlainText);
    }

    void devicesKeepTheChosenOneWhilePresent()
    {
        MainWindow window(inFolder(TestSupport::freshFolder(QStringLiteral("data"))));
        waitForSpotifyLists(window);
        window.spotifyDeviceCombo->setCurrentIndex(1);
        QCOMPARE(window.spotifyController->preferredDeviceId(), QStringLiteral("dev-b"));
        // The new list puts another device first, so dev-b moves from row 1 to row 2. The
        // selection must follow the device id and not the row number.
        window.onSpotifyDevicesLoaded({{QStringLiteral("dev-a"), QStringLiteral("Laptop"), QString(), false},
                                       {QStringLiteral("dev-b"), QStringLiteral("Speaker"), QStringLiteral("Speaker"), true}});
        QCOMPARE(window.spotifyDeviceCombo->currentText(), QStringLiteral("Speaker (Speaker) - Active"));
        // Now the chosen device is missing. The combo box falls back to row 0 and the controller
        // forgets its preference, so music isn't sent to a device that is gone.
        window.onSpotifyDevicesLoaded({{QStringLiteral("dev-a"), QStringLiteral("Laptop"), QString(), false}});
        QCOMPARE(window.spotifyDeviceCombo->currentIndex(), 0);
        QCOMPARE(window.spotifyController->preferredDeviceId(), QString());

        // Logging out stops Spotify music and disables Start.
        window.spotifyPlaylistCombo->setCurrentIndex(1);
        // Puts Spotify music on, so that logging out has something to stop.
        window.spotifyToggle->click();
        ModalScript recorder(ModalScript::LeaveProgress);
        recorder.then(pressButton(QMessageBox::Yes));
        window.onSpotifyLoginClicked();
        QVERIFY(!window.spotifyOn && !window.spotifyToggle->isEnabled());
        QCOMPARE(window.spotifyStatusLabel->text(), QStringLiteral("Not connected to Spotify."));
        // After logging out even the "no playlist" row is gone, so the list is empty rather than
        // back to one row.
        QCOMPARE(window.spotifyPlaylistCombo->count(), 0);
    }

    // Spotify music on, playing playlist 1 of the stand-in.
    void startSpotifyMusic(MainWindow &window)
    {
        // Leaves exactly one play request in the log, which callers can rely on when they count
        // further ones.
        waitForSpotifyLists(window);
        window.spotifyPlaylistCombo->setCurrentIndex(1);
        window.spotifyToggle->click();
        QVERIFY(window.spotifyOn);
        QTRY_COMPARE_WITH_TIMEOUT(playRequests(), 1, 10000);
    }

    void logOutPausesSpotifyBeforeForgettingTheTokens_data()
    {
        // The two rows cover a Spotify that answers the pause and one that stays silent. Logging
        // out must come to the same end in both.
        QTest::addColumn<bool>("answered");
        QTest::newRow("pause answered") << true;
        QTest::newRow("pause never answered") << false;
    }

    void logOutPausesSpotifyBeforeForgettingTheTokens()
    {
        QFETCH(bool, answered);
        MainWindow window(inFolder(TestSupport::freshFolder(QStringLiteral("data"))));
        startSpotifyMusic(window);
        if (!answered) {
            spotify.setHandler([](const Request &r) -> Reply {
                return r.path() == QLatin1String("/v1/me/player/pause") ? Reply{0, {}, {}} : standIn(r);
            });
        }
        const auto restore = qScopeGuard([this] { spotify.setHandler(standIn); });
        ModalScript script;
        script.then(TestSupport::pressButton(QMessageBox::Yes));
        window.spotifyLoginButton->click();
        QCOMPARE(script.titles, QStringList{"Log Out of Spotify"});
        const QList<Request> pauses = spotify.requestsTo(QStringLiteral("/v1/me/player/pause"));
        QCOMPARE(pauses.size(), 1);
        QCOMPARE(pauses.first().method, QByteArray("PUT"));
        QCOMPARE(pauses.first().headers.value("authorization"), QByteArray("Bearer AT"));
        QVERIFY(!window.spotifyOn && !window.spotifyToggle->isChecked() && !window.spotifyToggle->isEnabled());
        QVERIFY(!window.spotifyController->isLoggedIn());
        QVERIFY(!QSettings().contains(SettingsKeys::spotifyRefreshToken));
        QCOMPARE(window.spotifyStatusLabel->text(), QStringLiteral("Not connected to Spotify."));
    }

    // The log-out's wait for Spotify's answer keeps the host out but not the remote: a request
    // that turns Spotify on meanwhile is refused, and nothing plays with the tokens going.
    void remoteCannotTurnSpotifyOnWhileLoggingOut()
    {
        QVERIFY(allowTheRemote());
        MainWindow window(inFolder(TestSupport::freshFolder(QStringLiteral("data"))));
        QString failure;
        QVERIFY2(window.requestServer->start(0, &failure), qPrintable(failure));
        trustServerCertificate();
        const QString token = signIn();
        QVERIFY(!token.isEmpty());
        // Spotify's checks that the music started end before the log-out, so its wait runs its length.
        QSignalSpy confirmed(window.spotifyController, &SpotifyController::playingChanged);
        QSignalSpy refused(window.spotifyController, &SpotifyController::actionFailed);
        startSpotifyMusic(window);
        QTRY_VERIFY_WITH_TIMEOUT(!confirmed.isEmpty() || !refused.isEmpty(), 10000);

        // The remote's request goes out when the pause reaches Spotify, inside the wait.
        QNetworkReply *reply = nullptr;
        spotify.setHandler([&](const Request &r) -> Reply {
            if (r.path() != QLatin1String("/v1/me/player/pause"))
                return standIn(r);
            QNetworkRequest request(
                QUrl(QStringLiteral("https://127.0.0.1:%1/kj/api/playback/spotify").arg(httpsPort)));
            request.setSslConfiguration(tls);
            request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
            request.setRawHeader("X-KJ-Token", token.toUtf8());
            reply = network.post(request, QJsonDocument(QJsonObject{{"enabled", true}}).toJson());
            return {0, {}, {}};
        });
        const auto restore = qScopeGuard([this] { spotify.setHandler(standIn); });
        ModalScript script;
        script.then(TestSupport::pressButton(QMessageBox::Yes));
        window.spotifyLoginButton->click();
        QCOMPARE(script.titles, QStringList{"Log Out of Spotify"});
        QVERIFY(reply);
        QVERIFY2(reply->isFinished(), "the remote's request was not answered during the wait");
        const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        QCOMPARE(answer.value("error").toString(), QStringLiteral("Spotify is being logged out at the booth."));
        QVERIFY(!window.spotifyOn && !window.spotifyToggle->isChecked());
        QVERIFY(!window.spotifyController->isLoggedIn());
        QTest::qWait(300);
        QCOMPARE(playRequests(), 1);
    }

    void spotifyLineFollowsTheMusic_data()
    {
        QTest::addColumn<bool>("fromRemote");
        QTest::newRow("started at the booth") << false;
        QTest::newRow("started from the KJ remote") << true;
    }

    // The Spotify line says what Spotify does, wherever the music was started: playing once
    // Spotify confirms it, paused over a song, playing again after it, ready once stopped.
    void spotifyLineFollowsTheMusic()
    {
        QFETCH(bool, fromRemote);
        spotify.setHandler([](const Request &r) -> Reply {
            if (r.path() == QLatin1String("/v1/me/player") && r.method == "GET")
                return Reply::json(R"({"is_playing":true,"item":{"uri":"spotify:track:t1"},"device":{"id":"dev-b"}})");
            return standIn(r);
        });
        const auto restore = qScopeGuard([this] { spotify.setHandler(standIn); });
        if (fromRemote)
            QVERIFY(allowTheRemote());
        MainWindow window(inFolder(TestSupport::freshFolder(QStringLiteral("data"))));
        int karaokeId = -1;
        stockLibrary(window, &karaokeId);
        waitForSpotifyLists(window);
        const QString ready = QStringLiteral("Connected to Spotify - pick a playlist and press Start.");
        QTRY_COMPARE_WITH_TIMEOUT(window.spotifyStatusLabel->text(), ready, 10000);
        if (fromRemote) {
            QString failure;
            QVERIFY2(window.requestServer->start(0, &failure), qPrintable(failure));
            trustServerCertificate();
            const QString token = signIn();
            QVERIFY(!token.isEmpty());
            QVERIFY(!send("POST", QStringLiteral("/kj/api/playback/spotifyplaylist"),
                          {{"uri", "spotify:playlist:p1"}}, token)
                         .contains("error"));
            QVERIFY(!send("POST", QStringLiteral("/kj/api/playback/spotify"), {{"enabled", true}}, token).contains("error"));
        } else {
            window.spotifyPlaylistCombo->setCurrentIndex(1);
            window.spotifyToggle->click();
        }
        QVERIFY(window.spotifyOn);
        const QString playing = QStringLiteral("Spotify music is playing.");
        QTRY_COMPARE_WITH_TIMEOUT(window.spotifyStatusLabel->text(), playing, 10000);

        QVERIFY(window.startSong(*window.songDatabase()->findSongById(karaokeId), -1, false, nullptr));
        QTRY_COMPARE_WITH_TIMEOUT(window.spotifyStatusLabel->text(),
                                  QStringLiteral("Spotify music is paused while the song plays."), 10000);
        window.onStopClicked();
        QTRY_COMPARE_WITH_TIMEOUT(window.spotifyStatusLabel->text(), playing, 10000);
        window.spotifyToggle->click();
        QVERIFY(!window.spotifyOn);
        QTRY_COMPARE_WITH_TIMEOUT(window.spotifyStatusLabel->text(), ready, 10000);
    }

    void spotifyToggleStopsWithNoPlaylistChosen()
    {
        MainWindow window(inFolder(TestSupport::freshFolder(QStringLiteral("data"))));
        startSpotifyMusic(window);
        window.spotifyPlaylistCombo->setCurrentIndex(0);
        // While music is on, the button must stay usable even with row 0 chosen, or there would be
        // no way to stop from it.
        QVERIFY(window.spotifyToggle->isEnabled());
        QCOMPARE(window.spotifyToggle->text(), QStringLiteral("Stop Spotify Background Music"));
        window.spotifyToggle->click();
        QVERIFY(!window.spotifyOn && !window.spotifyToggle->isChecked());
        QTRY_COMPARE_WITH_TIMEOUT(spotify.requestsTo(QStringLiteral("/v1/me/player/pause")).size(), 1, 10000);
        QCOMPARE(window.spotifyToggle->text(), QStringLiteral("Start Spotify Background Music"));
        // Off, and still no playlist: nothing to start.
        QVERIFY(!window.spotifyToggle->isEnabled());
    }

    void unplayableBreakMusicSwitchesItselfOff()
    {
        QSettings().remove(SettingsKeys::spotifyRefreshToken);
        MainWindow window(inFolder(TestSupport::freshFolder(QStringLiteral("data"))));
        for (int i = 0; i < 2; ++i) {
            Song track;
            track.title = QStringLiteral("Gone %1").arg(i);
            track.filePath = media + QStringLiteral("/gone%1.mp3").arg(i);
            track.category = SongCategory::BreakMusic;
            QVERIFY(window.songDatabase()->addSong(track));
        }
        window.onBackgroundMusicChanged();
        window.backgroundMusicToggle->click();
        QVERIFY(window.backgroundMusicOn);
        QTRY_VERIFY_WITH_TIMEOUT(!window.backgroundMusicToggle->isChecked(), 10000);
        QVERIFY(!window.backgroundMusicOn);
        QCOMPARE(window.backgroundMusicToggle->text(), QStringLiteral("Play Background Music"));
        // The host is told why, not only that it is off.
        QCOMPARE(window.backgroundMusicStatusLabel->text(),
                 QStringLiteral("Background music stopped: none of its 2 track(s) could be played. The files may be "
                                "missing or damaged - check them under Manage..."));
        QCOMPARE(QSettings().value(SettingsKeys::backgroundMusicEnabled).toBool(), false);
        QVERIFY(!window.backgroundMusicController->isPlaying());
    }

    void spotifyVolumeFromTheKeyboardIsSent_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<int>("expected");
        // Each row starts from 50. A page key moves by 10 and an arrow by 1, so two page-ups give
        // 60, then 70, and the arrows give 51, 52, 53 and back to 52.
        QTest::newRow("page up twice") << QList<int>{Qt::Key_PageUp, Qt::Key_PageUp} << 70;
        QTest::newRow("page down") << QList<int>{Qt::Key_PageDown} << 40;
        QTest::newRow("arrows") << QList<int>{Qt::Key_Right, Qt::Key_Right, Qt::Key_Up, Qt::Key_Left} << 52;
        QTest::newRow("home") << QList<int>{Qt::Key_Home} << 0;
    }

    void spotifyVolumeFromTheKeyboardIsSent()
    {
        QFETCH(QList<int>, keys);
        QFETCH(int, expected);
        MainWindow window(inFolder(TestSupport::freshFolder(QStringLiteral("data"))));
        waitForSpotifyLists(window);
        // The slider can take keyboard focus only in a window that is on screen.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSlider *slider = window.spotifyVolumeSlider;
        slider->setFocus();
        QTRY_VERIFY(slider->hasFocus());
        QCOMPARE(slider->value(), 50);
        // Drops what the start-up sent, so that the volume requests counted below come from the
        // keys.
        spotify.requests.clear();
        for (int key : keys)
            QTest::keyClick(slider, Qt::Key(key));
        QCOMPARE(slider->value(), expected);
        QTRY_VERIFY_WITH_TIMEOUT(!spotify.requestsTo(QStringLiteral("/v1/me/player/volume")).isEmpty(), 10000);
        // Leaves time for a second request to turn up. Several quick presses must be gathered into
        // one request with the final value: for two page-ups that is 70 and no separate 60.
        QTest::qWait(800);
        const QList<Request> sent = spotify.requestsTo(QStringLiteral("/v1/me/player/volume"));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().query().queryItemValue(QStringLiteral("volume_percent")), QString::number(expected));
        QCOMPARE(QSettings().value(SettingsKeys::spotifyVolume).toInt(), expected);
    }

    void clientIdPromptNamesTheRedirectAddress_data()
    {
        QTest::addColumn<bool>("fromMenu");
        QTest::newRow("log in without a client id") << false;
        QTest::newRow("Spotify menu") << true;
    }

    void clientIdPromptNamesTheRedirectAddress()
    {
        QFETCH(bool, fromMenu);
        QSettings settings;
        // With neither token nor client id, logging in has to ask for the id first. The port is
        // set to a chosen value so that the address in the prompt can be checked exactly.
        settings.remove(SettingsKeys::spotifyRefreshToken);
        settings.remove(SettingsKeys::spotifyClientId);
        settings.setValue(SettingsKeys::spotifySignInPort, 18777);
        MainWindow window(inFolder(TestSupport::freshFolder(QStringLiteral("data"))));
        bool plain = false;
        ModalScript script;
        // The labels must be inspected while the dialog is open, because they may be gone once it
        // closes. The step then rejects the dialog, which lets the blocked click or trigger
        // return.
        script.then([&](QWidget *w) {
            plain = TestSupport::labelsArePlain(w);
            TestSupport::rejectDialog()(w);
        });
        if (fromMenu) {
            QAction *entry = nullptr;
            // The menu entry has no handle of its own here, so it is found by its exact text,
            // including the ampersand of its shortcut.
            for (QAction *a : window.findChildren<QAction *>())
                entry = a->text() == QStringLiteral("Set &Client ID...") ? a : entry;
            QVERIFY(entry);
            entry->trigger();
        } else {
            window.spotifyLoginButton->click();
        }
        QCOMPARE(script.titles, QStringList{"Spotify Client ID"});
        QVERIFY(plain);
        const QString text = script.seen.first();
        // The line break in the expected text makes sure nothing follows the address on its line,
        // so that it can be copied whole.
        QVERIFY2(text.contains(QStringLiteral("Redirect URI: http://127.0.0.1:18777/callback\n")), qPrintable(text));
        // The prompt and the sign-in must use the same address, since Spotify refuses a redirect
        // that differs from the registered one.
        QCOMPARE(SpotifyController::redirectUri(), QStringLiteral("http://127.0.0.1:18777/callback"));
        QVERIFY(text.contains(QStringLiteral("https://developer.spotify.com/dashboard")));
        QVERIFY(!text.contains(QStringLiteral("Spotify menu")));
        // Two line breaks at most means the prompt has no more than three lines.
        QVERIFY(text.count(QLatin1Char('\n')) <= 2);
        // Rejecting the prompt must leave the client id unset.
        QVERIFY(window.spotifyController->clientId().isEmpty());
    }

    void remotePlaybackRoutesDriveTheBooth()
    {
        QVERIFY(allowTheRemote());
        MainWindow window(inFolder(TestSupport::freshFolder(QStringLiteral("data"))));
        int karaokeId = -1;
        stockLibrary(window, &karaokeId);
        waitForSpotifyLists(window);
        QString failure;
        QVERIFY2(window.requestServer->start(0, &failure), qPrintable(failure));
        QVERIFY(window.requestServer->isKjRemoteSecure());
        trustServerCertificate();
        const QString token = signIn();
        QVERIFY(!token.isEmpty());
        const auto route = [&](const QString &name, const QJsonObject &body) {
            return send("POST", QStringLiteral("/kj/api/playback/") + name, body, token);
        };

        route("volume", {{"volume", 33}});
        QCOMPARE(window.volumeSlider->value(), 33);
        route("bgvolume", {{"volume", 44}});
        QCOMPARE(window.backgroundMusicVolumeSlider->value(), 44);
        QCOMPARE(QSettings().value(SettingsKeys::backgroundMusicVolume).toInt(), 44);
        route("spotifyvolume", {{"volume", 55}});
        QCOMPARE(window.spotifyVolumeSlider->value(), 55);
        QTRY_VERIFY_WITH_TIMEOUT(!spotify.requestsTo(QStringLiteral("/v1/me/player/volume")).isEmpty(), 10000);

        QCOMPARE(route("spotifyplaylist", {{"uri", "spotify:playlist:nope"}}).value("error").toString(),
                 QStringLiteral("That playlist isn't in the list anymore - refresh at the booth."));
        QCOMPARE(route("spotify", {{"enabled", true}}).value("error").toString(), QStringLiteral("Pick a playlist first."));
        QCOMPARE(route("spotifydevice", {{"id", "gone"}}).value("error").toString(),
                 QStringLiteral("That device isn't in the list anymore - refresh and try again."));
        QVERIFY(!route("spotifydevice", {{"id", "dev-b"}}).contains("error"));
        QCOMPARE(window.spotifyDeviceCombo->currentIndex(), 1);

        QVERIFY(!route("bgmusic", {{"enabled", true}}).contains("error"));
        QVERIFY(window.backgroundMusicToggle->isChecked() && window.backgroundMusicOn);
        QTRY_VERIFY_WITH_TIMEOUT(window.backgroundMusicController->isPlaying(), 10000);
        QJsonObject status = send("GET", QStringLiteral("/kj/api/playback"), {}, token);
        QCOMPARE(status.value("backgroundMusicTrack").toString(), QStringLiteral("Loop"));
        QCOMPARE(status.value("spotifyPlaylists").toArray().size(), 2);
        QCOMPARE(status.value("spotifyPlaylists").toArray().first().toObject().value("id").toString(),
                 QStringLiteral("spotify:playlist:p1"));
        QCOMPARE(status.value("spotifyDevices").toArray().size(), 1);
        QCOMPARE(status.value("currentSpotifyDevice").toString(), QStringLiteral("dev-b"));

        // The next singer from the phone: the song starts and the break music pauses.
        Database *db = window.songDatabase();
        const int rotationId = db->addSingerToRotation(QStringLiteral("<b>Ann</b>"), false, QString()).value_or(-1);
        QVERIFY(db->addSingerToRotation(QStringLiteral("Bob"), false, QString()));
        QCOMPARE(route("next", {{"rotationId", -1}}).value("error").toString(),
                 QStringLiteral("<b>Ann</b> doesn't have a song queued."));
        QVERIFY(db->addToSingerQueue(db->activeRotation().first().singerId, karaokeId));
        QVERIFY(!route("next", {{"rotationId", rotationId}}).contains("error"));
        QVERIFY(window.isKaraokePlaying());
        QCOMPARE(db->activeRotation().last().id, rotationId);
        QTRY_VERIFY_WITH_TIMEOUT(!window.backgroundMusicController->isPlaying(), 10000);
        status = send("GET", QStringLiteral("/kj/api/playback"), {}, token);
        QCOMPARE(status.value("title").toString(), QStringLiteral("First"));
        QCOMPARE(status.value("singer").toString(), QStringLiteral("<b>Ann</b>"));
        QCOMPARE(status.value("backgroundMusicTrack").toString(), QString());

        // Skips do nothing over the song; Spotify chosen from the phone waits for the break.
        route("bgskip", {});
        QVERIFY(!window.backgroundMusicController->isPlaying());
        QVERIFY(!route("spotifyplaylist", {{"uri", "spotify:playlist:p1"}}).contains("error"));
        QVERIFY(!route("spotify", {{"enabled", true}}).contains("error"));
        QVERIFY(window.spotifyOn && !window.backgroundMusicOn);
        QVERIFY(!route("spotifyplaylist", {{"uri", "spotify:playlist:p2"}}).contains("error"));
        QTest::qWait(300);
        QCOMPARE(playRequests(), 0);
        route("stop", {});
        QTRY_VERIFY_WITH_TIMEOUT(!window.isKaraokePlaying(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(playRequests(), 1, 10000);
        QCOMPARE(lastPlayedContext(), QStringLiteral("spotify:playlist:p2"));
    }

    void kjRemoteOffSignsEveryoneOut()
    {
        QVERIFY(allowTheRemote());
        MainWindow window(inFolder(TestSupport::freshFolder(QStringLiteral("data"))));
        QString failure;
        QVERIFY2(window.requestServer->start(0, &failure), qPrintable(failure));
        QVERIFY(window.enableKjRemoteAction->isChecked());
        trustServerCertificate();
        const QString token = signIn();
        int status = 0;
        send("GET", QStringLiteral("/kj/api/playback"), {}, token, &status);
        QCOMPARE(status, 200);
        window.enableKjRemoteAction->setChecked(false);
        QVERIFY(!KjRemoteAuth::isEnabled());
        {
            ModalScript recorder(ModalScript::LeaveProgress);
            recorder.then(closeBox());
            window.enableKjRemoteAction->setChecked(true);
            QCOMPARE(recorder.titles, QStringList{"KJ Remote Enabled"});
            QVERIFY(recorder.windows.first().text.contains(window.requestServer->kjRemoteUrl()));
        }
        const QJsonObject answer = send("GET", QStringLiteral("/kj/api/playback"), {}, token, &status);
        QVERIFY2(status == 401 || answer.contains("error"), qPrintable(QString::number(status)));
        QVERIFY(!signIn().isEmpty());
    }

    void remotePasswordAndVenueName()
    {
        // The password is set but the remote is left off, so that the steps below change just the
        // password.
        QVERIFY(KjRemoteAuth::setPassword(remotePassword));
        MainWindow window(inFolder(TestSupport::freshFolder(QStringLiteral("data"))));
        {
            ModalScript recorder(ModalScript::LeaveProgress);
            // The first step answers the password prompt, the second closes the warning that
            // follows it. Steps are used up in the order the windows open.
            recorder.then(enterText(QStringLiteral("short"))).then(closeBox());
            window.onSetKjRemotePasswordClicked();
            QTRY_COMPARE(recorder.windows.size(), 2);
            QCOMPARE(recorder.windows.at(1).title, QStringLiteral("Password Too Short"));
            // A refused new password must leave the old one in force.
            QVERIFY(KjRemoteAuth::checkPassword(remotePassword));
        }
        {
            ModalScript recorder(ModalScript::LeaveProgress);
            // A name of nothing but spaces counts as no name, so an empty value is expected.
            recorder.then(enterText(QStringLiteral("   ")));
            window.onSetVenueNameClicked();
            QCOMPARE(QSettings().value(SettingsKeys::requestServerVenueName).toString(), QString());
        }
        {
            ModalScript recorder(ModalScript::LeaveProgress);
            // An empty entry, unlike a short one, is a request to remove the password. The remote
            // is turned off with it, as it may not run without one.
            recorder.then(enterText(QString())).then(closeBox());
            window.onSetKjRemotePasswordClicked();
            QTRY_COMPARE(recorder.windows.size(), 2);
            QCOMPARE(recorder.windows.at(1).text, QStringLiteral("Password removed, and the remote has been turned off."));
            QVERIFY(!KjRemoteAuth::hasPassword());
        }
        // Without a password the remote cannot be switched on.
        ModalScript recorder(ModalScript::LeaveProgress);
        recorder.then(pressButton(QMessageBox::No));
        window.enableKjRemoteAction->setChecked(true);
        QCOMPARE(recorder.titles, QStringList{"Set a Password First"});
        // Answering No must put the menu tick back, or the remote would look switched on.
        QVERIFY(!window.enableKjRemoteAction->isChecked());
    }

    void qrCodeAndServerAddress()
    {
        MainWindow window(inFolder(TestSupport::freshFolder(QStringLiteral("data"))));
        {
            ModalScript recorder(ModalScript::LeaveProgress);
            recorder.then(closeBox()).then(closeBox());
            window.onSaveQrCodeImageClicked();
            window.onShowRequestServerAddressClicked();
            QCOMPARE(recorder.titles, (QStringList{"Save QR Code Image", "Request Server"}));
        }
        QString failure;
        QVERIFY2(window.requestServer->start(0, &failure), qPrintable(failure));
        if (RequestServer::effectiveAddress().isEmpty())
            QSKIP("No network address on this machine");
        window.updateQrOverlayUrl();
        const QString folder = TestSupport::freshFolder(QStringLiteral("qr"));
        QSettings().setValue(SettingsKeys::qrOverlayLastSaveDir, folder);
        const QString target = folder + QStringLiteral("/tunemill-request-qr-code.png");
        // The offered name in the last folder used is taken as it is.
        ModalScript recorder(ModalScript::LeaveProgress);
        recorder.then([](QWidget *dialog) { QMetaObject::invokeMethod(dialog, "accept"); }).then(closeBox());
        window.onSaveQrCodeImageClicked();
        QTRY_COMPARE(recorder.windows.size(), 2);
        QCOMPARE(recorder.windows.at(1).title, QStringLiteral("QR Code Saved"));
        QCOMPARE(recorder.windows.at(1).text, QStringLiteral("Saved to:\n\n%1").arg(target));
        QVERIFY(!QImage(target).isNull());
        QCOMPARE(QSettings().value(SettingsKeys::qrOverlayLastSaveDir).toString(), QFileInfo(target).absolutePath());
        window.qrOverlayAction->setChecked(true);
        QVERIFY(QSettings().value(SettingsKeys::qrOverlayMenuVisible).toBool());
    }

    void chatButtonFollowsUnansweredChat()
    {
        MainWindow window(inFolder(TestSupport::freshFolder(QStringLiteral("data"))));
        Database *db = window.songDatabase();
        const int account = db->createAccount(QStringLiteral("ann@example.com"), QStringLiteral("Ann"), QStringLiteral("123456")).value_or(-1);
        // The last argument tells the two sides apart: false leaves a message waiting for an
        // answer, and true, used below, answers it.
        QVERIFY(db->sendChatMessage(account, QStringLiteral("<b>hi</b>"), false));
        // The message was written straight to the database, so the slot is called by hand to make
        // the window count it.
        window.onChatMessageReceived();
        QCOMPARE(window.incomingChatButton->text(), QStringLiteral("Incoming Chat (1)"));
        QVERIFY(window.incomingChatFlashTimer->isActive());
        // The colour comes and goes with the timer, so it is polled for until the lit phase comes
        // round.
        QTRY_COMPARE_WITH_TIMEOUT(window.incomingChatButton->styleSheet(),
                                  QStringLiteral("background-color: #f5c518; color: black; font-weight: bold;"), 3000);
        QVERIFY(db->sendChatMessage(account, QStringLiteral("hello"), true));
        window.onShowChangedByRemote();
        QCOMPARE(window.incomingChatButton->text(), QStringLiteral("Incoming Chat"));
        QVERIFY(!window.incomingChatFlashTimer->isActive());
        // Stopping the timer is not enough: the button could be caught in its lit phase, so its
        // style must be reset too.
        QCOMPARE(window.incomingChatButton->styleSheet(), QString());
    }

    // A requester who joins the rotation from the panel while the Incoming Requests window is
    // open is matched there at once, so accepting the request adds no second singer.
    void newcomerAddedOnThePanelIsMatchedInTheOpenWindow()
    {
        MainWindow window(inFolder(TestSupport::freshFolder(QStringLiteral("data"))));
        Database *db = window.songDatabase();
        // Zed asks for a song without being in the rotation, which is what makes the window offer
        // to add a new singer.
        QVERIFY(addRequest(db, QStringLiteral("Zed")));
        window.onSongRequestReceived();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mouseClick(window.incomingRequestsButton, Qt::LeftButton);
        QWidget *incoming = window.incomingRequestsWindow;
        QVERIFY(incoming && QTest::qWaitForWindowExposed(incoming));
        auto *requests = incoming->findChild<QListWidget *>(QStringLiteral("requestList"));
        auto *singer = incoming->findChild<QComboBox *>(QStringLiteral("requestSingerCombo"));
        QVERIFY(requests && singer);
        // Selecting the request fills the singer box with a suggestion for that requester.
        TestSupport::clickRow(requests, 0);
        QCOMPARE(singer->currentText(), QStringLiteral("+ Add \"Zed\" as a New Singer"));

        ModalScript script;
        // Set up before the click, because "Add Singer..." asks for the name in a modal prompt.
        script.then(enterText(QStringLiteral("Zed")));
        QVERIFY(TestSupport::clickButton(window.rotationPanel, QStringLiteral("Add Singer...")));
        QVERIFY(script.done());
        // The request was not selected again, so the open window must have noticed the new singer
        // and changed its suggestion by itself.
        QCOMPARE(singer->currentText(), QStringLiteral("Zed"));
        QVERIFY(TestSupport::clickButton(incoming, QStringLiteral("Add to Queue")));
        const QList<RotationEntry> rotation = db->activeRotation();
        // One singer with one queued song: accepting used the Zed added on the panel. A second Zed
        // would make the rotation 2.
        QCOMPARE(rotation.size(), 1);
        QCOMPARE(db->singerQueue(rotation.first().singerId).size(), 1);
    }

    // While the download panel waits, its busy dialog blocks the Incoming Requests window and the
    // main window and stays over both: each window is kept above the one it belongs to.
    void incomingWindowAndItsBusyDialogStayOverTheMainWindow()
    {
        MainWindow window(inFolder(TestSupport::freshFolder(QStringLiteral("data"))));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mouseClick(window.incomingRequestsButton, Qt::LeftButton);
        QWidget *incoming = window.incomingRequestsWindow;
        QVERIFY(incoming && QTest::qWaitForWindowExposed(incoming));
        BusyStep busy(incoming->findChild<YtdlpPanel *>(), QStringLiteral("Looking up video info..."));
        QVERIFY(QTest::qWaitForWindowExposed(busy.dialog()));
        QCOMPARE(busy.dialog()->windowTitle(), QStringLiteral("Incoming Requests"));
        QVERIFY(keptAbove(busy.dialog()->windowHandle(), incoming->windowHandle()));
        QVERIFY(keptAbove(incoming->windowHandle(), window.windowHandle()));
    }

    void closingTheIncomingWindowFlashesAgain_data()
    {
        QTest::addColumn<bool>("fromTitleBar");
        QTest::newRow("close command") << false;
        QTest::newRow("window system") << true;
    }

    // Requests and chats still wait when the host closes the Incoming Requests window: both
    // buttons take up their flashing again.
    void closingTheIncomingWindowFlashesAgain()
    {
        QFETCH(bool, fromTitleBar);
        MainWindow window(inFolder(TestSupport::freshFolder(QStringLiteral("data"))));
        Database *db = window.songDatabase();
        QVERIFY(addRequest(db, QStringLiteral("Ann")));
        const int account = db->createAccount(QStringLiteral("ann@example.com"), QStringLiteral("Ann"),
                                              QStringLiteral("123456")).value_or(-1);
        QVERIFY(db->sendChatMessage(account, QStringLiteral("hi"), false));
        // Both slots are called by hand, as the request and the chat were put straight into the
        // database.
        window.onSongRequestReceived();
        window.onChatMessageReceived();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(window.incomingRequestsFlashTimer->isActive() && window.incomingChatFlashTimer->isActive());

        QTest::mouseClick(window.incomingChatButton, Qt::LeftButton);
        QWidget *incoming = window.incomingRequestsWindow;
        QVERIFY(incoming && QTest::qWaitForWindowExposed(incoming));
        // Opening the window through the chat button must quiet both buttons, since it shows
        // requests and chats alike.
        QVERIFY(!window.incomingRequestsFlashTimer->isActive() && !window.incomingChatFlashTimer->isActive());

        // The two rows close by different routes: through the native window, as a title bar does,
        // or directly on the widget. The flashing must resume either way.
        if (fromTitleBar)
            incoming->windowHandle()->close();
        else
            incoming->close();
        QVERIFY(!incoming->isVisible());
        // The timers must be running as soon as the window is closed, while the colour may take a
        // moment to appear and is polled for.
        QVERIFY(window.incomingRequestsFlashTimer->isActive());
        QVERIFY(window.incomingChatFlashTimer->isActive());
        const QString flash = QStringLiteral("background-color: #f5c518; color: black; font-weight: bold;");
        QTRY_COMPARE_WITH_TIMEOUT(window.incomingRequestsButton->styleSheet(), flash, 3000);
        QTRY_COMPARE_WITH_TIMEOUT(window.incomingChatButton->styleSheet(), flash, 3000);
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so its generated moc
// code has to be included below it.
TUNEMILL_TEST_MAIN(TestMainWindowMusic)
#include "tst_mainwindowremote.moc"
