#include <QtTest>

#include <memory>
#include <optional>
#include <vector>

#include <sys/resource.h>

#include <QHttpServer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSslCipher>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>

#include "core/SettingsKeys.h"
#include "db/Database.h"
#include "platform/CertificateMaker.h"
#include "platform/OpenFileLimit.h"
#include "requests/KjRemoteAuth.h"
#include "requests/RequestListener.h"
#include "requests/RequestServer.h"
#include "support/LogCapture.h"
#include "support/SqlFixture.h"
#include "support/TestMain.h"

#include "HttpClient.h"
#include "TwoSongLibrary.h"

using TestSupport::Connection;
using TestSupport::HttpReply;
using TestSupport::get;
using TestSupport::kjLogin;
using TestSupport::post;
using TestSupport::LogCapture;
using TestSupport::SqlFixture;

namespace {

const QString remotePassword = QStringLiteral("stage-door-42");

void appendShort(QByteArray &out, int value)
{
    out.append(char((value >> 8) & 0xff));
    out.append(char(value & 0xff));
}

// A TLS ClientHello record offering `version` and the cipher suites, as a client library would
// write it but without that library's own policy on what it may offer.
QByteArray clientHello(int version, const QList<int> &suites)
{
    QByteArray extensions;
    // Groups: secp256r1 and x25519.
    appendShort(extensions, 0x000a);
    appendShort(extensions, 6);
    appendShort(extensions, 4);
    appendShort(extensions, 0x0017);
    appendShort(extensions, 0x001d);
    // Point formats: uncompressed.
    appendShort(extensions, 0x000b);
    appendShort(extensions, 2);
    extensions.append(char(1)).append(char(0));
    // Signatures: RSA-PSS and PKCS#1 with SHA-256.
    appendShort(extensions, 0x000d);
    appendShort(extensions, 6);
    appendShort(extensions, 4);
    appendShort(extensions, 0x0804);
    appendShort(extensions, 0x0401);

    QByteArray hello;
    appendShort(hello, version);
    hello += QByteArray(32, '\x2a');
    hello.append(char(0));
    appendShort(hello, int(suites.size()) * 2);
    for (const int suite : suites)
        appendShort(hello, suite);
    hello.append(char(1)).append(char(0));
    appendShort(hello, int(extensions.size()));
    hello += extensions;

    QByteArray record;
    record.append(char(22));
    appendShort(record, 0x0301);
    appendShort(record, int(hello.size()) + 4);
    record.append(char(1)).append(char(0));
    appendShort(record, int(hello.size()));
    return record + hello;
}

} // namespace

// The connection layer in front of the HTTP server, over real sockets on loopback: the TLS
// handshake, request limits, one request at a time per connection, and closing on request.
class TestRequestConnection : public QObject {
    Q_OBJECT

private:
    // The server receives a raw pointer to the database, so the database has to exist first and go
    // last.
    std::unique_ptr<Database> database;
    std::unique_ptr<SqlFixture> sql;
    std::unique_ptr<RequestServer> server;
    // Both ports are chosen anew in init. This one is passed to start(), while the HTTPS port
    // reaches the server through the settings.
    quint16 port = 0;
    quint16 httpsPort = 0;
    // The process's open-file limit as it was, while a test runs under a lower one.
    std::optional<rlimit> loweredOpenFiles;

    void startServer(const RequestLimits &limits = {})
    {
        server = std::make_unique<RequestServer>(database.get());
        server->setRequestLimits(limits);
        QString failure;
        QVERIFY2(server->start(0, &failure), qPrintable(failure));
        QVERIFY(server->isKjRemoteSecure());
        port = server->port();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // As the program does at its start: the silent connections below need room.
        OpenFileLimit::raiseToHardLimit();
        QVERIFY(KjRemoteAuth::setPassword(remotePassword));
        QVERIFY(KjRemoteAuth::setEnabled(true));
    }

    void init()
    {
        QVERIFY(TestSupport::openTwoSongLibrary(database, sql));
        httpsPort = TestSupport::freePort();
        QSettings().setValue(SettingsKeys::kjRemoteHttpsPort, httpsPort);
    }

    // Runs after a failed test as well, so a lowered open-file limit can't leak into later ones.
    // Restoring works without special rights because the test lowers the soft limit and leaves the
    // hard one alone.
    void cleanup()
    {
        if (loweredOpenFiles) {
            QCOMPARE(setrlimit(RLIMIT_NOFILE, &*loweredOpenFiles), 0);
            loweredOpenFiles.reset();
        }
        // The server goes first, while the database it points to still exists.
        server.reset();
        sql.reset();
        database.reset();
    }

    // Connections that close before their TLS hello, and silent ones held open, neither stop
    // the remote's listener nor slow a sign-in.
    void remoteStaysReachableThroughAbortedAndSilentConnections()
    {
        constexpr int silentCount = 300;
        // The listener's cap follows from the open-file limit; under a low one it rightly pushes
        // silent connections out to make room.
        const int cap = RequestListener::connectionCapFor(OpenFileLimit::current());
        if (cap <= silentCount) {
            rlimit limit{};
            getrlimit(RLIMIT_NOFILE, &limit);
            QSKIP(qPrintable(QStringLiteral("The hard open-file limit of %1 leaves a listener room for %2 connections; "
                                            "this test holds %3 silent ones and a sign-in")
                                 .arg(qulonglong(limit.rlim_max))
                                 .arg(cap)
                                 .arg(silentCount)));
        }
        startServer();
        for (int batch = 0; batch < 50; ++batch) {
            std::vector<std::unique_ptr<QTcpSocket>> sockets;
            for (int i = 0; i < 20; ++i) {
                sockets.push_back(std::make_unique<QTcpSocket>());
                sockets.back()->connectToHost(QHostAddress::LocalHost, httpsPort);
            }
            QTRY_VERIFY_WITH_TIMEOUT(std::all_of(sockets.cbegin(), sockets.cend(),
                                                 [](const auto &s) { return s->state() == QAbstractSocket::ConnectedState; }),
                                     10000);
            for (auto &socket : sockets)
                socket->abort();
            QCoreApplication::processEvents();
        }
        std::vector<std::unique_ptr<QTcpSocket>> silent;
        for (int i = 0; i < silentCount; ++i) {
            silent.push_back(std::make_unique<QTcpSocket>());
            silent.back()->connectToHost(QHostAddress::LocalHost, httpsPort);
            if (i % 20 == 19)
                QCoreApplication::processEvents();
        }
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(silent.cbegin(), silent.cend(),
                                             [](const auto &s) { return s->state() == QAbstractSocket::ConnectedState; }),
                                 10000);

        QElapsedTimer elapsed;
        elapsed.start();
        Connection remote;
        QVERIFY(remote.open(httpsPort, true));
        remote.send(kjLogin(remotePassword));
        QVERIFY(remote.waitForReplies(1));
        QCOMPARE(remote.replies().first().status, 200);
        QVERIFY(QJsonDocument::fromJson(remote.replies().first().body).object().contains("token"));
        // Generous for a loaded machine; the benchmark measures the real figure.
        QVERIFY2(elapsed.elapsed() < 5000, qPrintable(QString::number(elapsed.elapsed())));
        for (const auto &socket : silent)
            QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
    }

    void silentHandshakeIsCutOff()
    {
        RequestLimits limits;
        limits.handshakeTimeoutMs = 200;
        startServer(limits);
        QTcpSocket silent;
        silent.connectToHost(QHostAddress::LocalHost, httpsPort);
        // Blocking here is fine, as the system completes a TCP connection to a listening socket
        // even before the server's event loop accepts it. The close that follows needs the
        // server's timer, hence a wait that runs events.
        QVERIFY(silent.waitForConnected(5000));
        QTRY_COMPARE_WITH_TIMEOUT(silent.state(), QAbstractSocket::UnconnectedState, 10000);
    }

    // A completed request comes first, so the close is due to the quiet time after an answer and
    // not to an unfinished request.
    void idleConnectionIsClosed()
    {
        RequestLimits limits;
        limits.idleTimeoutMs = 200;
        startServer(limits);
        Connection phone;
        QVERIFY(phone.open(port, false));
        phone.send(get("/api/status"));
        QVERIFY(phone.waitForReplies(1));
        QVERIFY(phone.waitForClose());
    }

    // A handshake the remote refuses is answered with the TLS library's fatal alert before the
    // connection closes. The hellos are written byte by byte: this machine's own client library
    // may not offer what they do at all.
    void refusedHandshakeIsAnsweredWithAnAlert_data()
    {
        QTest::addColumn<QByteArray>("hello");
        QTest::addColumn<int>("alert");
        QTest::newRow("TLS 1.0 only: protocol version")
            << clientHello(0x0301, {0xc013, 0x002f}) << 70;
        QTest::newRow("TLS 1.2 with RSA key exchange only: handshake failure")
            << clientHello(0x0303, {0x009c, 0x003c, 0x002f}) << 40;
    }
    void refusedHandshakeIsAnsweredWithAnAlert()
    {
        QFETCH(QByteArray, hello);
        QFETCH(int, alert);
        startServer();
        Connection remote;
        QVERIFY(remote.open(httpsPort, false));
        remote.send(hello);
        QVERIFY2(remote.waitForBytes(7), "closed without an alert");
        // An alert record: content type 21, TLS 1.x, two bytes of level (fatal) and description.
        QCOMPARE(int(remote.received.at(0)), 21);
        QCOMPARE(int(remote.received.at(1)), 3);
        QCOMPARE(remote.received.mid(3, 2), QByteArray("\x00\x02", 2));
        QCOMPARE(int(remote.received.at(5)), 2);
        QCOMPARE(int(remote.received.at(6)), alert);
        QVERIFY(remote.waitForClose());
    }

    void forwardSecrecyOnly_data()
    {
        QTest::addColumn<QString>("cipher");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("ECDHE with RSA") << "ECDHE-RSA-AES128-GCM-SHA256" << true;
        QTest::newRow("RSA key exchange, AES-GCM") << "AES256-GCM-SHA384" << false;
        QTest::newRow("RSA key exchange, AES-CBC") << "AES128-SHA256" << false;
        QTest::newRow("finite-field DHE") << "DHE-RSA-AES128-GCM-SHA256" << false;
    }
    void forwardSecrecyOnly()
    {
        QFETCH(QString, cipher);
        QFETCH(bool, accepted);
        const QSslCipher wanted(cipher);
        if (wanted.isNull())
            QSKIP(qPrintable(QStringLiteral("this machine's TLS library can't offer %1 (serverOffersForwardSecrecyOnly "
                                            "checks the server's side)").arg(cipher)));
        startServer();
        Connection remote;
        QCOMPARE(remote.open(httpsPort, true, {wanted}), accepted);
        if (accepted) {
            QCOMPARE(static_cast<QSslSocket *>(remote.socket.get())->sessionCipher().name(), cipher);
            QCOMPARE(static_cast<QSslSocket *>(remote.socket.get())->sessionProtocol(), QSsl::TlsV1_2);
        }
    }

    // Whatever this machine's TLS library can build, the remote's listener offers TLS 1.2 suites
    // only with an ephemeral elliptic-curve key exchange.
    void serverOffersForwardSecrecyOnly()
    {
        startServer();
        const QList<QTcpServer *> listeners = server->secureServer->servers();
        QCOMPARE(listeners.size(), 1);
        const auto *listener = qobject_cast<RequestListener *>(listeners.first());
        QVERIFY(listener && listener->tlsConfiguration());
        const QList<QSslCipher> offered = listener->tlsConfiguration()->ciphers();
        QVERIFY(!offered.isEmpty());
        for (const QSslCipher &cipher : offered) {
            if (cipher.protocol() != QSsl::TlsV1_3)
                QVERIFY2(cipher.keyExchangeMethod() == QLatin1String("ECDH"), qPrintable(cipher.name()));
        }
    }

    // A handshake that fails on the server's side (here a key that is not the certificate's) is
    // logged, once for a burst of such connections.
    void serverSideHandshakeFailureIsLogged()
    {
        QByteArray certificate;
        QByteArray key;
        QByteArray otherCertificate;
        QByteArray otherKey;
        QString error;
        QVERIFY2(CertificateMaker::createCertificate({}, 30, &certificate, &key, &error), qPrintable(error));
        QVERIFY2(CertificateMaker::createCertificate({}, 30, &otherCertificate, &otherKey, &error), qPrintable(error));
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(QSslCertificate(certificate, QSsl::Der));
        configuration.setPrivateKey(QSslKey(otherKey, QSsl::Rsa, QSsl::Der, QSsl::PrivateKey));
        RequestListener listener;
        listener.setSslConfiguration(configuration);
        listener.setLimits({});
        QVERIFY(listener.listen(QHostAddress::LocalHost, 0));

        LogCapture log;
        for (int i = 0; i < 3; ++i) {
            Connection remote;
            QVERIFY(!remote.open(listener.serverPort(), true));
        }
        QCOMPARE(log.count(QStringLiteral("[RequestServer] Couldn't secure a KJ Remote connection: ")), 1);
        QVERIFY2(log.contains(spdlog::level::warn, QStringLiteral("private key")), qPrintable(log.texts().join('\n')));
    }

    // The client uses its default configuration here, so reaching version 1.3 shows that the
    // server's cipher restrictions for 1.2 don't hold the newer version back.
    void tlsOneThreeIsOffered()
    {
        startServer();
        Connection remote;
        QVERIFY(remote.open(httpsPort, true));
        QCOMPARE(static_cast<QSslSocket *>(remote.socket.get())->sessionProtocol(), QSsl::TlsV1_3);
        remote.send(get("/kj"));
        QVERIFY(remote.waitForReplies(1));
        QCOMPARE(remote.replies().first().status, 200);
    }

    void oversizedRequestsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        // The part before the filler is 14 characters, so the target is 14 + 9216 = 9230 bytes,
        // against a limit of 8192.
        const QByteArray longTarget = "/api/status?x=" + QByteArray(9 * 1024, 'a');
        // No body follows the head in this row or the next, so the refusal must come from the
        // announced length alone. The limit is 1048576 bytes, and 1048577 is the smallest length
        // beyond it.
        QTest::newRow("body announced over 1 MiB")
            << QByteArray("POST /api/requests HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000\r\n\r\n") << 413;
        QTest::newRow("body one byte over 1 MiB")
            << QByteArray("POST /api/requests HTTP/1.1\r\nHost: x\r\nContent-Length: 1048577\r\n\r\n") << 413;
        QTest::newRow("target over 8 KiB") << get(longTarget) << 414;
        // There is no line end to wait for, so the limit has to apply to the bytes received so
        // far. Otherwise the server would go on buffering.
        QTest::newRow("request line without its end") << QByteArray("GET /" + QByteArray(64 * 1024, 'a')) << 414;
        QTest::newRow("headers over 16 KiB")
            << get("/api/status", "X-Filler: " + QByteArray(17 * 1024, 'b') + "\r\n") << 431;
        // No single line here is long. The limit counts the headers together, so splitting them up
        // doesn't get round it.
        QTest::newRow("many headers over 16 KiB")
            << get("/api/status", QByteArray("X-Filler: bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\r\n").repeated(500)) << 431;
        // Each filler line is 13 bytes, so 2000 of them make 26000, past 16384 without the blank
        // line that would end the head.
        QTest::newRow("headers without their end")
            << QByteArray("GET /api/status HTTP/1.1\r\n" + QByteArray("X-Filler: b\r\n").repeated(2000)) << 431;
        // A chunked body doesn't state its size up front, so it is answered with 411, which asks
        // for a length.
        QTest::newRow("chunked body") << QByteArray("POST /api/requests HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                                                    "5\r\nhello\r\n0\r\n\r\n")
                                      << 411;
        QTest::newRow("two lengths") << QByteArray("POST /api/requests HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}")
                                     << 400;
        QTest::newRow("length not a number")
            << QByteArray("POST /api/requests HTTP/1.1\r\nContent-Length: -1\r\n\r\n") << 400;
    }
    void oversizedRequestsAreRefused()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        startServer();
        Connection phone;
        QVERIFY(phone.open(port, false));
        phone.send(request);
        // The refusal must arrive as a complete reply before the connection closes, so the phone
        // can learn the reason instead of seeing a broken connection.
        QVERIFY(phone.waitForReplies(1));
        QCOMPARE(phone.replies().first().status, status);
        QCOMPARE(phone.replies().first().header("Connection"), QByteArray("close"));
        QVERIFY(phone.waitForClose());
    }

    void requestsAtTheLimitsAreServed()
    {
        startServer();
        Connection phone;
        QVERIFY(phone.open(port, false));
        // Takes off the 14 characters of "/api/status?x=" to land on exactly 8192 bytes. The 7 KiB
        // header sent along shows that target and headers are measured separately: together they
        // exceed 8 KiB.
        const QByteArray target = "/api/status?x=" + QByteArray(8 * 1024 - 14, 'a');
        QCOMPARE(target.size(), 8 * 1024);
        phone.send(get(target, "X-Filler: " + QByteArray(7 * 1024, 'b') + "\r\n"));
        QJsonObject body{{"singerName", "Lee"}, {"songId", 1}, {"pad", ""}};
        QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
        // The first serialisation, with an empty pad, measures the fixed part, which is 40 bytes.
        // The pad is then 1048576 - 40 = 1048536 letters, and as "p" needs no escaping, each adds
        // exactly one byte.
        body["pad"] = QString(1024 * 1024 - bytes.size(), QLatin1Char('p'));
        bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
        QCOMPARE(bytes.size(), 1024 * 1024);
        // Sent without waiting for the first answer, so a body of full size also has to survive
        // being queued behind another request.
        phone.send(post("/api/requests", bytes));
        QVERIFY(phone.waitForReplies(2));
        QCOMPARE(phone.replies().at(0).body, QByteArray(R"({"accepting":true})"));
        QCOMPARE(phone.replies().at(1).body, QByteArray(R"({"success":true})"));
        // The stored request shows that the large body reached the handler whole, beyond merely
        // being let through.
        QCOMPARE(database->pendingRequests().size(), 1);
        QCOMPARE(phone.socket->state(), QAbstractSocket::ConnectedState);
    }

    // Bytes past the announced body are the next request's head, held to the same limits.
    void bodyBeyondItsLengthIsNotBuffered()
    {
        startServer();
        Connection phone;
        QVERIFY(phone.open(port, false));
        // The 2 announced bytes form the first body. The 4 MiB of "z" after them contain no line
        // end, so they read as an endless request head.
        phone.send(post("/api/requests", "{}") + QByteArray(4 * 1024 * 1024, 'z'));
        QVERIFY(phone.waitForClose());
        const QList<HttpReply> replies = phone.replies();
        QCOMPARE(replies.size(), 2);
        QCOMPARE(replies.at(0).status, 200);
        // Either status is accepted, depending on whether the excess is judged as an overlong
        // request line or as overlong headers. The first request is still answered normally.
        QVERIFY(replies.at(1).status == 414 || replies.at(1).status == 431);
    }

    void connectionCloseIsHonoured_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<bool>("closes");
        QTest::newRow("Connection: close") << get("/api/status", "Connection: close\r\n") << true;
        QTest::newRow("among other tokens") << get("/api/status", "Connection: Upgrade, CLOSE\r\n") << true;
        QTest::newRow("HTTP/1.0") << QByteArray("GET /api/status HTTP/1.0\r\n\r\n") << true;
        QTest::newRow("HTTP/1.0 keep-alive")
            << QByteArray("GET /api/status HTTP/1.0\r\nConnection: keep-alive\r\n\r\n") << false;
        QTest::newRow("HTTP/1.1") << get("/api/status") << false;
        QTest::newRow("HEAD, answered without a body")
            << QByteArray("HEAD /api/status HTTP/1.1\r\nHost: x\r\n\r\n") + get("/api/status") << false;
    }
    void connectionCloseIsHonoured()
    {
        QFETCH(QByteArray, request);
        QFETCH(bool, closes);
        startServer();
        Connection phone;
        QVERIFY(phone.open(port, false));
        if (request.startsWith("HEAD "))
            phone.bodilessReplies = {0};
        // A request pipelined behind the closing one is not answered.
        phone.send(request + get("/api/rotation"));
        QVERIFY(phone.waitForReplies(1));
        if (!request.startsWith("HEAD "))
            QCOMPARE(phone.replies().first().body, QByteArray(R"({"accepting":true})"));
        if (closes) {
            QVERIFY(phone.waitForClose());
            QCOMPARE(phone.replies().size(), 1);
        } else {
            QVERIFY(phone.waitForReplies(2));
            QCOMPARE(phone.socket->state(), QAbstractSocket::ConnectedState);
        }
    }

    // Nothing is upgraded: a request asking for it is answered as any other, and a request
    // pipelined behind it gets its own reply on the connection kept open.
    void oneReplyToEachRequest()
    {
        startServer();
        Connection phone;
        QVERIFY(phone.open(port, false));
        phone.send(get("/api/status", "Connection: Upgrade\r\nUpgrade: websocket\r\n") + get("/api/rotation"));
        QVERIFY(phone.waitForReplies(2));
        const QList<HttpReply> replies = phone.replies();
        QCOMPARE(replies.size(), 2);
        QCOMPARE(replies.first().body, QByteArray(R"({"accepting":true})"));
        QCOMPARE(replies.at(1).body, QByteArray(R"({"rotation":[]})"));
        QCOMPARE(phone.socket->state(), QAbstractSocket::ConnectedState);
    }

    // A request behind a queued song search on the same connection is answered after it.
    void pipelinedRepliesKeepTheirOrder()
    {
        startServer();
        // Ten other connections put searches in first, making it likely that the phone's own
        // search has to wait and that the quick status request behind it could overtake.
        std::vector<std::unique_ptr<Connection>> others;
        for (int i = 0; i < 10; ++i) {
            others.push_back(std::make_unique<Connection>());
            QVERIFY(others.back()->open(port, false));
            others.back()->send(get("/api/songs?q=queen"));
        }
        Connection phone;
        QVERIFY(phone.open(port, false));
        // The four requests go out in one write, alternating searches with quick requests. Each
        // reply is then recognised by its content, so a swapped pair would show.
        phone.send(get("/api/songs?q=abba") + get("/api/status") + get("/api/songs?q=rhapsody") + get("/api/rotation"));
        QVERIFY(phone.waitForReplies(4));
        const QList<HttpReply> replies = phone.replies();
        QVERIFY(replies.at(0).body.contains("Dancing Queen"));
        QVERIFY(!replies.at(0).body.contains("Bohemian"));
        QCOMPARE(replies.at(1).body, QByteArray(R"({"accepting":true})"));
        QVERIFY(replies.at(2).body.contains("Bohemian Rhapsody"));
        QCOMPARE(replies.at(3).body, QByteArray(R"({"rotation":[]})"));
        for (const auto &other : others)
            QVERIFY(other->waitForReplies(1));
    }

    // A phone that asks and never reads its replies is not answered without bound.
    void unreadRepliesStopTheReading()
    {
        startServer();
        QTcpSocket phone;
        // Qt takes at most one byte from the system at a time and the test reads nothing, so the
        // receive buffer fills and TCP holds the sender back. Connection can't be used here
        // because it reads whatever arrives.
        phone.setReadBufferSize(1);
        phone.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(phone.waitForConnected(5000));
        const QByteArray many = get("/").repeated(2000);
        phone.write(many);
        // Pages pile up in the kernel's buffers and the server's, then the server stops asking.
        for (int i = 0; i < 100; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Not reading is no reason to be cut off at once: the server leaves the requests waiting
        // and keeps the connection.
        QVERIFY(phone.state() == QAbstractSocket::ConnectedState);
        // The server still answers everyone else.
        QCOMPARE(TestSupport::httpRequest(port, "GET", "/api/status").status, 200);
    }

    // Header lines the HTTP server behind would read otherwise: with the length unseen there,
    // the "body" would be answered as a request of its own, past every size limit. Request
    // lines it cannot read at all, which it would drop without a word, are answered as well.
    void ambiguousFramingIsRefused_data()
    {
        QTest::addColumn<QByteArray>("request");
        const QByteArray longUrl = get("/api/status?x=" + QByteArray(900 * 1024, 'a'));
        const QByteArray longHeaders = get("/api/status", "X-Filler: " + QByteArray(900 * 1024, 'b') + "\r\n");
        const QByteArray inner = get("/api/status");
        const auto lengthWith = [](const QByteArray &separator, const QByteArray &body) {
            return "POST /api/requests HTTP/1.1\r\nHost: x\r\nContent-Length" + separator +
                   QByteArray::number(body.size()) + "\r\n\r\n" + body;
        };
        QTest::newRow("space before the colon, a long URL behind") << lengthWith(" : ", longUrl);
        QTest::newRow("tab before the colon, long headers behind") << lengthWith("\t: ", longHeaders);
        QTest::newRow("folded line") << get("/api/status", "X-Note: a\r\n b\r\n");
        QTest::newRow("name with a slash") << get("/api/status", "X/Note: a\r\n");
        QTest::newRow("name with a non-ASCII letter") << get("/api/status", "X-N\xc3\xb6te: a\r\n");
        QTest::newRow("empty name") << get("/api/status", ": a\r\n");
        QTest::newRow("carriage return inside a line")
            << QByteArray("POST /api/requests HTTP/1.1\r\nHost: x\rContent-Length: " + QByteArray::number(inner.size()) +
                          "\r\n\r\n" + inner);
        QTest::newRow("NUL in a value") << get("/api/status", QByteArray("X-Note: a\0b\r\n", 13));
        QTest::newRow("same length twice")
            << QByteArray("POST /api/requests HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\n{}");
        QTest::newRow("length and chunked")
            << QByteArray("POST /api/requests HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "0\r\n\r\n");
        QTest::newRow("chunked twice")
            << QByteArray("POST /api/requests HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"
                          "\r\n0\r\n\r\n");
        QTest::newRow("CONNECT") << QByteArray("CONNECT 127.0.0.1:443 HTTP/1.1\r\nHost: x\r\n\r\n") + inner;
        QTest::newRow("two spaces in the request line") << QByteArray("GET  /api/status HTTP/1.1\r\nHost: x\r\n\r\n");
        QTest::newRow("version not HTTP") << QByteArray("GET /kj FOO/1.1\r\nHost: x\r\n\r\n");
        QTest::newRow("two-digit minor version") << QByteArray("GET /api/status HTTP/1.10\r\nHost: x\r\n\r\n");
        QTest::newRow("lower-case version") << QByteArray("GET /api/status http/1.1\r\nHost: x\r\n\r\n");
    }
    void ambiguousFramingIsRefused()
    {
        QFETCH(QByteArray, request);
        startServer();
        Connection phone;
        QVERIFY(phone.open(port, false));
        phone.send(request);
        QVERIFY(phone.waitForClose());
        const QList<HttpReply> replies = phone.replies();
        QCOMPARE(replies.size(), 1);
        QCOMPARE(replies.first().status, 400);
        QCOMPARE(replies.first().header("Connection"), QByteArray("close"));
    }

    // A phone that sends its request head a byte at a time, each well within the idle time, is
    // cut off once the head's time is up.
    void slowHeadIsCutOff_data()
    {
        // The second row has no request line at all. Blank lines ahead of a request must use up
        // the head's time as well, or they could hold a connection open.
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<QByteArray>("drip");
        QTest::newRow("header bytes") << QByteArray("GET /api/status HTTP/1.1\r\nX-Slow: ") << QByteArray("a");
        QTest::newRow("blank lines") << QByteArray() << QByteArray("\r\n");
    }
    void slowHeadIsCutOff()
    {
        QFETCH(QByteArray, start);
        QFETCH(QByteArray, drip);
        RequestLimits limits;
        limits.headTimeoutMs = 300;
        startServer(limits);
        Connection phone;
        QVERIFY(phone.open(port, false));
        phone.send(start);
        // At one piece every 50 ms, the 300 ms limit should fall after about six. The loop allows
        // 100 of them, roughly five seconds, before the check below fails the test.
        for (int i = 0; i < 100 && phone.socket->state() == QAbstractSocket::ConnectedState; ++i) {
            phone.send(drip);
            QTest::qWait(50);
        }
        QCOMPARE(phone.socket->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(phone.replies().size(), 1);
        // The phone is told with a 408 before the close, although its request was still
        // incomplete.
        QCOMPARE(phone.replies().first().status, 408);
    }

    // At the connection cap, a new connection pushes out the one that has waited longest
    // without completing a request, and a phone that speaks is answered at once. Without a
    // stated cap it follows from the open-file limit, with room kept for the program's files.
    void fullListenerPushesOutTheLongestWaiting_data()
    {
        // A maximum of 0 means that none is stated and the server works one out. An open-file
        // limit of 0 means the test leaves the process's limit alone.
        QTest::addColumn<int>("maxConnections");
        QTest::addColumn<int>("openFileLimit");
        QTest::addColumn<int>("cap");
        QTest::newRow("stated cap") << 10 << 0 << 10;
        QTest::newRow("from the open-file limit") << 0 << 400 << 24;
    }
    void fullListenerPushesOutTheLongestWaiting()
    {
        QFETCH(int, maxConnections);
        QFETCH(int, openFileLimit);
        QFETCH(int, cap);
        if (openFileLimit > 0) {
            rlimit limit{};
            QCOMPARE(getrlimit(RLIMIT_NOFILE, &limit), 0);
            // Saved before the change, so cleanup can restore it even if a later check fails. The
            // limit has to be lowered before startServer, since the server derives its cap from
            // it.
            loweredOpenFiles = limit;
            limit.rlim_cur = rlim_t(openFileLimit);
            QCOMPARE(setrlimit(RLIMIT_NOFILE, &limit), 0);
        }
        RequestLimits limits;
        limits.maxConnections = maxConnections;
        startServer(limits);

        // Answered first, then waiting longer than any of the slow ones.
        Connection early;
        QVERIFY(early.open(port, false));
        early.send(get("/api/status"));
        QVERIFY(early.waitForReplies(1));
        std::vector<std::unique_ptr<Connection>> slow;
        // With a cap of 10 there are 12 slow connections, plus the early one and the phone: 14, or
        // four too many. The early one and slow 0, 1 and 2 have to go, leaving nine slow ones and
        // the phone.
        for (int i = 0; i < cap + 2; ++i) {
            slow.push_back(std::make_unique<Connection>());
            QVERIFY(slow.back()->open(port, false));
            slow.back()->send("GET /api/status HTTP/1.1\r\nX-Slow: ");
            // The short pause gives the connections clearly different ages, so which one has
            // waited longest isn't left to chance.
            QTest::qWait(10);
        }
        Connection phone;
        QVERIFY(phone.open(port, false));
        phone.send(get("/api/status"));
        QVERIFY(phone.waitForReplies(1));
        QCOMPARE(phone.replies().first().body, QByteArray(R"({"accepting":true})"));

        // An earlier answered request gives no lasting protection: this connection has been
        // waiting since before the slow ones began, so it goes first.
        QVERIFY(early.waitForClose());
        for (int i = 0; i < 3; ++i)
            QVERIFY2(slow.at(i)->waitForClose(), qPrintable(QString::number(i)));
        // The rest must survive, proving that a new arrival pushes out no more connections than it
        // needs.
        for (size_t i = 3; i < slow.size(); ++i)
            QVERIFY2(slow.at(i)->socket->state() == QAbstractSocket::ConnectedState, qPrintable(QString::number(i)));
    }

    // One address that keeps opening connections gives up its own at the cap: a slow phone
    // from another address, waiting longer than any of them, is still answered.
    void fullListenerPushesOutTheBusiestAddressFirst()
    {
        RequestLimits limits;
        limits.maxConnections = 10;
        startServer(limits);
        Connection phone;
        QVERIFY(phone.open(port, false, {}, QHostAddress(QStringLiteral("127.0.0.2"))));
        phone.send("GET /api/status HTTP/1.1\r\n");
        std::vector<std::unique_ptr<Connection>> flood;
        for (int i = 0; i < 3 * limits.maxConnections; ++i) {
            flood.push_back(std::make_unique<Connection>());
            QVERIFY(flood.back()->open(port, false));
        }
        // Answered once every connection before it has been taken in.
        flood.back()->send(get("/api/status"));
        QVERIFY(flood.back()->waitForReplies(1));
        phone.send("Host: 127.0.0.1\r\n\r\n");
        QVERIFY(phone.waitForReplies(1));
        QCOMPARE(phone.replies().first().body, QByteArray(R"({"accepting":true})"));
        QVERIFY(flood.front()->waitForClose());
    }
};

TUNEMILL_TEST_GUILESS_MAIN(TestRequestConnection)
#include "tst_requestconnection.moc"
