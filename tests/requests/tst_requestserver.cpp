#include <QtTest>

#include <algorithm>
#include <memory>

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QProcess>
#include <QSettings>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTcpServer>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "HttpClient.h"
#include "RouteTable.h"
#include "core/SettingsKeys.h"
#include "db/Database.h"
#include "platform/DataProtection.h"
#include "requests/KjRemoteAuth.h"
#include "requests/RequestServer.h"
#include "requests/SelfSignedCert.h"
#include "support/LogCapture.h"
#include "support/TestMain.h"

using TestSupport::freshFolder;
using TestSupport::httpRequest;
using TestSupport::HttpReply;
using TestSupport::LogCapture;
using TestSupport::RouteAccess;
using TestSupport::RouteEntry;

// Lets a RouteEntry travel inside a QVariant, which the data column and QFETCH of the route tests
// rely on.
Q_DECLARE_METATYPE(RouteEntry)

namespace {

// The default exit code of -1 also stands for a run that timed out or crashed, so it can't be
// confused with a success.
struct ToolResult {
    int exitCode = -1;
    QByteArray output;
};

// Runs a command-line tool while the event loop keeps serving the listeners of this thread.
ToolResult runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    QEventLoop loop;
    // Both signals have to end the loop, because a program that fails to start reports
    // errorOccurred but never finished.
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    // Caps the wait at 20 seconds. The loop is the timer's context object, so a timer still
    // pending when this function returns is dropped with it.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Gives the tool an immediate end of input. An interactive client such as openssl s_client
    // would otherwise wait for typing until the timeout.
    process.closeWriteChannel();
    // A start that fails at once has already sent its signal, and a quit before exec has no
    // effect, so entering the loop then would waste the full timeout.
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    // Still running here means the tool hung. It is killed and waited for so that the QProcess is
    // not destroyed with a live child, and its partial output is discarded.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    // The exit code has a meaning only after a normal exit, so a crash is reported as -1.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAll()};
}

// A body that is not a JSON object gives an empty object, so later checks for a key fail instead
// of needing an error path here.
QJsonObject jsonOf(const HttpReply &reply)
{
    return QJsonDocument::fromJson(reply.body).object();
}

template <typename T>
QByteArray derOf(T *object, int (*encode)(const T *, unsigned char **))
{
    unsigned char *out = nullptr;
    const int length = encode(object, &out);
    const QByteArray der = length > 0 ? QByteArray(reinterpret_cast<const char *>(out), length) : QByteArray();
    OPENSSL_free(out);
    return der;
}

// Stores a certificate as earlier versions made it, with a 2048-bit RSA key, for the addresses the
// server asks for.
bool storeRsa2048Certificate()
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048)),
                                                            &EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), &X509_free);
    if (!key || !certificate)
        return false;
    X509 *x = certificate.get();
    X509_NAME *name = X509_get_subject_name(x);
    if (X509_set_version(x, 2) != 1 || ASN1_INTEGER_set(X509_get_serialNumber(x), 1) != 1
        || !X509_gmtime_adj(X509_getm_notBefore(x), -86400) || !X509_time_adj_ex(X509_getm_notAfter(x), 397, 0, nullptr)
        || X509_set_pubkey(x, key.get()) != 1
        || X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Tunemill Remote"),
                                      -1, -1, 0) != 1
        || X509_set_issuer_name(x, name) != 1 || X509_sign(x, key.get(), EVP_sha256()) <= 0)
        return false;
    QStringList addresses = RequestServer::candidateAddresses() << QStringLiteral("127.0.0.1");
    addresses.removeDuplicates();
    std::sort(addresses.begin(), addresses.end());
    QSettings().setValue(SettingsKeys::kjRemoteCertificateIps, addresses);
    const QByteArray sealed =
        DataProtection::protect(SelfSignedCert::pack(derOf<X509>(x, i2d_X509), derOf<EVP_PKEY>(key.get(), i2d_PrivateKey)));
    QFile file(SelfSignedCert::certificateFilePath());
    return !sealed.isEmpty() && QDir().mkpath(QFileInfo(file).absolutePath()) && file.open(QIODevice::WriteOnly)
        && file.write(sealed) == sealed.size();
}

// A listener that keeps a port busy for as long as it lives.
struct PortBlocker {
    QTcpServer server;
    // A failed listen is not reported here, so callers that depend on the outcome ask
    // server.isListening(). Used as a temporary it acts as a probe: the port is released at the
    // end of the full expression.
    explicit PortBlocker(quint16 port) { server.listen(QHostAddress::AnyIPv4, port); }
};

} // namespace

class TestRequestServer : public QObject {
    Q_OBJECT

private:
    // Opened once in initTestCase. Servers receive its address, and being local to the tests they
    // are gone before this member is.
    Database database;
    // Chosen again by init for each row and written to the settings, so a test can block exactly
    // the port its server will try.
    quint16 httpsPort = 0;

    // Runs before each row, but sets a password only when none is stored. The enabled flag is
    // written each time because some tests switch it off.
    void enableRemote()
    {
        if (!KjRemoteAuth::hasPassword())
            QVERIFY(KjRemoteAuth::setPassword(QStringLiteral("sesame1")));
        QVERIFY(KjRemoteAuth::setEnabled(true));
    }

    // Takes the token from the server object itself, so tests of protected routes do not depend on
    // the login route.
    static QString kjToken(RequestServer &server) { return server.startKjRemoteSession(); }

    // Holds the whole page so that the comparison is byte for byte. A single arg call fills all
    // three places marked %1, and the target must already be HTML-escaped because it is inserted
    // as it is.
    static QByteArray expectedRedirect(const QString &target)
    {
        return QStringLiteral("<!DOCTYPE html><html><head><meta name=\"viewport\" content=\"width=device-width, "
                              "initial-scale=1\"><meta http-equiv=\"refresh\" content=\"0; url=%1\"><title>KJ "
                              "Remote</title></head><body style=\"font-family:sans-serif;padding:24px\"><p>The KJ "
                              "Remote has moved to a secure address:</p><p><a href=\"%1\">%1</a></p></body></html>")
            .arg(target)
            .toUtf8();
    }

    // Writes the certificate the secure listener uses, for tools that must trust it.
    static QString certificatePem(const QString &folder)
    {
        QSslCertificate certificate;
        QSslKey key;
        QString error;
        // The call yields a key as well, but only the certificate is written out. An empty path
        // tells the caller that loading or writing failed.
        if (!SelfSignedCert::loadOrCreate(RequestServer::candidateAddresses(), certificate, key, &error))
            return QString();
        const QString path = folder + QStringLiteral("/remote.pem");
        // The local QFile closes on return, which flushes the data before a tool opens the path.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return QString();
        file.write(certificate.toPem());
        return path;
    }

    // Builds one row per known route, named like "GET /api/status", so a failure names the
    // request. Shared by the exact-match and the near-miss test.
    static void addRouteRows()
    {
        QTest::addColumn<RouteEntry>("route");
        for (const RouteEntry &route : TestSupport::allRoutes())
            QTest::newRow(route.method + ' ' + route.path) << route;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(database.open(freshFolder(QStringLiteral("db")) + QStringLiteral("/tunemill.db")));
        // A fixed address makes the expected URLs independent of the network interfaces of the
        // machine running the test.
        QSettings().setValue(SettingsKeys::requestServerManualAddress, QStringLiteral("192.0.2.7"));
    }

    // Qt Test calls this before each data row, not just once per function. That undoes a port
    // setting or a disabled remote left by the row before.
    void init()
    {
        httpsPort = TestSupport::freePort();
        QSettings().setValue(SettingsKeys::kjRemoteHttpsPort, httpsPort);
        enableRemote();
    }

    // The HTTPS port is kept busy, so the KJ remote is served on the main port with the rest.
    void everyRouteAnswersOnItsMethodAndPath_data() { addRouteRows(); }
    void everyRouteAnswersOnItsMethodAndPath()
    {
        QFETCH(RouteEntry, route);
        PortBlocker blocker(httpsPort);
        RequestServer server(&database);
        QString error;
        QVERIFY2(server.start(0, &error), qPrintable(error));
        QVERIFY(!server.isKjRemoteSecure());

        const HttpReply anonymous = httpRequest(server.port(), route.method, route.path);
        switch (route.access) {
        case RouteAccess::SingerPage:
        case RouteAccess::KjPage:
            QCOMPARE(anonymous.status, 200);
            QCOMPARE(anonymous.header("Content-Type"), QByteArray("text/html; charset=utf-8"));
            QVERIFY(anonymous.body.contains("<html"));
            break;
        case RouteAccess::Singer:
        case RouteAccess::KjLogin:
        case RouteAccess::KjLogout:
            QCOMPARE(anonymous.status, 200);
            QCOMPARE(anonymous.header("Content-Type"), QByteArray("application/json"));
            break;
        case RouteAccess::KjToken: {
            QCOMPARE(anonymous.status, 401);
            QVERIFY(anonymous.body.isEmpty());
            const HttpReply signedIn =
                httpRequest(server.port(), route.method, route.path, {}, {{"X-KJ-Token", kjToken(server).toUtf8()}});
            QCOMPARE(signedIn.status, 200);
            QCOMPARE(signedIn.header("Content-Type"), QByteArray("application/json"));
            const QJsonObject answer = jsonOf(signedIn);
            QVERIFY(answer.contains(QStringLiteral("error")) || answer.contains(QStringLiteral("ok"))
                    || answer.contains(QStringLiteral("available")) || answer.contains(QStringLiteral("rotation"))
                    || answer.contains(QStringLiteral("songs")) || answer.contains(QStringLiteral("chats")));
            break;
        }
        }
    }

    void nearMissesGetAnEmpty404_data() { addRouteRows(); }
    void nearMissesGetAnEmpty404()
    {
        QFETCH(RouteEntry, route);
        PortBlocker blocker(httpsPort);
        RequestServer server(&database);
        QString error;
        QVERIFY(server.start(0, &error));
        const QByteArray token = kjToken(server).toUtf8();
        const TestSupport::HeaderList headers = {{"X-KJ-Token", token}};

        QList<QPair<QByteArray, QByteArray>> misses;
        const QByteArray otherMethod = route.method == "GET" ? "POST" : "GET";
        // "/api/favorites" is served on both methods.
        if (route.path != "/api/favorites")
            misses.append({otherMethod, route.path});
        misses.append({"PUT", route.path});
        misses.append({route.method, route.path + '/'});
        if (route.path != "/")
            misses.append({route.method, route.path.toUpper()});
        for (const auto &[method, path] : misses) {
            const HttpReply reply = httpRequest(server.port(), method, path, {}, headers);
            QVERIFY2(reply.status == 404, method + ' ' + path + " -> " + QByteArray::number(reply.status));
            QVERIFY(reply.body.isEmpty());
        }
    }

    // While the remote is disabled its page and login are gone and every token is refused.
    void disabledRemoteRefusesEverything()
    {
        PortBlocker blocker(httpsPort);
        RequestServer server(&database);
        QString error;
        QVERIFY(server.start(0, &error));
        const QByteArray token = kjToken(server).toUtf8();
        QVERIFY(KjRemoteAuth::setEnabled(false));
        for (const RouteEntry &route : TestSupport::allRoutes()) {
            if (!TestSupport::isKjRoute(route))
                continue;
            // Logout would drop the token that is checked again below.
            const QByteArray sent = route.access == RouteAccess::KjLogout ? QByteArray() : token;
            const HttpReply reply = httpRequest(server.port(), route.method, route.path, {}, {{"X-KJ-Token", sent}});
            const int expected = route.access == RouteAccess::KjToken ? 401
                : route.access == RouteAccess::KjLogout                ? 200
                                                                       : 404;
            QVERIFY2(reply.status == expected, route.path);
            if (expected != 200)
                QVERIFY(reply.body.isEmpty());
        }
        QVERIFY(KjRemoteAuth::setEnabled(true));
        QCOMPARE(httpRequest(server.port(), "GET", "/kj/api/overview", {}, {{"X-KJ-Token", token}}).status, 200);
    }

    void secureListenerTakesTheRemote()
    {
        RequestServer server(&database);
        QString error;
        LogCapture log;
        QVERIFY(server.start(0, &error));
        QVERIFY(server.isKjRemoteSecure());
        QVERIFY(log.contains(spdlog::level::info, QStringLiteral("[RequestServer] KJ Remote listening securely on port %1").arg(httpsPort)));
        QCOMPARE(server.kjRemoteUrl(), QStringLiteral("https://192.0.2.7:%1/kj").arg(httpsPort));

        // The main port keeps only the redirect page of the remote.
        for (const RouteEntry &route : TestSupport::allRoutes()) {
            if (!TestSupport::isKjRoute(route) || route.path == "/kj")
                continue;
            const HttpReply reply =
                httpRequest(server.port(), route.method, route.path, {}, {{"X-KJ-Token", kjToken(server).toUtf8()}});
            QVERIFY2(reply.status == 404, route.path);
            QVERIFY(reply.body.isEmpty());
        }
        QCOMPARE(httpRequest(server.port(), "GET", "/api/status").status, 200);

        // And the secure listener serves nothing but the remote.
        const QString pem = certificatePem(freshFolder(QStringLiteral("pem")));
        QVERIFY(!pem.isEmpty());
        const QString base = QStringLiteral("https://127.0.0.1:%1").arg(httpsPort);
        // Straight to loopback, whatever proxy the environment names.
        const auto curl = [&pem](const QStringList &arguments) {
            return runTool(QStringLiteral("curl"), QStringList{QStringLiteral("-sS"), QStringLiteral("--noproxy"),
                                                               QStringLiteral("*"), QStringLiteral("--cacert"), pem}
                                                       + arguments);
        };
        const ToolResult page = curl({QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                                      QStringLiteral("%{http_code}"), base + QStringLiteral("/kj")});
        QCOMPARE(page.exitCode, 0);
        QCOMPARE(page.output, QByteArray("200"));
        const QString token = kjToken(server);
        const ToolResult overview = curl({QStringLiteral("-H"), QStringLiteral("X-KJ-Token: ") + token, QStringLiteral("-w"),
                                          QStringLiteral(" %{http_code}"), base + QStringLiteral("/kj/api/overview")});
        QCOMPARE(overview.exitCode, 0);
        QVERIFY2(overview.output.endsWith(" 200"), overview.output);
        const ToolResult singer = curl({QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                                        QStringLiteral("%{http_code}"), base + QStringLiteral("/api/status")});
        QCOMPARE(singer.output, QByteArray("404"));
    }

    void secureListenerRefusesOldTls_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<bool>("connects");
        QTest::newRow("TLS 1.1") << QStringLiteral("-tls1_1") << false;
        QTest::newRow("TLS 1.2") << QStringLiteral("-tls1_2") << true;
        QTest::newRow("TLS 1.3") << QStringLiteral("-tls1_3") << true;
    }
    void secureListenerRefusesOldTls()
    {
        QFETCH(QString, protocol);
        QFETCH(bool, connects);
        RequestServer server(&database);
        QString error;
        QVERIFY(server.start(0, &error));
        QVERIFY(server.isKjRemoteSecure());
        // The client is allowed every protocol it knows, so only the server can refuse.
        const ToolResult result = runTool(
            QStringLiteral("openssl"),
            {QStringLiteral("s_client"), QStringLiteral("-connect"), QStringLiteral("127.0.0.1:%1").arg(httpsPort),
             protocol, QStringLiteral("-cipher"), QStringLiteral("DEFAULT:@SECLEVEL=0")});
        QCOMPARE(result.exitCode == 0, connects);
    }

    // Under a system TLS policy that refuses the 2048-bit keys earlier versions made, the stored
    // certificate is replaced and the remote serves; under one that refuses every certificate
    // this program makes, the remote stays on the plain port. OpenSSL reads its policy once, as
    // it starts, so each case runs in a child process of this test.
    void strictTlsPolicy_data()
    {
        QTest::addColumn<int>("securityLevel");
        QTest::addColumn<bool>("secure");
        QTest::newRow("RSA 2048 refused") << 3 << true;
        QTest::newRow("every certificate refused") << 4 << false;
    }
    void strictTlsPolicy()
    {
        QFETCH(int, securityLevel);
        QFETCH(bool, secure);
        if (!qEnvironmentVariableIsSet("TUNEMILL_STRICT_TLS_RUN")) {
            const QString policy = freshFolder(QStringLiteral("tls-policy")) + QStringLiteral("/openssl.cnf");
            QFile file(policy);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("openssl_conf = openssl_init\n[openssl_init]\nssl_conf = ssl_section\n"
                       "[ssl_section]\nsystem_default = system_default_section\n[system_default_section]\n"
                       "CipherString = DEFAULT@SECLEVEL=" + QByteArray::number(securityLevel) + "\n");
            file.close();
            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("OPENSSL_CONF"), policy);
            environment.insert(QStringLiteral("TUNEMILL_STRICT_TLS_RUN"), QStringLiteral("1"));
            child.setProcessEnvironment(environment);
            child.setProcessChannelMode(QProcess::MergedChannels);
            const QByteArray tag = QTest::currentDataTag();
            child.start(QCoreApplication::applicationFilePath(), {"strictTlsPolicy:" + QString::fromUtf8(tag)});
            QVERIFY(child.waitForFinished(120000));
            const QByteArray output = child.readAll();
            // The child's own verdict is at the end of its output.
            QVERIFY2(child.exitCode() == 0 && output.contains("PASS   : TestRequestServer::strictTlsPolicy(" + tag + ")"),
                     output.right(800).constData());
            return;
        }

        QVERIFY(storeRsa2048Certificate());
        RequestServer server(&database);
        QString error;
        LogCapture log;
        QVERIFY2(server.start(0, &error), qPrintable(error));
        QCOMPARE(server.isKjRemoteSecure(), secure);
        QVERIFY(log.contains(spdlog::level::info, "[SelfSignedCert] This computer's encryption settings refuse the "
                                                  "stored remote certificate"));
        if (!secure) {
            QVERIFY2(log.contains(spdlog::level::warn, "[RequestServer] KJ Remote staying on plain http: This "
                                                       "computer's encryption settings refuse the remote's security "
                                                       "certificate ("),
                     qPrintable(log.texts().join('\n')));
            QVERIFY(!log.contains(QStringLiteral("listening securely")));
            QCOMPARE(server.kjRemoteUrl(), QStringLiteral("http://192.0.2.7:%1/kj").arg(server.port()));
            const HttpReply page = httpRequest(server.port(), "GET", "/kj");
            QCOMPARE(page.status, 200);
            QVERIFY(!page.body.contains("has moved to a secure address"));
            return;
        }
        QVERIFY(log.contains(spdlog::level::info, "[SelfSignedCert] Made a new remote certificate"));
        QSslSocket remote;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        remote.setSslConfiguration(tls);
        remote.setProxy(QNetworkProxy::NoProxy);
        remote.connectToHostEncrypted(QStringLiteral("127.0.0.1"), httpsPort);
        QTRY_VERIFY_WITH_TIMEOUT(remote.isEncrypted() || remote.state() == QAbstractSocket::UnconnectedState, 20000);
        QVERIFY2(remote.isEncrypted(), qPrintable(remote.errorString()));
        QCOMPARE(remote.peerCertificate().publicKey().length(), 3072);
        remote.write("GET /kj HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QByteArray received;
        HttpReply reply;
        QTRY_VERIFY_WITH_TIMEOUT((received += remote.readAll(), TestSupport::parseReply(received, reply)), 20000);
        QCOMPARE(reply.status, 200);
    }

    void redirectPagePointsAtTheSecureAddress_data()
    {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<QString>("target");
        QTest::newRow("address and port") << QByteArray("192.168.1.20:8080") << QStringLiteral("https://192.168.1.20:%1/kj");
        QTest::newRow("no port") << QByteArray("karaoke.local") << QStringLiteral("https://karaoke.local:%1/kj");
        QTest::newRow("no host header") << QByteArray() << QStringLiteral("https://192.0.2.7:%1/kj");
        QTest::newRow("markup") << QByteArray("\"><script>alert(1)</script>:80")
                                << QStringLiteral("https://&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;:%1/kj");
    }
    void redirectPagePointsAtTheSecureAddress()
    {
        QFETCH(QByteArray, host);
        QFETCH(QString, target);
        RequestServer server(&database);
        QString error;
        QVERIFY(server.start(0, &error));
        QVERIFY(server.isKjRemoteSecure());
        const HttpReply reply = httpRequest(server.port(), "GET", "/kj", {}, {}, host);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.header("Content-Type"), QByteArray("text/html; charset=utf-8"));
        QCOMPARE(reply.body, expectedRedirect(target.arg(httpsPort)));

        QVERIFY(KjRemoteAuth::setEnabled(false));
        const HttpReply disabled = httpRequest(server.port(), "GET", "/kj");
        QCOMPARE(disabled.status, 404);
        QVERIFY(disabled.body.isEmpty());
    }

    void failedStartLeavesNothingBehind()
    {
        PortBlocker blocker(0);
        const quint16 port = blocker.server.serverPort();
        QTcpServer probe;
        probe.listen(QHostAddress::AnyIPv4, port);
        const QString qtText = probe.errorString();

        RequestServer server(&database);
        QString error;
        LogCapture log;
        QVERIFY(!server.start(port, &error));
        QCOMPARE(error, qtText);
        QVERIFY(!server.isRunning());
        QVERIFY(!server.isKjRemoteSecure());
        QCOMPARE(server.port(), quint16(0));
        QVERIFY(server.kjRemoteUrl().isEmpty());
        QVERIFY(!log.contains(QStringLiteral("Listening on port")));
        // The secure listener made on the way was closed again.
        PortBlocker secureFree(httpsPort);
        QVERIFY(secureFree.server.isListening());
    }

    void secondStartChangesNothing()
    {
        PortBlocker blocker(httpsPort);
        RequestServer server(&database);
        QString error;
        QVERIFY(server.start(0, &error));
        const quint16 port = server.port();
        QVERIFY(server.start(quint16(port == 65535 ? 1 : port + 1), &error));
        QCOMPARE(server.port(), port);
        QCOMPARE(server.kjRemoteUrl(), QStringLiteral("http://192.0.2.7:%1/kj").arg(port));
        LogCapture log;
        server.stop();
        QVERIFY(log.contains(spdlog::level::info, "[RequestServer] Stopped"));
        QVERIFY(!server.isRunning());
        QCOMPARE(server.port(), quint16(0));
        QVERIFY(server.kjRemoteUrl().isEmpty());
    }

    // Sessions outlive a stop and start of the listeners.
    void tokensSurviveRestart()
    {
        PortBlocker blocker(httpsPort);
        RequestServer server(&database);
        QString error;
        QVERIFY(server.start(0, &error));
        const QByteArray token = kjToken(server).toUtf8();
        const QString singerToken = server.startSingerSession(42);
        server.stop();
        QVERIFY(server.start(0, &error));
        QCOMPARE(httpRequest(server.port(), "GET", "/kj/api/overview", {}, {{"X-KJ-Token", token}}).status, 200);
        QCOMPARE(server.accountIdForToken(singerToken), 42);
    }

    // The main port is not known when the rows are built, so -1 marks it and the test puts the
    // real number in.
    void httpsPortChoice_data()
    {
        QTest::addColumn<int>("setting");  // -1: the main port itself
        QTest::addColumn<bool>("mainPortOffset");
        QTest::newRow("zero means main port + 1") << 0 << true;
        QTest::newRow("main port means main port + 1") << -1 << true;
    }
    void httpsPortChoice()
    {
        QFETCH(int, setting);
        quint16 mainPort = 0;
        // Looks for a main port whose successor is free as well. 65535 is ruled out first, so the
        // addition never exceeds a port number, and the temporary blocker frees the successor
        // before the server needs it.
        do
            mainPort = TestSupport::freePort();
        while (mainPort == 65535 || !PortBlocker(mainPort + 1).server.isListening());
        // Both rows lead to the same result: with main port 40000 the stored value is 0 or 40000,
        // and the remote is expected on 40001.
        QSettings().setValue(SettingsKeys::kjRemoteHttpsPort, setting < 0 ? int(mainPort) : setting);
        RequestServer server(&database);
        QString error;
        QVERIFY(server.start(mainPort, &error));
        QVERIFY(server.isKjRemoteSecure());
        QCOMPARE(server.kjRemoteUrl(), QStringLiteral("https://192.0.2.7:%1/kj").arg(mainPort + 1));
    }

    // 65535 + 1 does not fit a port number: the remote stays on plain HTTP instead of wrapping
    // to a random port.
    void httpsPortOutOfRangeStaysPlain_data()
    {
        QTest::addColumn<int>("mainPort");
        QTest::addColumn<qint64>("setting");
        QTest::addColumn<QString>("reason");
        QTest::newRow("main port 65535") << 65535 << qint64(0)
                                         << QStringLiteral("the secure port 65536 is outside the usable range 1 to 65535");
        QTest::newRow("stored port too large") << 0 << qint64(70000)
                                               << QStringLiteral("the secure port 70000 is outside the usable range 1 to 65535");
    }
    void httpsPortOutOfRangeStaysPlain()
    {
        QFETCH(int, mainPort);
        QFETCH(qint64, setting);
        QFETCH(QString, reason);
        if (mainPort && !PortBlocker(quint16(mainPort)).server.isListening())
            QSKIP("the main port is in use on this machine");
        QSettings().setValue(SettingsKeys::kjRemoteHttpsPort, setting);
        RequestServer server(&database);
        QString error;
        LogCapture log;
        QVERIFY(server.start(quint16(mainPort), &error));
        const quint16 port = server.port();
        QVERIFY(!server.isKjRemoteSecure());
        QVERIFY2(log.contains(spdlog::level::warn, "[RequestServer] KJ Remote staying on plain http: " + reason),
                 qPrintable(log.texts().join('\n')));
        QCOMPARE(httpRequest(port, "GET", "/kj").status, 200);
        QCOMPARE(server.kjRemoteUrl(), QStringLiteral("http://192.0.2.7:%1/kj").arg(port));
    }

    void escapeHtml_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("plain") << QStringLiteral("Joe's Bar") << QStringLiteral("Joe's Bar");
        // Text that already looks like an entity is escaped again, so a browser shows it exactly
        // as it was typed.
        QTest::newRow("ampersand first") << QStringLiteral("&lt;") << QStringLiteral("&amp;lt;");
        // Also guards the order of replacements: handling ampersands last would escape the
        // entities just made for the brackets and quotes a second time.
        QTest::newRow("tags and quotes") << QStringLiteral("<b class=\"x\">") << QStringLiteral("&lt;b class=&quot;x&quot;&gt;");
        QTest::newRow("empty") << QString() << QString();
    }
    void escapeHtml()
    {
        QFETCH(QString, text);
        QFETCH(QString, escaped);
        QCOMPARE(RequestServer::escapeHtml(text), escaped);
    }

    void venueHeader_data()
    {
        QTest::addColumn<QString>("venue");
        QTest::addColumn<QString>("header");
        QTest::newRow("unset") << QString() << QString();
        // Trimming comes before the test for emptiness, so a name made of spaces gives no header
        // element.
        QTest::newRow("blank") << QStringLiteral("   ") << QString();
        QTest::newRow("escaped and trimmed")
            << QStringLiteral("  <Rock & Roll> \"Bar\" ")
            << QStringLiteral("<div id=\"venueHeader\" onclick=\"showScreen('search')\">&lt;Rock &amp; Roll&gt; &quot;Bar&quot;</div>");
    }
    void venueHeader()
    {
        QFETCH(QString, venue);
        QFETCH(QString, header);
        QSettings().setValue(SettingsKeys::requestServerVenueName, venue);
        QCOMPARE(RequestServer::venueHeader(), header);
        // Settings are shared by the whole run, so the name is removed once the comparison has
        // passed.
        QSettings().remove(SettingsKeys::requestServerVenueName);
    }

    // A page that can't be loaded gives readable HTML instead of an empty string, and the log
    // names the resource path.
    void missingPageGivesTheFallback()
    {
        LogCapture log;
        const QString page = RequestServer::loadBuiltInPage(QStringLiteral(":/web/no-such-page.html"));
        QCOMPARE(page, QStringLiteral("<!DOCTYPE html><html><body><p>This page is missing from Tunemill - please "
                                      "reinstall.</p></body></html>"));
        QVERIFY(log.contains(spdlog::level::err, "[RequestServer] Built-in page :/web/no-such-page.html is missing"));
    }

    void jsonRepliesAreCompactWithSortedKeys()
    {
        // The keys are given in reverse order on purpose: QJsonObject keeps them sorted, so alpha
        // comes first. Compact output drops spaces between tokens but not the one inside the
        // value.
        const QHttpServerResponse reply =
            RequestServer::jsonResponse(QJsonObject{{QStringLiteral("zeta"), 1}, {QStringLiteral("alpha"), QStringLiteral("a b")}});
        QCOMPARE(reply.data(), QByteArray(R"({"alpha":"a b","zeta":1})"));
        QCOMPARE(reply.mimeType(), QByteArray("application/json"));
        QCOMPARE(int(reply.statusCode()), 200);
        // The two APIs report errors in different shapes: singer replies add a success flag, while
        // KJ replies carry the error text alone.
        QCOMPARE(RequestServer::singerApiError(QStringLiteral("No.")).data(), QByteArray(R"({"error":"No.","success":false})"));
        QCOMPARE(RequestServer::kjApiError(QStringLiteral("No.")).data(), QByteArray(R"({"error":"No."})"));
        QCOMPARE(RequestServer::kjApiOk().data(), QByteArray(R"({"ok":true})"));
    }
};

// The moc include below is needed because the Q_OBJECT class is defined in this source and not in
// a header.
TUNEMILL_TEST_GUILESS_MAIN(TestRequestServer)
#include "tst_requestserver.moc"
