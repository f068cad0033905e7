// A small program for the browser tests and the benchmarks: the real RequestServer over a song
// library that this program fills from a fixture file, on a free loopback-reachable port.
//
//   tunemill_test_server --db PATH [--fixture FILE] [--port N] [--no-tls] [--record-playback]
//
// It prints one JSON line {"port": N, "httpsPort": M} on standard output once it listens (M is 0
// while the KJ remote is served on the plain port), then reads one JSON command a line from
// standard input and answers each with one JSON line:
//   {"sql": "...", "params": [...]}   runs a statement on a connection of its own; answers
//                                     {"ok": true, "rows": [[...], ...]} or {"ok": false, "error": "..."}
//   {"accepting": false}              sets the server's accepting-requests flag
//   {"stats": true}                   {"maxLatenessMs": N, "ticks": N}: the worst lateness of a
//                                     20 ms timer since the last stats command (or the start),
//                                     i.e. the longest the event loop was blocked
//   {"kjRemoteEnabled": false}        switches the KJ remote on or off as the booth does
//   {"playbackCalls": true}           {"calls": [...]}: what the recording playback callbacks
//                                     were asked so far (with --record-playback)
//   {"playbackStatus": {...}}         what the status callback reports from now on, in the keys
//                                     of GET /kj/api/playback (missing keys take the defaults)
//   {"quit": true}                    stops the server and exits
// End of input also exits.
//
// Fixture file (every key optional):
//   {"settings": {"kjRemote/enabled": true, ...},
//    "kjRemotePassword": "...",                 stored with KjRemoteAuth::setPassword
//    "accepting": true,
//    "songs": [{"artist": "...", "title": "...", "category": "karaoke", "isBad": false}, ...],
//    "generatedSongs": 100000,                  after the listed ones: "Artist N" / "Title N"
//    "accounts": [{"email": "...", "displayName": "...", "pin": "123456", "muted": false}],
//    "rotation": [{"name": "...", "queue": [songId, ...]}],
//    "requests": [{"singerName": "...", "songId": 1, "keyChange": 0}],
//    "chat": [{"email": "...", "fromKj": true, "text": "..."}]}
// Songs get the ids 1, 2, ... in fixture order when the library file is new.
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSslSocket>
#include <QTimer>

#include <spdlog/sinks/stdout_color_sinks.h>

#include "HttpClient.h"
#include "core/Logging.h"
#include "core/SettingsKeys.h"
#include "db/Database.h"
#include "requests/KjRemoteAuth.h"
#include "platform/OpenFileLimit.h"
#include "requests/RequestServer.h"

#include "PlaybackRecorder.h"

namespace {

const QString fixtureConnection = QStringLiteral("test_server_fixture");

void writeLine(const QJsonObject &object)
{
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

[[noreturn]] void fail(const QString &text)
{
    std::fprintf(stderr, "tunemill_test_server: %s\n", qPrintable(text));
    std::exit(2);
}

QSqlDatabase fixtureDb()
{
    return QSqlDatabase::database(fixtureConnection);
}

bool execOrFail(QSqlQuery &query, const char *what)
{
    if (!query.exec())
        fail(QStringLiteral("%1: %2").arg(QLatin1String(what), query.lastError().text()));
    return true;
}

void fillSongs(const QJsonObject &fixture)
{
    QSqlDatabase db = fixtureDb();
    db.transaction();
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral(
        "INSERT INTO songs (title, artist, media_type, category, file_path, is_bad) "
        "VALUES (:title, :artist, 'video', :category, :path, :bad)"));
    int n = 0;
    auto add = [&](const QString &artist, const QString &title, const QString &category, bool bad) {
        ++n;
        insert.bindValue(QStringLiteral(":title"), title);
        insert.bindValue(QStringLiteral(":artist"), artist);
        insert.bindValue(QStringLiteral(":category"), category);
        insert.bindValue(QStringLiteral(":path"), QStringLiteral("/karaoke/song-%1.mp4").arg(n));
        insert.bindValue(QStringLiteral(":bad"), bad ? 1 : 0);
        execOrFail(insert, "adding a song");
    };
    for (const QJsonValue &v : fixture.value(QStringLiteral("songs")).toArray()) {
        const QJsonObject s = v.toObject();
        add(s.value(QStringLiteral("artist")).toString(), s.value(QStringLiteral("title")).toString(),
            s.value(QStringLiteral("category")).toString(QStringLiteral("karaoke")),
            s.value(QStringLiteral("isBad")).toBool());
    }
    // Generated songs: a few common words so that searches with many and with no hits exist.
    static const char *words[] = {"Love", "Night", "Heart", "Road", "River", "Fire", "Rain", "Dream"};
    const int generated = fixture.value(QStringLiteral("generatedSongs")).toInt(0);
    for (int i = 1; i <= generated; ++i) {
        add(QStringLiteral("Artist %1").arg(i),
            QStringLiteral("%1 Song %2").arg(QLatin1String(words[i % 8])).arg(i), QStringLiteral("karaoke"), false);
    }
    if (!db.commit())
        fail(QStringLiteral("saving the songs: %1").arg(db.lastError().text()));
}

int accountIdByEmail(const QString &email)
{
    QSqlQuery q(fixtureDb());
    q.prepare(QStringLiteral("SELECT id FROM singer_accounts WHERE email = :email"));
    q.bindValue(QStringLiteral(":email"), email);
    execOrFail(q, "finding an account");
    return q.next() ? q.value(0).toInt() : -1;
}

void fillShow(Database &database, const QJsonObject &fixture)
{
    for (const QJsonValue &v : fixture.value(QStringLiteral("accounts")).toArray()) {
        const QJsonObject a = v.toObject();
        const auto id = database.createAccount(a.value(QStringLiteral("email")).toString(),
                                               a.value(QStringLiteral("displayName")).toString(),
                                               a.value(QStringLiteral("pin")).toString());
        if (!id)
            fail(QStringLiteral("could not create the account %1").arg(a.value(QStringLiteral("email")).toString()));
        if (a.value(QStringLiteral("muted")).toBool())
            database.setAccountMuted(*id, true);
    }
    QSqlDatabase db = fixtureDb();
    int position = 0;
    for (const QJsonValue &v : fixture.value(QStringLiteral("rotation")).toArray()) {
        const QJsonObject r = v.toObject();
        QSqlQuery singer(db);
        singer.prepare(QStringLiteral("INSERT INTO singers (name) VALUES (:name)"));
        singer.bindValue(QStringLiteral(":name"), r.value(QStringLiteral("name")).toString());
        execOrFail(singer, "adding a singer");
        const int singerId = singer.lastInsertId().toInt();
        QSqlQuery rot(db);
        rot.prepare(QStringLiteral("INSERT INTO rotation (singer_id, position) VALUES (:singer, :position)"));
        rot.bindValue(QStringLiteral(":singer"), singerId);
        rot.bindValue(QStringLiteral(":position"), position++);
        execOrFail(rot, "adding a rotation place");
        int queuePosition = 0;
        for (const QJsonValue &songId : r.value(QStringLiteral("queue")).toArray()) {
            QSqlQuery queue(db);
            queue.prepare(QStringLiteral(
                "INSERT INTO singer_queue (singer_id, song_id, position) VALUES (:singer, :song, :position)"));
            queue.bindValue(QStringLiteral(":singer"), singerId);
            queue.bindValue(QStringLiteral(":song"), songId.toInt());
            queue.bindValue(QStringLiteral(":position"), queuePosition++);
            execOrFail(queue, "queueing a song");
        }
    }
    for (const QJsonValue &v : fixture.value(QStringLiteral("requests")).toArray()) {
        const QJsonObject r = v.toObject();
        if (!database.addRequest(r.value(QStringLiteral("singerName")).toString(),
                                 r.value(QStringLiteral("songId")).toInt(),
                                 r.value(QStringLiteral("keyChange")).toInt()))
            fail(QStringLiteral("could not add a request"));
    }
    for (const QJsonValue &v : fixture.value(QStringLiteral("chat")).toArray()) {
        const QJsonObject c = v.toObject();
        const int accountId = accountIdByEmail(c.value(QStringLiteral("email")).toString());
        if (!database.sendChatMessage(accountId, c.value(QStringLiteral("text")).toString(),
                                      c.value(QStringLiteral("fromKj")).toBool()))
            fail(QStringLiteral("could not add a chat message"));
    }
}

void applySettings(const QJsonObject &fixture)
{
    QSettings settings;
    const QJsonObject values = fixture.value(QStringLiteral("settings")).toObject();
    for (auto it = values.begin(); it != values.end(); ++it)
        settings.setValue(it.key(), it.value().toVariant());
    settings.sync();
    const QString password = fixture.value(QStringLiteral("kjRemotePassword")).toString();
    if (!password.isEmpty() && !KjRemoteAuth::setPassword(password))
        fail(QStringLiteral("the KJ remote password was refused"));
}

QJsonObject runSql(const QJsonObject &command)
{
    QSqlQuery q(fixtureDb());
    if (!q.prepare(command.value(QStringLiteral("sql")).toString()))
        return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), q.lastError().text()}};
    const QJsonArray params = command.value(QStringLiteral("params")).toArray();
    for (int i = 0; i < params.size(); ++i)
        q.bindValue(i, params.at(i).toVariant());
    if (!q.exec())
        return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), q.lastError().text()}};
    QJsonArray rows;
    while (q.next()) {
        QJsonArray row;
        for (int c = 0; c < q.record().count(); ++c)
            row.append(QJsonValue::fromVariant(q.value(c)));
        rows.append(row);
    }
    return {{QStringLiteral("ok"), true}, {QStringLiteral("rows"), rows}};
}

QList<QPair<QString, QString>> choicesFromJson(const QJsonValue &value)
{
    QList<QPair<QString, QString>> choices;
    for (const QJsonValue &v : value.toArray())
        choices.append({v[QStringLiteral("id")].toString(), v[QStringLiteral("name")].toString()});
    return choices;
}

RemotePlaybackStatus statusFromJson(const QJsonObject &o)
{
    RemotePlaybackStatus s;
    s.available = o.value(QStringLiteral("available")).toBool();
    s.playing = o.value(QStringLiteral("playing")).toBool();
    s.paused = o.value(QStringLiteral("paused")).toBool();
    s.artist = o.value(QStringLiteral("artist")).toString();
    s.title = o.value(QStringLiteral("title")).toString();
    s.singer = o.value(QStringLiteral("singer")).toString();
    s.volume = o.value(QStringLiteral("volume")).toInt();
    s.backgroundMusicVolume = o.value(QStringLiteral("backgroundMusicVolume")).toInt();
    s.spotifyVolume = o.value(QStringLiteral("spotifyVolume")).toInt();
    s.spotifySignedIn = o.value(QStringLiteral("spotifyAvailable")).toBool();
    s.backgroundMusicOn = o.value(QStringLiteral("backgroundMusicPlaying")).toBool();
    s.spotifyOn = o.value(QStringLiteral("spotifyPlaying")).toBool();
    s.backgroundMusicAvailable = o.value(QStringLiteral("backgroundMusicAvailable")).toBool();
    s.backgroundMusicTrack = o.value(QStringLiteral("backgroundMusicTrack")).toString();
    s.spotifyPlaylists = choicesFromJson(o.value(QStringLiteral("spotifyPlaylists")));
    s.currentSpotifyPlaylist = o.value(QStringLiteral("currentSpotifyPlaylist")).toString();
    s.spotifyDevices = choicesFromJson(o.value(QStringLiteral("spotifyDevices")));
    s.currentSpotifyDevice = o.value(QStringLiteral("currentSpotifyDevice")).toString();
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    // As the program itself does at its start.
    OpenFileLimit::raiseToHardLimit();
    QCoreApplication app(argc, argv);
    app.setOrganizationName(QStringLiteral("Tunemill"));
    app.setApplicationName(QStringLiteral("Tunemill"));
    // Standard output carries the command replies only; the log goes to standard error.
    spdlog::set_default_logger(std::make_shared<spdlog::logger>(
        Logging::loggerName, std::make_shared<spdlog::sinks::stderr_color_sink_mt>()));
    Logging::ensureDefaultLogger();

    QCommandLineParser parser;
    parser.addOption({QStringLiteral("db"), QStringLiteral("Song library file."), QStringLiteral("path")});
    parser.addOption({QStringLiteral("fixture"), QStringLiteral("Fixture file (JSON)."), QStringLiteral("path")});
    parser.addOption({QStringLiteral("port"), QStringLiteral("Port, 0 for a free one."), QStringLiteral("n"), QStringLiteral("0")});
    parser.addOption({QStringLiteral("no-tls"), QStringLiteral("Serve the KJ remote on the plain listener.")});
    parser.addOption({QStringLiteral("record-playback"), QStringLiteral("Install playback callbacks that record their calls.")});
    parser.process(app);
    if (!parser.isSet(QStringLiteral("db")))
        fail(QStringLiteral("--db is required"));
    const QString dbPath = parser.value(QStringLiteral("db"));

    QJsonObject fixture;
    if (parser.isSet(QStringLiteral("fixture"))) {
        QFile file(parser.value(QStringLiteral("fixture")));
        if (!file.open(QIODevice::ReadOnly))
            fail(QStringLiteral("cannot read the fixture %1").arg(file.fileName()));
        fixture = QJsonDocument::fromJson(file.readAll()).object();
    }
    if (parser.isSet(QStringLiteral("no-tls")))
        QSslSocket::setActiveBackend(QStringLiteral("cert-only"));

    const bool freshLibrary = !QFile::exists(dbPath);
    Database database;
    if (!database.open(dbPath))
        fail(QStringLiteral("cannot open the library %1").arg(dbPath));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), fixtureConnection);
        db.setDatabaseName(dbPath);
        if (!db.open())
            fail(QStringLiteral("cannot open a fixture connection: %1").arg(db.lastError().text()));
        QSqlQuery(db).exec(QStringLiteral("PRAGMA foreign_keys = ON"));
        QSqlQuery(db).exec(QStringLiteral("PRAGMA busy_timeout = 5000"));
    }
    applySettings(fixture);
    if (freshLibrary) {
        fillSongs(fixture);
        fillShow(database, fixture);
    }

    RequestServer server(&database);
    server.setAcceptingRequests(fixture.value(QStringLiteral("accepting")).toBool(true));
    TestSupport::PlaybackRecorder playback;
    if (parser.isSet(QStringLiteral("record-playback")))
        server.setRemotePlaybackControls(playback.controls());
    const auto port = quint16(parser.value(QStringLiteral("port")).toUInt());
    // The secure port is a setting the server can't choose itself: unless the fixture names one,
    // a free port is picked, and picked again should something else take it first.
    const bool pickSecurePort = !parser.isSet(QStringLiteral("no-tls"))
        && !fixture.value(QStringLiteral("settings")).toObject().contains(SettingsKeys::kjRemoteHttpsPort);
    QString error;
    for (int attempt = 1;; ++attempt) {
        if (pickSecurePort)
            QSettings().setValue(SettingsKeys::kjRemoteHttpsPort, TestSupport::freePort());
        if (!server.start(port, &error))
            fail(QStringLiteral("the server did not start: %1").arg(error));
        if (!pickSecurePort || server.isKjRemoteSecure() || attempt == 5)
            break;
        server.stop();
    }
    const int securePort = server.isKjRemoteSecure() ? QSettings().value(SettingsKeys::kjRemoteHttpsPort).toInt() : 0;

    // The event loop's health: a 20 ms timer that notes how late it fires.
    constexpr qint64 tickMs = 20;
    qint64 maxLatenessMs = 0;
    qint64 ticks = 0;
    QElapsedTimer sinceTick;
    sinceTick.start();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(int(tickMs));
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        maxLatenessMs = std::max(maxLatenessMs, sinceTick.restart() - tickMs);
        ++ticks;
    });
    ticker.start();

    auto handle = [&](const QJsonObject &command) {
        if (command.contains(QStringLiteral("sql"))) {
            writeLine(runSql(command));
        } else if (command.contains(QStringLiteral("accepting"))) {
            server.setAcceptingRequests(command.value(QStringLiteral("accepting")).toBool());
            writeLine({{QStringLiteral("ok"), true}});
        } else if (command.contains(QStringLiteral("stats"))) {
            writeLine({{QStringLiteral("maxLatenessMs"), double(maxLatenessMs)}, {QStringLiteral("ticks"), double(ticks)}});
            maxLatenessMs = 0;
            ticks = 0;
        } else if (command.contains(QStringLiteral("kjRemoteEnabled"))) {
            const bool done = KjRemoteAuth::setEnabled(command.value(QStringLiteral("kjRemoteEnabled")).toBool());
            writeLine({{QStringLiteral("ok"), done}});
        } else if (command.contains(QStringLiteral("playbackCalls"))) {
            writeLine({{QStringLiteral("calls"), QJsonArray::fromStringList(playback.calls)}});
        } else if (command.contains(QStringLiteral("playbackStatus"))) {
            playback.status = statusFromJson(command.value(QStringLiteral("playbackStatus")).toObject());
            writeLine({{QStringLiteral("ok"), true}});
        } else if (command.value(QStringLiteral("quit")).toBool()) {
            server.stop();
            writeLine({{QStringLiteral("ok"), true}});
            QCoreApplication::quit();
        } else {
            writeLine({{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("unknown command")}});
        }
    };

    // Commands are read on a thread of their own and run on the GUI thread, where the server lives.
    std::thread reader([&app, &handle] {
        std::string line;
        while (std::getline(std::cin, line)) {
            const QJsonObject command = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
            QMetaObject::invokeMethod(&app, [&handle, command] { handle(command); }, Qt::QueuedConnection);
            if (command.value(QStringLiteral("quit")).toBool())
                return;
        }
        QMetaObject::invokeMethod(&app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    reader.detach();

    writeLine({{QStringLiteral("port"), int(server.port())}, {QStringLiteral("httpsPort"), securePort}});
    return app.exec();
}
