#include <QtTest>

#include <memory>

#include <sys/socket.h>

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
using TestSupport::post;
using TestSupport::SqlFixture;

namespace {

const QString remotePassword = QStringLiteral("stage-door-42");
const QByteArray songRequest = R"({"singerName":"Lee","songId":1})";

} // namespace

// What the connection layer makes of HTTP beyond one request and its reply, over real sockets on
// loopback: a phone that ends its side of the connection first.
class TestRequestProtocol : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Database> database;
    std::unique_ptr<SqlFixture> sql;
    std::unique_ptr<RequestServer> server;
    quint16 port = 0;
    quint16 httpsPort = 0;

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

};

TUNEMILL_TEST_GUILESS_MAIN(TestRequestProtocol)
#include "tst_requestprotocol.moc"
