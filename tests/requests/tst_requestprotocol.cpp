#include <QtTest>

#include <memory>

#include <sys/socket.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include "HttpClient.h"
#include "TwoSongLibrary.h"
#include "core/SettingsKeys.h"
#include "db/Database.h"
#include "requests/KjRemoteAuth.h"
#include "requests/RequestServer.h"
#include "support/SqlFixture.h"
#include "support/TestMain.h"

using TestSupport::Connection;
using TestSupport::get;
using TestSupport::HttpReply;
using TestSupport::kjLogin;
using TestSupport::post;
using TestSupport::SqlFixture;

namespace {

const QString remotePassword = QStringLiteral("stage-door-42");
const QByteArray continueReply = "HTTP/1.1 100 Continue\r\n\r\n";
const QByteArray songRequest = R"({"singerName":"Lee","songId":1})";
const QByteArray upgradeHeaders = "Connection: Upgrade\r\nUpgrade: websocket\r\n";

// `request` with the header lines put right after its request line.
QByteArray withHeaders(const QByteArray &request, const QByteArray &headers)
{
    const qsizetype lineEnd = request.indexOf("\r\n") + 2;
    return request.left(lineEnd) + headers + request.mid(lineEnd);
}

// A request that gets an answer at once on either listener: the plain one serves the singers,
// the secure one the remote alone.
QByteArray quickRequest(bool secure)
{
    return get(secure ? "/kj/api/overview" : "/api/status");
}

int quickStatus(bool secure)
{
    return secure ? 401 : 200;
}

} // namespace

// What the connection layer makes of HTTP beyond one request and its reply, over real sockets on
// loopback: an interim reply for a phone that waits to send its body, HEAD, requests to upgrade
// the connection, and a phone that ends its side of the connection first.
class TestRequestProtocol : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Database> database;
    std::unique_ptr<SqlFixture> sql;
    std::unique_ptr<RequestServer> server;
    quint16 port = 0;
    quint16 httpsPort = 0;

    quint16 portFor(bool secure) const { return secure ? httpsPort : port; }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(KjRemoteAuth::setPassword(remotePassword));
        QVERIFY(KjRemoteAuth::setEnabled(true));
    }

    void init()
    {
        QVERIFY(TestSupport::openTwoSongLibrary(database, sql));
        httpsPort = TestSupport::freePort();
        QSettings().setValue(SettingsKeys::kjRemoteHttpsPort, httpsPort);
        server = std::make_unique<RequestServer>(database.get());
        QString failure;
        QVERIFY2(server->start(0, &failure), qPrintable(failure));
        QVERIFY(server->isKjRemoteSecure());
        port = server->port();
    }

    void cleanup()
    {
        server.reset();
        sql.reset();
        database.reset();
    }

    // A phone that waits to be asked for its body is asked as soon as the head is taken, and
    // answered once the body has come.
    void continueIsAskedForBeforeTheBody_data()
    {
        QTest::addColumn<bool>("secure");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("expectation");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("song request") << false << post("/api/requests", songRequest) << QByteArray("100-continue")
                                      << QByteArray(R"({"success":true})");
        QTest::newRow("written in capitals") << false << post("/api/requests", songRequest)
                                             << QByteArray("100-Continue") << QByteArray(R"({"success":true})");
        QTest::newRow("remote sign-in, answered on a later turn")
            << true << kjLogin(remotePassword) << QByteArray("100-continue") << QByteArray("\"token\"");
    }
    void continueIsAskedForBeforeTheBody()
    {
        QFETCH(bool, secure);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, expectation);
        QFETCH(QByteArray, answer);
        Connection phone;
        QVERIFY(phone.open(portFor(secure), secure));
        const qsizetype bodyStart = request.indexOf("\r\n\r\n") + 4;
        phone.send(withHeaders(request.left(bodyStart), "Expect: " + expectation + "\r\n"));
        QVERIFY2(phone.waitForBytes(continueReply.size()), "never asked for the body");
        QCOMPARE(phone.received, continueReply);

        phone.send(request.mid(bodyStart));
        QVERIFY(phone.waitForBytes(continueReply.size() + 1));
        phone.received.remove(0, continueReply.size());
        QVERIFY(phone.waitForReplies(1));
        QCOMPARE(phone.replies().first().status, 200);
        QVERIFY2(phone.replies().first().body.contains(answer), phone.replies().first().body.constData());
        QCOMPARE(phone.socket->state(), QAbstractSocket::ConnectedState);
    }

    // An HTTP/1.0 phone knows no interim replies, and a body over the limit is refused at once.
    void noInterimReplyWhereNoneBelongs_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::newRow("HTTP/1.0") << QByteArray("POST /api/requests HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: " +
                                                QByteArray::number(songRequest.size()) + "\r\n\r\n" + songRequest)
                                  << 200;
        QTest::newRow("body over the limit")
            << QByteArray("POST /api/requests HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2000000\r\n\r\n") << 413;
    }
    void noInterimReplyWhereNoneBelongs()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        Connection phone;
        QVERIFY(phone.open(port, false));
        phone.send(request);
        QVERIFY(phone.waitForReplies(1));
        QCOMPARE(phone.replies().first().status, status);
        QVERIFY(!phone.received.contains(" 100 "));
    }

    // A phone that sends its requests and then ends its side of the connection (as `nc -N` does)
    // gets every reply it asked for, in order, and then the connection closes.
    void halfClosedConnectionIsAnswered_data()
    {
        QTest::addColumn<QByteArray>("requests");
        QTest::addColumn<QByteArrayList>("answers");
        QTest::newRow("one request") << get("/api/status") << QByteArrayList{R"({"accepting":true})"};
        QTest::newRow("a queued search, then another request")
            << get("/api/songs?q=abba") + get("/api/status") << QByteArrayList{"Dancing Queen", R"({"accepting":true})"};
        QTest::newRow("a song request with its body") << post("/api/requests", songRequest)
                                                      << QByteArrayList{R"({"success":true})"};
        QTest::newRow("an unfinished head") << QByteArray("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n")
                                            << QByteArrayList{};
    }
    void halfClosedConnectionIsAnswered()
    {
        QFETCH(QByteArray, requests);
        QFETCH(QByteArrayList, answers);
        Connection phone;
        QVERIFY(phone.open(port, false));
        phone.send(requests);
        QCOMPARE(::shutdown(int(phone.socket->socketDescriptor()), SHUT_WR), 0);
        QVERIFY(phone.waitForClose());
        const QList<HttpReply> replies = phone.replies();
        QCOMPARE(replies.size(), answers.size());
        for (qsizetype i = 0; i < answers.size(); ++i)
            QVERIFY2(replies.at(i).body.contains(answers.at(i)), replies.at(i).body.constData());
    }

    // HEAD gets the status and headers GET would get, the body's length included, and no body:
    // the reply to the request behind it follows the head at once.
    void headGetsTheHeadOfGet_data()
    {
        QTest::addColumn<bool>("secure");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<int>("status");
        QTest::newRow("singer page") << false << QByteArray("/") << 200;
        QTest::newRow("status") << false << QByteArray("/api/status") << 200;
        QTest::newRow("queued search") << false << QByteArray("/api/songs?q=queen") << 200;
        QTest::newRow("remote page") << true << QByteArray("/kj") << 200;
        QTest::newRow("remote route without a token") << true << QByteArray("/kj/api/overview") << 401;
        QTest::newRow("route for POST only") << false << QByteArray("/api/requests") << 404;
        QTest::newRow("no such route") << false << QByteArray("/nowhere") << 404;
    }
    void headGetsTheHeadOfGet()
    {
        QFETCH(bool, secure);
        QFETCH(QByteArray, target);
        QFETCH(int, status);
        Connection asGet;
        QVERIFY(asGet.open(portFor(secure), secure));
        asGet.send(get(target));
        QVERIFY(asGet.waitForReplies(1));
        const HttpReply getReply = asGet.replies().first();
        QCOMPARE(getReply.status, status);

        Connection asHead;
        QVERIFY(asHead.open(portFor(secure), secure));
        asHead.bodilessReplies = {0};
        asHead.send("HEAD " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + quickRequest(secure));
        QVERIFY(asHead.waitForReplies(2));
        const HttpReply head = asHead.replies().first();
        QCOMPARE(head.status, status);
        QCOMPARE(head.header("Content-Length"), QByteArray::number(getReply.body.size()));
        QCOMPARE(head.header("Content-Type"), getReply.header("Content-Type"));
        const QByteArray afterHead = asHead.received.mid(asHead.received.indexOf("\r\n\r\n") + 4);
        QVERIFY2(afterHead.startsWith("HTTP/1.1 "), afterHead.left(80).constData());
        QCOMPARE(asHead.replies().at(1).status, quickStatus(secure));
        QCOMPARE(asHead.socket->state(), QAbstractSocket::ConnectedState);
    }

    // Nothing is upgraded: a request asking for another protocol, on a route answered at once or
    // on a later turn, gets the reply it would get without asking, and the connection serves the
    // request behind it.
    void upgradeRequestIsAnsweredAsAnyOther_data()
    {
        QTest::addColumn<bool>("secure");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<QByteArray>("answer");
        const QByteArray browser = "Connection: keep-alive, Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
        const QByteArray signIn = QJsonDocument(QJsonObject{{"email", "lee@example.com"}, {"password", "123456"}})
                                      .toJson(QJsonDocument::Compact);
        QTest::newRow("status") << false << get("/api/status") << upgradeHeaders << QByteArray(R"({"accepting":true})");
        QTest::newRow("song search") << false << get("/api/songs?q=abba") << upgradeHeaders << QByteArray("Dancing Queen");
        QTest::newRow("song search, as a browser opens a WebSocket")
            << false << get("/api/songs?q=abba") << browser << QByteArray("Dancing Queen");
        QTest::newRow("singer sign-in") << false << post("/api/login", signIn) << upgradeHeaders
                                        << QByteArray(R"("success":false)");
        QTest::newRow("remote sign-in") << true << kjLogin(remotePassword) << upgradeHeaders << QByteArray("\"token\"");
    }
    void upgradeRequestIsAnsweredAsAnyOther()
    {
        QFETCH(bool, secure);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, headers);
        QFETCH(QByteArray, answer);
        Connection phone;
        QVERIFY(phone.open(portFor(secure), secure));
        phone.send(withHeaders(request, headers) + quickRequest(secure));
        QVERIFY(phone.waitForReplies(2));
        const QList<HttpReply> replies = phone.replies();
        QCOMPARE(replies.first().status, 200);
        QVERIFY2(replies.first().body.contains(answer), replies.first().body.constData());
        QCOMPARE(replies.at(1).status, quickStatus(secure));
        QCOMPARE(phone.socket->state(), QAbstractSocket::ConnectedState);
    }
};

TUNEMILL_TEST_GUILESS_MAIN(TestRequestProtocol)
#include "tst_requestprotocol.moc"
