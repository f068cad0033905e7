#include <QtTest>

#include <QJsonDocument>
#include <QJsonObject>
#include <QSslSocket>
#include <QTcpSocket>

#include <functional>

#include "db/Database.h"
#include "library/CdgImporter.h"
#include "requests/KjRemoteAuth.h"
#include "requests/RequestServer.h"
#include "support/SqlFixture.h"
#include "support/TestMain.h"

#include "requests/HttpClient.h"

using TestSupport::SqlFixture;

namespace {

// Sends one request to 127.0.0.1 and answers its reply, processing events while it waits as an
// import's progress callback does: the server answers from inside the import.
TestSupport::HttpReply sendFromCallback(quint16 port, const QByteArray &path, const QJsonObject &body,
                                        const QByteArray &token = {})
{
    // The body is serialized once and its byte count goes into Content-Length, so the header and
    // the data sent can't disagree.
    const QByteArray json = QJsonDocument(body).toJson(QJsonDocument::Compact);
    QByteArray request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
                         + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(json.size())
                         + "\r\n";
    // The singer's request is sent without a token; only the accept call passes one.
    if (!token.isEmpty())
        request += "X-KJ-Token: " + token + "\r\n";
    request += "\r\n" + json;

    QTcpSocket socket;
    QByteArray received;
    TestSupport::HttpReply reply;
    QObject::connect(&socket, &QTcpSocket::connected, [&] { socket.write(request); });
    // A reply may arrive in several pieces, so they are gathered and the whole buffer is parsed
    // again on each turn of the loop below.
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    socket.connectToHost(QHostAddress::LocalHost, port);
    // If no full reply comes within 20 seconds, the loop ends and the caller gets whatever the
    // reply holds, so the test fails on its flags instead of hanging.
    QDeadlineTimer deadline(20000);
    while (!TestSupport::parseReply(received, reply) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return reply;
}

// A body that isn't a JSON object gives an empty object, so a lookup such as "success" then reads
// as false.
QJsonObject json(const TestSupport::HttpReply &reply)
{
    return QJsonDocument::fromJson(reply.body).object();
}

} // namespace

// The request server's handlers run while an import processes events; what they answer as done
// must be committed on its own, outside the import's transaction.
class TestImportWhileServing : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The KJ remote then stays on the main, plain port.
        QVERIFY(QSslSocket::setActiveBackend(QStringLiteral("cert-only")));
        QVERIFY(KjRemoteAuth::setPassword(QStringLiteral("sesame1")));
        QVERIFY(KjRemoteAuth::setEnabled(true));
    }

    void handlersWriteOutsideTheImport()
    {
        const QString folder = TestSupport::freshFolder();
        const QString dbPath = folder + QStringLiteral("/tunemill.db");
        QStringList paths;
        for (int i = 0; i < 30; ++i) {
            const QString path = folder + QStringLiteral("/Artist %1 - Title %1.mp4").arg(i);
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            paths.append(path);
        }

        Database db;
        QVERIFY(db.open(dbPath));
        Song song;
        song.title = QStringLiteral("Waterloo");
        song.artist = QStringLiteral("ABBA");
        song.filePath = QStringLiteral("/k/waterloo.mp4");
        const int songId = db.addSong(song).value_or(-1);
        const int waiting = db.addRequest(QStringLiteral("Ben"), songId, 0).value_or(-1);
        QVERIFY(waiting > 0);
        RequestServer server(&db);
        QString failure;
        QVERIFY2(server.start(0, &failure), qPrintable(failure));
        const quint16 port = server.port();
        QVERIFY(!server.isKjRemoteSecure());
        const TestSupport::HttpReply login = TestSupport::httpRequest(
            port, "POST", "/kj/api/login", R"({"password":"sesame1"})", {{"Content-Type", "application/json"}});
        const QByteArray token = json(login).value("token").toString().toUtf8();
        QVERIFY2(!token.isEmpty(), login.body.constData());
        SqlFixture sql(dbPath);

        int calls = 0;
        bool requested = false;
        bool accepted = false;
        bool seenByOthers = false;
        CdgImporter importer(&db);
        const ImportResult result = importer.importFiles(paths, [&](const QString &) {
            ++calls;
            if (calls == 5) {
                const TestSupport::HttpReply reply = sendFromCallback(
                    port, "/api/requests",
                    QJsonObject{{"singerName", "Ann"}, {"songId", songId}, {"keyChange", 2}});
                requested = json(reply).value("success").toBool();
                // Answered as done, so already in the file for every other connection.
                seenByOthers = sql.scalar("SELECT COUNT(*) FROM requests WHERE requested_singer_name = 'Ann'")
                                   .toInt() == 1;
            } else if (calls == 10) {
                const TestSupport::HttpReply reply = sendFromCallback(
                    port, "/kj/api/request/accept", QJsonObject{{"requestId", waiting}, {"rotationId", -1}}, token);
                accepted = json(reply) == QJsonObject{{"ok", true}};
                if (!accepted)
                    qWarning() << "accept answered" << reply.status << reply.body;
                seenByOthers = seenByOthers
                               && sql.scalar(QStringLiteral("SELECT COUNT(*) FROM singer_queue WHERE song_id = %1").arg(songId))
                                          .toInt() == 1;
            }
            return true;
        });

        QVERIFY(requested);
        QVERIFY(accepted);
        QVERIFY(seenByOthers);
        QCOMPARE(result.imported, 30);
        QVERIFY(result.problems.isEmpty());
        QCOMPARE(sql.scalar("SELECT COUNT(*) FROM songs").toInt(), 31);
        QCOMPARE(sql.scalar("SELECT requested_singer_name FROM requests").toString(), QStringLiteral("Ann"));
        QCOMPARE(db.activeRotation().size(), 1);
    }
};

TUNEMILL_TEST_GUILESS_MAIN(TestImportWhileServing)
#include "tst_importwhileserving.moc"
