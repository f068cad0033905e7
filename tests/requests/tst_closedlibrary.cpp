#include <QtTest>

#include <QJsonDocument>
#include <QJsonObject>
#include <QSslSocket>

#include "HttpClient.h"
#include "db/Database.h"
#include "requests/KjRemoteAuth.h"
#include "requests/RequestServer.h"
#include "support/TestMain.h"

using TestSupport::httpRequest;
using TestSupport::HttpReply;

// A server whose library failed to open (or is not open yet): every route that reads the
// library refuses, the pages and the routes that don't read it still answer.
class TestClosedLibrary : public QObject {
    Q_OBJECT

    Database database;
    // Declared after the database, so it is destroyed first: the server was given a pointer to
    // that database.
    std::unique_ptr<RequestServer> server;
    quint16 port = 0;
    QByteArray token;

    static QJsonObject json(const HttpReply &reply) { return QJsonDocument::fromJson(reply.body).object(); }

private Q_SLOTS:
    void initTestCase()
    {
        // A folder where the library file should be: the open fails.
        const QString blocked = TestSupport::freshFolder(QStringLiteral("blocked")) + QStringLiteral("/tunemill.db");
        QVERIFY(QDir().mkpath(blocked));
        QVERIFY(!database.open(blocked));
        QVERIFY(!database.isOpen());
        QVERIFY(QSslSocket::setActiveBackend(QStringLiteral("cert-only")));
        QVERIFY(KjRemoteAuth::setPassword(QStringLiteral("sesame1")));
        QVERIFY(KjRemoteAuth::setEnabled(true));
        server = std::make_unique<RequestServer>(&database);
        QString error;
        QVERIFY2(server->start(0, &error), qPrintable(error));
        port = server->port();
        const HttpReply login = httpRequest(port, "POST", "/kj/api/login", R"({"password":"sesame1"})");
        token = json(login).value(QStringLiteral("token")).toString().toUtf8();
        QVERIFY(!token.isEmpty());
    }

    void singerRoutesRefuse_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("rotation") << QByteArray("GET") << QByteArray("/api/rotation") << QByteArray();
        QTest::newRow("status") << QByteArray("GET") << QByteArray("/api/status") << QByteArray();
        QTest::newRow("songs") << QByteArray("GET") << QByteArray("/api/songs?q=abba") << QByteArray();
        QTest::newRow("request") << QByteArray("POST") << QByteArray("/api/requests")
                                 << QByteArray(R"({"singerName":"Ann","songId":1,"keyChange":0})");
        QTest::newRow("login") << QByteArray("POST") << QByteArray("/api/login")
                               << QByteArray(R"({"email":"a@b.c","password":"123456"})");
        // The token "x" belongs to nobody, so this row also expects the library refusal to come
        // before any verdict on the token.
        QTest::newRow("chat send") << QByteArray("POST") << QByteArray("/api/chat/send")
                                   << QByteArray(R"({"token":"x","message":"hi"})");
    }

    void singerRoutesRefuse()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        const HttpReply reply = httpRequest(port, method, path, body);
        // A refusal still travels as status 200; only the body tells it from a success.
        QCOMPARE(reply.status, 200);
        const QJsonObject answer = json(reply);
        // The default is true, so an answer with no "success" member fails here; only an explicit
        // false passes.
        QCOMPARE(answer.value(QStringLiteral("success")).toBool(true), false);
        QVERIFY(answer.value(QStringLiteral("error")).toString().contains(QStringLiteral("song library")));
    }

    void kjRoutesRefuse_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("overview") << QByteArray("GET") << QByteArray("/kj/api/overview");
        QTest::newRow("accept") << QByteArray("POST") << QByteArray("/kj/api/request/accept");
        QTest::newRow("songs") << QByteArray("GET") << QByteArray("/kj/api/songs?q=abba");
        QTest::newRow("chats") << QByteArray("GET") << QByteArray("/kj/api/chats");
    }

    void kjRoutesRefuse()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        // The accept row names no request in its "{}" body, yet the answer must be about the
        // library and not about the missing id.
        const HttpReply reply = httpRequest(port, method, path, "{}", {{"X-KJ-Token", token}});
        QCOMPARE(reply.status, 200);
        QVERIFY(json(reply).value(QStringLiteral("error")).toString().contains(QStringLiteral("song library")));
        // Without a token the access rule still comes first.
        QCOMPARE(httpRequest(port, method, path, "{}").status, 401);
    }

    void pagesAndPlaybackStillAnswer()
    {
        const HttpReply page = httpRequest(port, "GET", "/");
        QCOMPARE(page.status, 200);
        QVERIFY(page.body.contains("<html") || page.body.contains("<!DOCTYPE") || page.body.contains("<!doctype"));
        const HttpReply playback = httpRequest(port, "GET", "/kj/api/playback", {}, {{"X-KJ-Token", token}});
        QCOMPARE(playback.status, 200);
        // A missing "error" reads as an empty string and passes. No playback controls are
        // installed, so only the library refusal is ruled out.
        QVERIFY(!json(playback).value(QStringLiteral("error")).toString().contains(QStringLiteral("song library")));
    }
};

TUNEMILL_TEST_GUILESS_MAIN(TestClosedLibrary)
#include "tst_closedlibrary.moc"
