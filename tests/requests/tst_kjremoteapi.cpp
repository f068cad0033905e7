#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QUrlQuery>
#include <QUuid>

#include <memory>

#include "core/SettingsKeys.h"
#include "db/Database.h"
#include "requests/KjRemoteAuth.h"
#include "requests/RequestServer.h"
#include "requests/SelfSignedCert.h"
#include "support/LogCapture.h"
#include "support/SqlFixture.h"
#include "support/TestMain.h"

#include "HttpClient.h"
#include "PlaybackRecorder.h"
#include "RouteTable.h"

using TestSupport::LogCapture;
using TestSupport::PlaybackRecorder;
using TestSupport::SqlFixture;

namespace {

// Stored in initTestCase and sent again by signIn(), so both have to use this one constant.
const QString remotePassword = QStringLiteral("stage-door-42");

// A copy of what the tests need from an answer, so the network reply can be released. The status
// stays 0 when no HTTP answer arrived at all.
struct Reply {
    int status = 0;
    QByteArray contentType;
    QByteArray body;
    // A body that is empty or is not a JSON object gives an empty object, which then fails the
    // comparison instead of crashing the test.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// Tests compare the answer with this whole object, so an extra member next to the error text would
// fail them too.
QJsonObject error(const QString &text)
{
    return QJsonObject{{QStringLiteral("error"), text}};
}

// Besides being the expected answer, it serves as a switch: several tests derive the expected
// signal count or queue length from whether the reply equals this.
QJsonObject ok()
{
    return QJsonObject{{QStringLiteral("ok"), true}};
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

// The KJ remote's routes over HTTPS on loopback, with the server's own certificate trusted, against
// a real library file; playback goes to callbacks that record what they are asked.
class TestKjRemoteApi : public QObject {
    Q_OBJECT

private:
    // Server and SQL connection both depend on the database or its file and are declared after it,
    // so they are destroyed before it.
    std::unique_ptr<Database> database;
    std::unique_ptr<SqlFixture> sql;
    std::unique_ptr<RequestServer> server;
    QNetworkAccessManager network;
    // Filled once with trust in the server's own certificate and then applied to each request that
    // send() makes.
    QSslConfiguration tls;
    quint16 httpsPort = 0;
    // The time the server sees once a test has installed it as the clock; moving it forward
    // replaces real waiting.
    QDateTime fakeNow;
    // Not reset between tests. It only has to give each song added through addSong() a file path
    // of its own.
    int songFiles = 0;

    // The one place that talks to the server; post() and get() are built on it. A null token
    // leaves the header out altogether, while an empty but non-null one would still send it.
    Reply send(const QByteArray &method, const QString &pathAndQuery, const QByteArray &body, const QString &token)
    {
        // The path is filled in last, so percent escapes in it, such as the %2B of an encoded
        // plus, are not mistaken for place markers.
        QNetworkRequest request(QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(httpsPort).arg(pathAndQuery)));
        request.setSslConfiguration(tls);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        if (!token.isNull())
            request.setRawHeader("X-KJ-Token", token.toUtf8());
        // Takes the method by name, so one helper serves the GET and POST routes and the loop over
        // the route table.
        QNetworkReply *reply = network.sendCustomRequest(request, method, body);
        QSignalSpy done(reply, &QNetworkReply::finished);
        // The request only advances while the event loop runs, which wait() does for up to ten
        // seconds. The check avoids waiting for a signal that has already been sent.
        if (!reply->isFinished())
            done.wait(10000);
        Reply result;
        // Codes from ContentAccessDenied upward come from HTTP statuses such as 401 and 404, which
        // many tests expect. Lower ones mean that the connection, TLS or a proxy failed, and they
        // are worth a line in the output.
        if (reply->error() != QNetworkReply::NoError && reply->error() < QNetworkReply::ContentAccessDenied)
            qWarning() << "transport error" << reply->errorString();
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.contentType = reply->rawHeader("Content-Type");
        result.body = reply->readAll();
        reply->deleteLater();
        return result;
    }

    Reply post(const QString &path, const QJsonObject &body, const QString &token)
    {
        return send("POST", path, compact(body), token);
    }

    Reply get(const QString &pathAndQuery, const QString &token) { return send("GET", pathAndQuery, {}, token); }

    // Each call is a real login. A refused one gives an empty string, which the server then does
    // not accept as a token.
    QString signIn()
    {
        const QJsonObject answer = post(QStringLiteral("/kj/api/login"),
                                        QJsonObject{{QStringLiteral("password"), remotePassword}}, QString()).json();
        return answer.value(QStringLiteral("token")).toString();
    }

    // Writes the row directly, so the test controls the category and needs no real media file.
    // Single quotes are doubled for SQL, which turns "Don't" into "Don''t".
    int addSong(const QString &artist, const QString &title, const QString &category = QStringLiteral("karaoke"))
    {
        // All four values go in with one arg() call, which replaces them in a single pass. A
        // percent sign inside a title, as in "50% & More", is therefore never read as a marker.
        sql->exec(QStringLiteral("INSERT INTO songs (title, artist, media_type, category, file_path) "
                                 "VALUES ('%1', '%2', 'video', '%3', '/k/%4.mp4')")
                      .arg(QString(title).replace('\'', "''"), QString(artist).replace('\'', "''"), category,
                           QString::number(++songFiles)));
        // The highest id is the row just written, since ids grow and nothing else adds songs in
        // between.
        return sql->scalar(QStringLiteral("SELECT MAX(id) FROM songs")).toInt();
    }

    // Returns the id of the rotation entry, which is what the routes expect as rotationId. It is
    // not the singer's id; singerOf() translates between the two.
    int addToRotation(const QString &name)
    {
        return database->addSingerToRotation(name, false, QString()).value_or(-1);
    }

    // Goes to the table directly and not to the active rotation, so it can also be asked about a
    // singer who has left.
    int singerOf(int rotationId)
    {
        return sql->scalar(QStringLiteral("SELECT singer_id FROM rotation WHERE id = %1").arg(rotationId)).toInt();
    }

    // Names in rotation order, so one list comparison checks both who is in and where they stand.
    QStringList rotationNames()
    {
        QStringList names;
        for (const RotationEntry &entry : database->activeRotation())
            names.append(entry.singerName);
        return names;
    }

    // Leaves the account with one unanswered message, since the false marks it as coming from the
    // singer and not from the KJ.
    int accountWithMessage(const QString &name, const QString &text)
    {
        const int id = database->createAccount(name.toLower().remove(' ') + QStringLiteral("@example.com"), name,
                                               QStringLiteral("123456"))
                           .value_or(-1);
        database->sendChatMessage(id, text, false);
        return id;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Loopback only, whatever proxy the environment names.
        network.setProxy(QNetworkProxy::NoProxy);
        QVERIFY(KjRemoteAuth::setPassword(remotePassword));
        QVERIFY(KjRemoteAuth::setEnabled(true));
        httpsPort = TestSupport::freePort();
        QSettings().setValue(SettingsKeys::kjRemoteHttpsPort, httpsPort);

        QString failure;
        QVERIFY2(TestSupport::trustRemoteCertificate(tls, &failure), qPrintable(failure));
    }

    void init()
    {
        QVERIFY(KjRemoteAuth::setEnabled(true));
        const QString path = TestSupport::freshFolder(QStringLiteral("db")) + QStringLiteral("/tunemill.db");
        database = std::make_unique<Database>();
        QVERIFY(database->open(path));
        sql = std::make_unique<SqlFixture>(path);
        server = std::make_unique<RequestServer>(database.get());
        fakeNow = QDateTime::currentDateTime();
        QString failure;
        QVERIFY2(server->start(0, &failure), qPrintable(failure));
        QVERIFY(server->isKjRemoteSecure());
        network.clearConnectionCache();
    }

    void cleanup()
    {
        // The server goes first because it holds a pointer to the database; the second connection
        // is closed before the database itself.
        server.reset();
        sql.reset();
        database.reset();
    }

    // No token is sent: the page has to load before anybody can sign in.
    void pageIsServedFromTheResources()
    {
        const Reply page = get(QStringLiteral("/kj"), QString());
        QCOMPARE(page.status, 200);
        QCOMPARE(page.contentType, QByteArray("text/html; charset=utf-8"));
        QVERIFY(page.body.contains("<title>Tunemill Remote</title>"));
    }

    void loginLocksOutAfterFiveWrongPasswords()
    {
        // The lambda reads the member on each call, so assigning fakeNow later is enough to move
        // the server's time.
        server->setClock([this] { return fakeNow; });
        LogCapture log;
        QSignalSpy signedIn(server.get(), &RequestServer::kjRemoteSignedIn);
        const QJsonObject wrong{{QStringLiteral("password"), QStringLiteral("guess")}};
        // Four failures answer alike and only the log counts them. The fifth, below, still gets
        // the same answer; the lockout becomes visible to the client with the sixth request.
        for (int attempt = 1; attempt <= 4; ++attempt) {
            QCOMPARE(post(QStringLiteral("/kj/api/login"), wrong, QString()).json(), error("Wrong password."));
            QVERIFY(log.contains(spdlog::level::warn,
                                 QStringLiteral("[RequestServer] Failed KJ remote login from 127.0.0.1 (%1 of 5)").arg(attempt)));
        }
        QCOMPARE(post(QStringLiteral("/kj/api/login"), wrong, QString()).json(), error("Wrong password."));
        QVERIFY(log.contains(spdlog::level::warn,
                             QStringLiteral("[RequestServer] KJ remote locked out for 127.0.0.1 after 5 failed logins")));

        // Locked: even the right password is not looked at, and the wait counts down.
        const QJsonObject right{{QStringLiteral("password"), remotePassword}};
        QCOMPARE(post(QStringLiteral("/kj/api/login"), right, QString()).json(),
                 error("Too many wrong passwords. Try again in 300 second(s)."));
        // The wait is reckoned from the moment of the lockout: 300 seconds less the 100 that have
        // passed leaves 200, and the attempts made meanwhile do not extend it.
        fakeNow = fakeNow.addSecs(100);
        QCOMPARE(post(QStringLiteral("/kj/api/login"), right, QString()).json(),
                 error("Too many wrong passwords. Try again in 200 second(s)."));
        QVERIFY(log.contains(spdlog::level::warn,
                             QStringLiteral("[RequestServer] KJ remote login attempt from 127.0.0.1 while it's locked out")));
        // Two right passwords were sent during the lockout, so a signal here would mean that one
        // of them got through.
        QCOMPARE(signedIn.count(), 0);

        // Together with the 100 seconds before, exactly 300 have passed, which is the first moment
        // at which a login may succeed again.
        fakeNow = fakeNow.addSecs(200);
        const QString token = post(QStringLiteral("/kj/api/login"), right, QString()).json().value("token").toString();
        // 36 characters is a UUID without braces: 32 hex digits and four hyphens.
        QCOMPARE(token.size(), 36);
        QVERIFY(QUuid::fromString(token).isNull() == false);
        QCOMPARE(signedIn.count(), 1);
        QVERIFY(log.contains(spdlog::level::info, QStringLiteral("[RequestServer] KJ remote signed in")));
        QCOMPARE(get(QStringLiteral("/kj/api/overview"), token).status, 200);

        // A good login cleared the record: the next wrong password starts over.
        log.clear();
        QCOMPARE(post(QStringLiteral("/kj/api/login"), wrong, QString()).json(), error("Wrong password."));
        // Works only because the log was just cleared, since the first loop had already written a
        // line with "(1 of 5)".
        QVERIFY(log.contains(QStringLiteral("(1 of 5)")));
    }

    void logoutAlwaysAnswersAnEmptyObject_data()
    {
        QTest::addColumn<QString>("sent");
        // "live" is a marker that the test replaces with a real token, as none exists yet when the
        // rows are built. The null string in the last row sends no header at all.
        QTest::newRow("live token") << QStringLiteral("live");
        QTest::newRow("unknown token") << QStringLiteral("00000000-0000-0000-0000-000000000000");
        QTest::newRow("no token") << QString();
    }
    void logoutAlwaysAnswersAnEmptyObject()
    {
        QFETCH(QString, sent);
        const QString token = signIn();
        const Reply reply = post(QStringLiteral("/kj/api/logout"), {}, sent == QLatin1String("live") ? token : sent);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.contentType, QByteArray("application/json"));
        QCOMPARE(reply.body, QByteArray("{}"));
        // Checks the effect and not just the answer: the session ends only if its own token was
        // sent. In the other two rows the real token must still work.
        QCOMPARE(get(QStringLiteral("/kj/api/overview"), token).status, sent == QLatin1String("live") ? 401 : 200);
    }

    void disabledRemoteRefusesLiveTokens()
    {
        const QString token = signIn();
        QVERIFY(!token.isEmpty());
        QVERIFY(KjRemoteAuth::setEnabled(false));
        // Walks the shared route table, so a token route added there is covered without a change
        // here.
        for (const TestSupport::RouteEntry &route : TestSupport::allRoutes()) {
            if (route.access != TestSupport::RouteAccess::KjToken)
                continue;
            const Reply reply = send(route.method, QString::fromLatin1(route.path), "{}", token);
            // The path is the failure message, since the loop would otherwise not tell which route
            // answered wrongly.
            QVERIFY2(reply.status == 401 && reply.body.isEmpty(), route.path);
        }
        const Reply login = post(QStringLiteral("/kj/api/login"),
                                 QJsonObject{{QStringLiteral("password"), remotePassword}}, QString());
        // Login and page answer 404, as if the remote did not exist, whereas the token routes
        // above answer 401.
        QCOMPARE(login.status, 404);
        QVERIFY(login.body.isEmpty());
        QCOMPARE(get(QStringLiteral("/kj"), QString()).status, 404);

        // The token was refused, not forgotten.
        QVERIFY(KjRemoteAuth::setEnabled(true));
        QCOMPARE(get(QStringLiteral("/kj/api/overview"), token).status, 200);
    }

    // Builds a show with one of each thing the overview reports and compares the complete answer,
    // so a missing or additional member fails as well.
    void overviewShowsTheShow()
    {
        const int song1 = addSong(QStringLiteral("Queen"), QStringLiteral("Bohemian Rhapsody"));
        const int song2 = addSong(QStringLiteral("ABBA"), QStringLiteral("Waterloo"));
        const int song3 = addSong(QStringLiteral("Blondie"), QStringLiteral("Call Me"));
        const int ana = addToRotation(QStringLiteral("Ana"));
        const int ben = addToRotation(QStringLiteral("Ben <b>"));
        const int anaSinger = singerOf(ana);
        const auto played = database->addToSingerQueue(anaSinger, song3);
        // Ana gets three songs but one is already sung, which is why the expected answer has
        // "waiting" at 2 and leaves "Call Me" out of her queue.
        QVERIFY(played && database->markQueueEntryPlayed(*played));
        QVERIFY(database->addToSingerQueue(anaSinger, song1));
        QVERIFY(database->addToSingerQueue(anaSinger, song2));
        // The key change of 2 is given on purpose although the expected request below has no
        // member for it.
        const int request = database->addRequest(QStringLiteral("Cleo"), song2, 2).value_or(-1);
        // The one unanswered conversation behind "unansweredChats": 1.
        accountWithMessage(QStringLiteral("Dee"), QStringLiteral("hello?"));
        server->setAcceptingRequests(false);

        const QString token = signIn();
        const QJsonObject expectedAna{
            {"rotationId", ana}, {"position", 1}, {"name", "Ana"}, {"upNext", true}, {"waiting", 2},
            {"queue", QJsonArray{QJsonObject{{"artist", "Queen"}, {"title", "Bohemian Rhapsody"}},
                                 QJsonObject{{"artist", "ABBA"}, {"title", "Waterloo"}}}}};
        const QJsonObject expectedBen{{"rotationId", ben}, {"position", 2}, {"name", "Ben <b>"}, {"upNext", false},
                                      {"waiting", 0}, {"queue", QJsonArray{}}};
        // No playback callbacks are installed yet, so "songPlaying" has to be false here.
        const QJsonObject expected{
            {"rotation", QJsonArray{expectedAna, expectedBen}},
            {"requests", QJsonArray{QJsonObject{{"id", request}, {"singer", "Cleo"}, {"artist", "ABBA"},
                                                {"title", "Waterloo"}}}},
            {"acceptingRequests", false},
            {"unansweredChats", 1},
            {"songPlaying", false}};
        QCOMPARE(get(QStringLiteral("/kj/api/overview"), token).json(), expected);

        // "songPlaying" follows the status callback once one is installed.
        RemotePlaybackControls controls;
        // Only the status callback is set. The overview needs no other, and the signed-in token
        // stays valid when the controls are replaced.
        controls.status = [] {
            RemotePlaybackStatus status;
            status.available = true;
            status.playing = true;
            return status;
        };
        server->setRemotePlaybackControls(std::move(controls));
        QCOMPARE(get(QStringLiteral("/kj/api/overview"), token).json().value("songPlaying"), QJsonValue(true));
    }

    void singerAdd_data()
    {
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<bool>("injectFailure");
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QStringList>("rotation");
        // Outer blanks go, while quotes and markup inside the name stay: it has to come back
        // exactly as typed.
        QTest::newRow("trimmed name") << QJsonObject{{"name", "  Mo \"Q\" <i>  "}} << false << ok()
                                      << QStringList{"Ana", "Mo \"Q\" <i>"};
        QTest::newRow("blank name") << QJsonObject{{"name", "   "}} << false << error("Please enter a name.")
                                    << QStringList{"Ana"};
        QTest::newRow("no name") << QJsonObject{} << false << error("Please enter a name.") << QStringList{"Ana"};
        // A number is treated like a missing name and is not turned into the text "7".
        QTest::newRow("name not text") << QJsonObject{{"name", 7}} << false << error("Please enter a name.")
                                       << QStringList{"Ana"};
        // The length is passed explicitly because the NUL in the middle would otherwise end the
        // string after "M".
        QTest::newRow("NUL in the name") << QJsonObject{{"name", QString::fromUtf16(u"M\u0000o", 3)}} << false
                                         << error("Please enter a name.") << QStringList{"Ana"};
        // Trimming blanks alone would leave three characters that show nothing, so the name would
        // look empty in the rotation; it is refused like a blank one.
        QTest::newRow("only invisible characters") << QJsonObject{{"name", QStringLiteral(" \uFEFF\u200B\u3164 ")}}
                                                   << false << error("Please enter a name.") << QStringList{"Ana"};
        QTest::newRow("database refuses") << QJsonObject{{"name", "Mo"}} << true << error("Couldn't add that singer.")
                                          << QStringList{"Ana"};
    }
    void singerAdd()
    {
        QFETCH(QJsonObject, body);
        QFETCH(bool, injectFailure);
        QFETCH(QJsonObject, reply);
        QFETCH(QStringList, rotation);
        addToRotation(QStringLiteral("Ana"));
        // Set up after Ana has joined, as the trigger aborts each later insert into singers.
        if (injectFailure)
            QVERIFY(sql->exec(QStringLiteral("CREATE TRIGGER f BEFORE INSERT ON singers BEGIN SELECT RAISE(ABORT,'injected'); END;")));
        const QString token = signIn();
        QSignalSpy changed(server.get(), &RequestServer::showChangedByRemote);
        QCOMPARE(post(QStringLiteral("/kj/api/singer/add"), body, token).json(), reply);
        QCOMPARE(rotationNames(), rotation);
        // The change signal belongs to success alone; a refused name must not make the rest of the
        // program refresh.
        QCOMPARE(changed.count(), reply == ok() ? 1 : 0);
    }

    void singerRemove_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QStringList>("rotation");
        QTest::newRow("in the rotation") << "ben" << ok() << QStringList{"Ana"};
        // Without an id nothing may be removed, and the answer is the same as for a failed write.
        QTest::newRow("no id") << "none" << error("Couldn't remove that singer.") << QStringList{"Ana", "Ben"};
        QTest::newRow("database refuses") << "fail" << error("Couldn't remove that singer.") << QStringList{"Ana", "Ben"};
    }
    void singerRemove()
    {
        QFETCH(QString, which);
        QFETCH(QJsonObject, reply);
        QFETCH(QStringList, rotation);
        addToRotation(QStringLiteral("Ana"));
        const int ben = addToRotation(QStringLiteral("Ben"));
        // The trigger sits on UPDATE because leaving the rotation changes the entry and does not
        // delete it; one on DELETE would not make this row fail.
        if (which == QLatin1String("fail"))
            QVERIFY(sql->exec(QStringLiteral("CREATE TRIGGER f BEFORE UPDATE ON rotation BEGIN SELECT RAISE(ABORT,'injected'); END;")));
        const QJsonObject body = which == QLatin1String("none") ? QJsonObject{} : QJsonObject{{"rotationId", ben}};
        const QString token = signIn();
        QSignalSpy changed(server.get(), &RequestServer::showChangedByRemote);
        QCOMPARE(post(QStringLiteral("/kj/api/singer/remove"), body, token).json(), reply);
        QCOMPARE(rotationNames(), rotation);
        // The spy starts after the sign-in, so what it counts comes from the removal request
        // alone.
        QCOMPARE(changed.count(), reply == ok() ? 1 : 0);
    }

    void singerMove_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QJsonValue>("direction");
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QStringList>("rotation");
        QTest::addColumn<int>("signalCount");
        const QStringList unchanged{"A", "B", "C"};
        QTest::newRow("up") << "B" << QJsonValue("up") << ok() << QStringList{"B", "A", "C"} << 1;
        QTest::newRow("down") << "B" << QJsonValue("down") << ok() << QStringList{"A", "C", "B"} << 1;
        QTest::newRow("top") << "C" << QJsonValue("top") << ok() << QStringList{"C", "A", "B"} << 1;
        QTest::newRow("bottom") << "A" << QJsonValue("bottom") << ok() << QStringList{"B", "C", "A"} << 1;
        // Moves that lead nowhere are answered with ok but change nothing, so no signal is
        // expected. This is why the signal count has a column of its own here and is not derived
        // from the reply.
        QTest::newRow("first up") << "A" << QJsonValue("up") << ok() << unchanged << 0;
        QTest::newRow("last down") << "C" << QJsonValue("down") << ok() << unchanged << 0;
        QTest::newRow("first to top") << "A" << QJsonValue("top") << ok() << unchanged << 0;
        QTest::newRow("case matters") << "B" << QJsonValue("Up") << error("Unknown move.") << unchanged << 0;
        QTest::newRow("no direction") << "B" << QJsonValue() << error("Unknown move.") << unchanged << 0;
        // The direction is wrong as well, which fixes the order of the checks: the missing singer
        // is reported before the unknown move.
        QTest::newRow("gone singer") << "gone" << QJsonValue("Up")
                                     << error("That singer isn't in the rotation anymore.") << unchanged << 0;
        // The "-fail" ending is an instruction to the test, which cuts it off and makes the
        // database refuse the update.
        QTest::newRow("database refuses") << "B-fail" << QJsonValue("up") << error("Couldn't move that singer.")
                                          << unchanged << 0;
    }
    void singerMove()
    {
        QFETCH(QString, who);
        QFETCH(QJsonValue, direction);
        QFETCH(QJsonObject, reply);
        QFETCH(QStringList, rotation);
        QFETCH(int, signalCount);
        QHash<QString, int> ids;
        for (const QString &name : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")})
            ids.insert(name, addToRotation(name));
        // Joins last and leaves again, so the id was once real but is no longer active, and A, B
        // and C keep their places.
        const int gone = addToRotation(QStringLiteral("Gone"));
        QVERIFY(database->removeFromRotation(gone));
        ids.insert(QStringLiteral("gone"), gone);
        if (who.endsWith(QLatin1String("-fail"))) {
            // "-fail" has five characters, so "B-fail" becomes "B" and finds its id in the table
            // below.
            who.chop(5);
            QVERIFY(sql->exec(QStringLiteral("CREATE TRIGGER f BEFORE UPDATE ON rotation BEGIN SELECT RAISE(ABORT,'injected'); END;")));
        }
        QJsonObject body{{"rotationId", ids.value(who)}};
        // A null value stands for leaving the member out of the body altogether, which is the "no
        // direction" row.
        if (!direction.isNull())
            body.insert(QStringLiteral("direction"), direction);
        const QString token = signIn();
        QSignalSpy changed(server.get(), &RequestServer::showChangedByRemote);
        QCOMPARE(post(QStringLiteral("/kj/api/singer/move"), body, token).json(), reply);
        QCOMPARE(rotationNames(), rotation);
        QCOMPARE(changed.count(), signalCount);
    }

    void acceptQueuesForASingerInTheLine()
    {
        const int song = addSong(QStringLiteral("Queen"), QStringLiteral("Bohemian Rhapsody"));
        addToRotation(QStringLiteral("Ana"));
        const int ben = addToRotation(QStringLiteral("Ben"));
        // The request's name differs from Ben's on purpose: the song has to follow the rotation id
        // in the body and not the name.
        const int request = database->addRequest(QStringLiteral("Benny"), song, 3).value_or(-1);
        const QString token = signIn();
        QSignalSpy changed(server.get(), &RequestServer::showChangedByRemote);
        const QJsonObject body{{"requestId", request}, {"rotationId", ben}};

        QCOMPARE(post(QStringLiteral("/kj/api/request/accept"), body, token).json(), ok());
        QCOMPARE(changed.count(), 1);
        const QList<QueueEntry> queue = database->singerQueue(singerOf(ben));
        QCOMPARE(queue.size(), 1);
        QCOMPARE(queue.first().songId, song);
        QVERIFY(database->pendingRequests().isEmpty());
        // Still two singers: "Benny" must not have been added as a newcomer.
        QCOMPARE(rotationNames(), (QStringList{"Ana", "Ben"}));

        // Sends the identical body a second time, as two quick taps would. The song must not be
        // queued twice and no second change may be announced.
        QCOMPARE(post(QStringLiteral("/kj/api/request/accept"), body, token).json(),
                 error("That request has already been dealt with."));
        QCOMPARE(database->singerQueue(singerOf(ben)).size(), 1);
        QCOMPARE(changed.count(), 1);
    }

    void acceptAsANewSinger_data()
    {
        QTest::addColumn<QJsonObject>("extra");
        // A rotation id of -1 and no rotation id at all have to mean the same thing: add the
        // requester as a new singer.
        QTest::newRow("rotation id -1") << QJsonObject{{"rotationId", -1}};
        QTest::newRow("no rotation id") << QJsonObject{};
    }
    void acceptAsANewSinger()
    {
        QFETCH(QJsonObject, extra);
        const int song = addSong(QStringLiteral("ABBA"), QStringLiteral("Waterloo"));
        addToRotation(QStringLiteral("Ana"));
        const int request = database->addRequest(QStringLiteral("Cleo <3"), song, -2).value_or(-1);
        QJsonObject body = extra;
        body.insert(QStringLiteral("requestId"), request);
        const QString token = signIn();
        QCOMPARE(post(QStringLiteral("/kj/api/request/accept"), body, token).json(), ok());
        const QList<RotationEntry> rotation = database->activeRotation();
        QCOMPARE(rotationNames(), (QStringList{"Ana", "Cleo <3"}));
        // The newcomer is last in the rotation, so the song must be in the queue of that last
        // entry.
        const QList<QueueEntry> queue = database->singerQueue(rotation.last().singerId);
        QCOMPARE(queue.size(), 1);
        QCOMPARE(queue.first().songId, song);
    }

    void acceptRefusals_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QJsonObject>("reply");
        QTest::newRow("unknown request") << "unknown" << error("That request has already been dealt with.");
        QTest::newRow("singer left the rotation") << "gone" << error("That singer isn't in the rotation anymore.");
        QTest::newRow("queueing fails") << "fail" << error("Couldn't accept that request - nothing was changed.");
    }
    void acceptRefusals()
    {
        QFETCH(QString, situation);
        QFETCH(QJsonObject, reply);
        const int song = addSong(QStringLiteral("ABBA"), QStringLiteral("Waterloo"));
        const int ana = addToRotation(QStringLiteral("Ana"));
        const int request = database->addRequest(QStringLiteral("Cleo"), song, 0).value_or(-1);
        // Valid as it stands, asking for a new singer; each situation below then spoils one thing.
        QJsonObject body{{"requestId", request}, {"rotationId", -1}};
        // No request has an id 100 above the only one in this new library.
        if (situation == QLatin1String("unknown"))
            body.insert(QStringLiteral("requestId"), request + 100);
        if (situation == QLatin1String("gone")) {
            QVERIFY(database->removeFromRotation(ana));
            // Points the request at Ana after she has left, so the id exists but is no longer
            // active.
            body.insert(QStringLiteral("rotationId"), ana);
        }
        if (situation == QLatin1String("fail"))
            QVERIFY(sql->exec(QStringLiteral("CREATE TRIGGER f BEFORE INSERT ON singer_queue BEGIN SELECT RAISE(ABORT,'injected'); END;")));
        const QString token = signIn();
        QSignalSpy changed(server.get(), &RequestServer::showChangedByRemote);
        QCOMPARE(post(QStringLiteral("/kj/api/request/accept"), body, token).json(), reply);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(database->pendingRequests().size(), 1);
        // One singer is Ana. A second would be a Cleo left behind by a half-finished acceptance.
        QCOMPARE(sql->scalar(QStringLiteral("SELECT COUNT(*) FROM singers")).toInt(), 1);
        QCOMPARE(sql->scalar(QStringLiteral("SELECT COUNT(*) FROM singer_queue")).toInt(), 0);
    }

    void decline_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<int>("pending");
        QTest::newRow("pending request") << "pending" << ok() << 0;
        QTest::newRow("no id") << "none" << error("Couldn't decline that request.") << 1;
        QTest::newRow("database refuses") << "fail" << error("Couldn't decline that request.") << 1;
    }
    void decline()
    {
        QFETCH(QString, situation);
        QFETCH(QJsonObject, reply);
        QFETCH(int, pending);
        const int song = addSong(QStringLiteral("ABBA"), QStringLiteral("Waterloo"));
        const int request = database->addRequest(QStringLiteral("Cleo"), song, 0).value_or(-1);
        // The trigger is on DELETE because declining removes the request's row.
        if (situation == QLatin1String("fail"))
            QVERIFY(sql->exec(QStringLiteral("CREATE TRIGGER f BEFORE DELETE ON requests BEGIN SELECT RAISE(ABORT,'injected'); END;")));
        const QJsonObject body = situation == QLatin1String("none") ? QJsonObject{} : QJsonObject{{"requestId", request}};
        const QString token = signIn();
        QSignalSpy changed(server.get(), &RequestServer::showChangedByRemote);
        QCOMPARE(post(QStringLiteral("/kj/api/request/decline"), body, token).json(), reply);
        QCOMPARE(database->pendingRequests().size(), pending);
        // Only a request that really went away is announced.
        QCOMPARE(changed.count(), reply == ok() ? 1 : 0);
    }

    void songSearch_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("titles");
        // The expected list leaves out "Dancing Queen Break", which also contains the word but is
        // added under the category break_music.
        QTest::newRow("one word") << "queen" << QStringList{"Bohemian Rhapsody", "Don't Stop Me Now"};
        QTest::newRow("words in any order") << "  rhapsody   QUEEN " << QStringList{"Bohemian Rhapsody"};
        // Both signs have a meaning in a web address, and the percent sign also in an SQL LIKE
        // pattern; here they have to be searched for as plain characters.
        QTest::newRow("plus and percent") << "A+B 50%" << QStringList{"50% & More"};
        QTest::newRow("one letter") << "q" << QStringList{};
        // The blanks do not count towards the length: what remains is one letter, and that finds
        // nothing.
        QTest::newRow("one letter with spaces") << "  q  " << QStringList{};
        QTest::newRow("no query") << QString() << QStringList{};
    }
    void songSearch()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, titles);
        addSong(QStringLiteral("Queen"), QStringLiteral("Bohemian Rhapsody"));
        addSong(QStringLiteral("Queen"), QStringLiteral("Don't Stop Me Now"));
        addSong(QStringLiteral("ABBA"), QStringLiteral("Dancing Queen Break"), QStringLiteral("break_music"));
        addSong(QStringLiteral("A+B"), QStringLiteral("50% & More"));
        const QString token = signIn();
        QUrlQuery q;
        if (!query.isNull())
            q.addQueryItem(QStringLiteral("q"), QString::fromLatin1(QUrl::toPercentEncoding(query)));
        const QString path = QStringLiteral("/kj/api/songs") + (q.isEmpty() ? QString() : QLatin1Char('?') + q.query(QUrl::FullyEncoded));
        const QJsonArray songs = get(path, token).json().value("songs").toArray();
        QStringList found;
        for (const QJsonValue &song : songs) {
            // keys() returns the names sorted, so this fixes the exact set of members and would
            // catch a file path sent along.
            QCOMPARE(song.toObject().keys(), (QStringList{"artist", "id", "title"}));
            found.append(song.toObject().value("title").toString());
        }
        // Compares the order too: for "queen", "Bohemian Rhapsody" has to come before "Don't Stop
        // Me Now".
        QCOMPARE(found, titles);
    }

    void songSearchStopsAtForty()
    {
        // The recursive query counts from 1 to 45 and writes "Love 1" to "Love 45" in a single
        // statement. All of them match, five more than the answer may hold.
        sql->exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 45) "
                                 "INSERT INTO songs (title, artist, media_type, file_path) "
                                 "SELECT 'Love ' || i, 'Band', 'video', '/k/love' || i || '.mp4' FROM n"));
        const QString token = signIn();
        QCOMPARE(get(QStringLiteral("/kj/api/songs?q=love"), token).json().value("songs").toArray().size(), 40);
    }

    void queueAdd_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QJsonObject>("reply");
        QTest::newRow("song for a singer") << "ok" << ok();
        QTest::newRow("song that does not exist") << "missing song" << error("Couldn't add that song.");
        QTest::newRow("no song id") << "no song" << error("Couldn't add that song.");
        QTest::newRow("singer left the rotation") << "gone" << error("That singer isn't in the rotation anymore.");
        // A missing rotation id is reported just like a singer who has left, not as a malformed
        // request.
        QTest::newRow("no rotation id") << "no singer" << error("That singer isn't in the rotation anymore.");
    }
    void queueAdd()
    {
        QFETCH(QString, situation);
        QFETCH(QJsonObject, reply);
        const int song = addSong(QStringLiteral("ABBA"), QStringLiteral("Waterloo"));
        const int ana = addToRotation(QStringLiteral("Ana"));
        // Starts out valid; each situation then breaks exactly one part of it, so the error can be
        // traced to that part.
        QJsonObject body{{"rotationId", ana}, {"songId", song}};
        if (situation == QLatin1String("missing song"))
            body.insert(QStringLiteral("songId"), song + 100);
        if (situation == QLatin1String("no song"))
            body.remove(QStringLiteral("songId"));
        if (situation == QLatin1String("no singer"))
            body.remove(QStringLiteral("rotationId"));
        if (situation == QLatin1String("gone"))
            QVERIFY(database->removeFromRotation(ana));
        const QString token = signIn();
        QSignalSpy changed(server.get(), &RequestServer::showChangedByRemote);
        QCOMPARE(post(QStringLiteral("/kj/api/queue/add"), body, token).json(), reply);
        // Also looked up when Ana has left, which works because singerOf() does not depend on the
        // active rotation.
        const QList<QueueEntry> queue = database->singerQueue(singerOf(ana));
        QCOMPARE(queue.size(), reply == ok() ? 1 : 0);
        if (reply == ok())
            QCOMPARE(queue.first().songId, song);
        QCOMPARE(changed.count(), reply == ok() ? 1 : 0);
    }

    void chatsListsConversationsWaitingForTheHost()
    {
        const int answered = accountWithMessage(QStringLiteral("Answered"), QStringLiteral("hi"));
        // The KJ has the last word here, so this conversation must not be listed.
        QVERIFY(database->sendChatMessage(answered, QStringLiteral("hello back"), true));
        const int waiting = accountWithMessage(QStringLiteral("Waiting <b>"), QStringLiteral("first"));
        // Two messages in a row from the same singer make one entry, and it shows the later text.
        QVERIFY(database->sendChatMessage(waiting, QStringLiteral("second"), false));
        const int hiddenReply = accountWithMessage(QStringLiteral("Hidden"), QStringLiteral("anyone there?"));
        // The id of the reply is kept so that it can be hidden further down. Until then this
        // conversation counts as answered.
        const int replyId = database->sendChatMessage(hiddenReply, QStringLiteral("yes"), true).value_or(-1);
        const QString token = signIn();

        const auto entry = [](int id, const char *name, const char *message) {
            return QJsonObject{{"accountId", id}, {"name", name}, {"message", message}};
        };
        QCOMPARE(get(QStringLiteral("/kj/api/chats"), token).json(),
                 (QJsonObject{{"chats", QJsonArray{entry(waiting, "Waiting <b>", "second")}}}));

        // Hiding the host's reply at the booth makes the singer's message count again.
        QVERIFY(sql->exec(QStringLiteral("UPDATE chat_messages SET hidden = 1 WHERE id = %1").arg(replyId)));
        QCOMPARE(get(QStringLiteral("/kj/api/chats"), token).json(),
                 (QJsonObject{{"chats", QJsonArray{entry(waiting, "Waiting <b>", "second"),
                                                   entry(hiddenReply, "Hidden", "anyone there?")}}}));
    }

    void chatReply_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QJsonObject>("reply");
        QTest::newRow("reply") << "ok" << ok();
        QTest::newRow("blank message") << "blank" << error("Please type a reply.");
        // A bell character inside otherwise good text refuses the whole message; it is not
        // filtered out.
        QTest::newRow("control character") << "control" << error("Please type a reply.");
        QTest::newRow("only invisible characters") << "invisible" << error("Please type a reply.");
        QTest::newRow("no account") << "no account" << error("Please type a reply.");
        // The account id is present but matches nobody, so the message passes the first check and
        // fails only when it is stored, hence the different text.
        QTest::newRow("account that does not exist") << "missing account" << error("Couldn't send that reply.");
    }
    void chatReply()
    {
        QFETCH(QString, situation);
        QFETCH(QJsonObject, reply);
        const int account = accountWithMessage(QStringLiteral("Dee"), QStringLiteral("song please"));
        // The blanks around "On it!" have to be gone from the stored message, which the check on
        // the thread's last entry confirms.
        QJsonObject body{{"accountId", account}, {"message", "  On it!  "}};
        if (situation == QLatin1String("blank"))
            body.insert(QStringLiteral("message"), QStringLiteral("   "));
        if (situation == QLatin1String("control"))
            body.insert(QStringLiteral("message"), QStringLiteral("On\u0007it"));
        if (situation == QLatin1String("invisible"))
            body.insert(QStringLiteral("message"), QStringLiteral("\uFEFF\u200D\uFE0F"));
        if (situation == QLatin1String("no account"))
            body.remove(QStringLiteral("accountId"));
        if (situation == QLatin1String("missing account"))
            body.insert(QStringLiteral("accountId"), account + 100);
        const QString token = signIn();
        QSignalSpy changed(server.get(), &RequestServer::showChangedByRemote);
        QCOMPARE(post(QStringLiteral("/kj/api/chat/reply"), body, token).json(), reply);
        const QList<ChatMessage> thread = database->chatThreadForAccount(account);
        // One message is the singer's own from the setup; a second may only be there if the reply
        // was accepted.
        QCOMPARE(thread.size(), reply == ok() ? 2 : 1);
        if (reply == ok()) {
            QVERIFY(thread.last().fromKj);
            QCOMPARE(thread.last().messageText, QStringLiteral("On it!"));
            // A stored reply also has to settle the conversation, since Dee's was the only one
            // waiting.
            QCOMPARE(database->unansweredChatThreadCount(), 0);
        }
        QCOMPARE(changed.count(), reply == ok() ? 1 : 0);
    }

    // ---- Playback

    void playbackRoutes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("answer");  // what the recording callbacks answer
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QStringList>("calls");
        // Kept apart from the reply because most successful playback calls expect no signal; in
        // these rows only a successful "next" announces a change.
        QTest::addColumn<int>("signalCount");
        // An empty answer from a callback means that it worked. Any other text is passed on to the
        // client as the error.
        const QString none;
        const auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };
        // A body that is empty, is not JSON or has no rotation id still plays on: the callback
        // gets -1 in place of a chosen entry.
        row("next, empty body") << "next" << QByteArray() << none << ok() << QStringList{"playNext(-1)"} << 1;
        row("next, not json") << "next" << QByteArray("rotationId=4") << none << ok() << QStringList{"playNext(-1)"} << 1;
        row("next, rotation id") << "next" << QByteArray(R"({"rotationId":7})") << none << ok()
                                 << QStringList{"playNext(7)"} << 1;
        row("next, refused") << "next" << QByteArray("{}") << "Nobody is waiting to sing."
                             << error("Nobody is waiting to sing.") << QStringList{"playNext(-1)"} << 0;
        row("stop") << "stop" << QByteArray("{}") << none << ok() << QStringList{"stop()"} << 0;
        row("pause") << "pause" << QByteArray() << none << ok() << QStringList{"togglePause()"} << 0;
        row("volume 0") << "volume" << QByteArray(R"({"volume":0})") << none << ok() << QStringList{"setVolume(0)"} << 0;
        row("volume 100") << "volume" << QByteArray(R"({"volume":100})") << none << ok()
                          << QStringList{"setVolume(100)"} << 0;
        // Just outside the range at both ends, a fraction, a number sent as text and no value at
        // all. The empty call list shows that a bad volume never reaches the player.
        for (const char *bad : {R"({"volume":-1})", R"({"volume":101})", R"({"volume":50.5})", R"({"volume":"50"})", "{}"})
            row(qPrintable(QStringLiteral("volume refused ") + QLatin1String(bad)))
                << "volume" << QByteArray(bad) << none << error("That volume isn't valid.") << QStringList{} << 0;
        row("bgvolume") << "bgvolume" << QByteArray(R"({"volume":30})") << none << ok()
                        << QStringList{"setBackgroundMusicVolume(30)"} << 0;
        row("bgvolume refused") << "bgvolume" << QByteArray(R"({"volume":-5})") << none
                                << error("That volume isn't valid.") << QStringList{} << 0;
        row("spotifyvolume") << "spotifyvolume" << QByteArray(R"({"volume":55})") << none << ok()
                             << QStringList{"setSpotifyVolume(55)"} << 0;
        row("spotifyvolume refused") << "spotifyvolume" << QByteArray(R"({"volume":100.5})") << none
                                     << error("That volume isn't valid.") << QStringList{} << 0;
        row("bgmusic true") << "bgmusic" << QByteArray(R"({"enabled":true})") << none << ok()
                            << QStringList{"setBackgroundMusicEnabled(true)"} << 0;
        // Only a JSON true switches on. The number 1 and the text "true" count as false, and the
        // call still goes through with that value and is answered with ok.
        row("bgmusic number 1") << "bgmusic" << QByteArray(R"({"enabled":1})") << none << ok()
                                << QStringList{"setBackgroundMusicEnabled(false)"} << 0;
        row("bgmusic string true") << "bgmusic" << QByteArray(R"({"enabled":"true"})") << none << ok()
                                   << QStringList{"setBackgroundMusicEnabled(false)"} << 0;
        // The callback is asked and declines, so the call is recorded although the client gets an
        // error.
        row("bgmusic refused") << "bgmusic" << QByteArray(R"({"enabled":true})") << "No background music added yet."
                               << error("No background music added yet.")
                               << QStringList{"setBackgroundMusicEnabled(true)"} << 0;
        row("bgskip") << "bgskip" << QByteArray() << none << ok() << QStringList{"skipBackgroundMusic()"} << 0;
        row("spotify on") << "spotify" << QByteArray(R"({"enabled":true})") << none << ok()
                          << QStringList{"setSpotifyEnabled(true)"} << 0;
        row("spotify missing flag") << "spotify" << QByteArray("{}") << none << ok()
                                    << QStringList{"setSpotifyEnabled(false)"} << 0;
        row("spotifyskip") << "spotifyskip" << QByteArray() << none << ok() << QStringList{"skipSpotify()"} << 0;
        row("spotifyplaylist") << "spotifyplaylist" << QByteArray(R"({"uri":"spotify:playlist:37i9"})") << none
                               << ok() << QStringList{"chooseSpotifyPlaylist(spotify:playlist:37i9)"} << 0;
        row("spotifyplaylist no longer listed")
            << "spotifyplaylist" << QByteArray(R"({"uri":"spotify:playlist:gone"})") << "That playlist isn't there anymore."
            << error("That playlist isn't there anymore.") << QStringList{"chooseSpotifyPlaylist(spotify:playlist:gone)"} << 0;
        row("spotifydevice") << "spotifydevice" << QByteArray(R"({"id":"dev-1"})") << none << ok()
                             << QStringList{"chooseSpotifyDevice(dev-1)"} << 0;
        // An id that is not text arrives at the callback as an empty string, which is why nothing
        // stands between the brackets.
        row("spotifydevice not text") << "spotifydevice" << QByteArray(R"({"id":5})") << none << ok()
                                      << QStringList{"chooseSpotifyDevice()"} << 0;
        row("spotifydevices refresh") << "spotifydevices/refresh" << QByteArray() << none << ok()
                                      << QStringList{"refreshSpotifyDevices()"} << 0;
    }
    void playbackRoutes()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(QString, answer);
        QFETCH(QJsonObject, reply);
        QFETCH(QStringList, calls);
        QFETCH(int, signalCount);
        PlaybackRecorder recorder;
        // Set before the request, since each callback hands this text back as its result.
        recorder.answer = answer;
        server->setRemotePlaybackControls(recorder.controls());
        const QString token = signIn();
        QSignalSpy changed(server.get(), &RequestServer::showChangedByRemote);
        // Uses send() and not post(), because some rows need a body that is not JSON.
        const Reply result = send("POST", QStringLiteral("/kj/api/playback/") + path, body, token);
        QCOMPARE(result.status, 200);
        QCOMPARE(result.contentType, QByteArray("application/json"));
        QCOMPARE(result.json(), reply);
        // Compares the whole list, so a second call or one with a different argument fails as well
        // as a missing one.
        QCOMPARE(recorder.calls, calls);
        QCOMPARE(changed.count(), signalCount);
    }

    void playbackWithoutCallbacks_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("missing");
        // The three texts show which group of callbacks a route belongs to: the player, the
        // background music or Spotify.
        const QString playback = QStringLiteral("Playback isn't available.");
        const QString music = QStringLiteral("Background music isn't available.");
        const QString spotify = QStringLiteral("Spotify isn't available.");
        QTest::newRow("next") << "next" << QByteArray() << playback;
        QTest::newRow("stop") << "stop" << QByteArray() << playback;
        QTest::newRow("pause") << "pause" << QByteArray() << playback;
        // The volume has to be a valid one here, as a bad value would be refused before the
        // missing callback is noticed.
        QTest::newRow("volume") << "volume" << QByteArray(R"({"volume":40})") << playback;
        QTest::newRow("bgvolume") << "bgvolume" << QByteArray(R"({"volume":40})") << music;
        QTest::newRow("bgmusic") << "bgmusic" << QByteArray(R"({"enabled":true})") << music;
        QTest::newRow("bgskip") << "bgskip" << QByteArray() << music;
        QTest::newRow("spotifyvolume") << "spotifyvolume" << QByteArray(R"({"volume":40})") << spotify;
        QTest::newRow("spotify") << "spotify" << QByteArray(R"({"enabled":true})") << spotify;
        QTest::newRow("spotifyskip") << "spotifyskip" << QByteArray() << spotify;
        QTest::newRow("spotifyplaylist") << "spotifyplaylist" << QByteArray(R"({"uri":"x"})") << spotify;
        QTest::newRow("spotifydevice") << "spotifydevice" << QByteArray(R"({"id":"x"})") << spotify;
        QTest::newRow("spotifydevices refresh") << "spotifydevices/refresh" << QByteArray() << spotify;
    }
    void playbackWithoutCallbacks()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(QString, missing);
        const QString token = signIn();
        QSignalSpy changed(server.get(), &RequestServer::showChangedByRemote);
        QCOMPARE(send("POST", QStringLiteral("/kj/api/playback/") + path, body, token).json(), error(missing));
        // The volume is checked before anybody is asked.
        if (path.endsWith(QLatin1String("volume"))) {
            QCOMPARE(send("POST", QStringLiteral("/kj/api/playback/") + path, R"({"volume":101})", token).json(),
                     error("That volume isn't valid."));
        }
        QCOMPARE(changed.count(), 0);
    }

    void playbackStatus()
    {
        const QString token = signIn();
        // Compared as raw bytes: with no status callback the answer has this one member and none
        // of the others.
        QCOMPARE(get(QStringLiteral("/kj/api/playback"), token).body, QByteArray(R"({"available":false})"));

        // The callback below captures this object by reference, so changing it later changes what
        // the server is told without installing new controls.
        RemotePlaybackStatus status;
        status.available = true;
        status.paused = true;
        status.artist = QStringLiteral("Queen");
        status.title = QStringLiteral("Bohemian <Rhapsody>");
        status.singer = QStringLiteral("Ana");
        status.volume = 80;
        status.backgroundMusicVolume = 35;
        status.spotifyVolume = 60;
        // Some members go out under other names: this one appears as "spotifyAvailable", and the
        // two On flags below as "backgroundMusicPlaying" and "spotifyPlaying".
        status.spotifySignedIn = true;
        status.backgroundMusicOn = true;
        status.spotifyOn = false;
        status.backgroundMusicAvailable = true;
        status.backgroundMusicTrack = QStringLiteral("Moby - Porcelain");
        // Deliberately not in alphabetical order, by id or by name, so the comparison shows that
        // the server keeps the order it is given.
        status.spotifyPlaylists = {{QStringLiteral("spotify:playlist:b"), QStringLiteral("Warm-up")},
                                   {QStringLiteral("spotify:playlist:a"), QStringLiteral("Closing")}};
        status.currentSpotifyPlaylist = QStringLiteral("spotify:playlist:a");
        status.spotifyDevices = {{QStringLiteral("d1"), QStringLiteral("Bar speaker")}};
        status.currentSpotifyDevice = QStringLiteral("d1");
        int asked = 0;
        RemotePlaybackControls controls;
        controls.status = [&] { ++asked; return status; };
        server->setRemotePlaybackControls(std::move(controls));

        const QJsonObject expected{
            {"available", true}, {"playing", false}, {"paused", true}, {"artist", "Queen"},
            {"title", "Bohemian <Rhapsody>"}, {"singer", "Ana"}, {"volume", 80}, {"backgroundMusicVolume", 35},
            {"spotifyVolume", 60}, {"spotifyAvailable", true}, {"backgroundMusicPlaying", true},
            {"backgroundMusicAvailable", true}, {"backgroundMusicTrack", "Moby - Porcelain"}, {"spotifyPlaying", false},
            {"spotifyPlaylists", QJsonArray{QJsonObject{{"id", "spotify:playlist:b"}, {"name", "Warm-up"}},
                                            QJsonObject{{"id", "spotify:playlist:a"}, {"name", "Closing"}}}},
            {"currentSpotifyPlaylist", "spotify:playlist:a"},
            {"spotifyDevices", QJsonArray{QJsonObject{{"id", "d1"}, {"name", "Bar speaker"}}}},
            {"currentSpotifyDevice", "d1"}};
        QCOMPARE(get(QStringLiteral("/kj/api/playback"), token).json(), expected);
        // One request may ask the player once, so that all the values in an answer come from the
        // same moment.
        QCOMPARE(asked, 1);

        // A player that is not ready still answers every key, with the defaults.
        status = RemotePlaybackStatus();
        // Differs from the first answer of this test: once a status callback exists, all the keys
        // are sent even if "available" is false.
        const QJsonObject defaults{
            {"available", false}, {"playing", false}, {"paused", false}, {"artist", ""}, {"title", ""},
            {"singer", ""}, {"volume", 0}, {"backgroundMusicVolume", 0}, {"spotifyVolume", 0},
            {"spotifyAvailable", false}, {"backgroundMusicPlaying", false}, {"backgroundMusicAvailable", false},
            {"backgroundMusicTrack", ""}, {"spotifyPlaying", false}, {"spotifyPlaylists", QJsonArray{}},
            {"currentSpotifyPlaylist", ""}, {"spotifyDevices", QJsonArray{}}, {"currentSpotifyDevice", ""}};
        QCOMPARE(get(QStringLiteral("/kj/api/playback"), token).json(), defaults);
    }
};

// The moc output is included below because the Q_OBJECT class lives in this source file; without
// it the test class would not link.
TUNEMILL_TEST_MAIN(TestKjRemoteApi)
#include "tst_kjremoteapi.moc"
