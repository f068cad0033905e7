#include <QtTest>

#include <QSettings>
#include <QSslSocket>

#include "HttpClient.h"
#include "core/SettingsKeys.h"
#include "db/Database.h"
#include "requests/KjRemoteAuth.h"
#include "requests/RequestServer.h"
#include "support/LogCapture.h"
#include "support/TestMain.h"

using TestSupport::httpRequest;
using TestSupport::HttpReply;
using TestSupport::LogCapture;

// A machine whose TLS support is not OpenSSL: the remote is served on the main port.
class TestPlainRemote : public QObject {
    Q_OBJECT

    Database database;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(database.open(TestSupport::freshFolder(QStringLiteral("db")) + QStringLiteral("/tunemill.db")));
        // Must happen before anything touches TLS in this process.
        QVERIFY(QSslSocket::setActiveBackend(QStringLiteral("cert-only")));
        QVERIFY(KjRemoteAuth::setPassword(QStringLiteral("sesame1")));
        QVERIFY(KjRemoteAuth::setEnabled(true));
    }

    void remoteStaysOnTheMainPort()
    {
        RequestServer server(&database);
        QString error;
        LogCapture log;
        QVERIFY(server.start(0, &error));
        const quint16 port = server.port();
        QVERIFY(!server.isKjRemoteSecure());
        QVERIFY2(log.contains(spdlog::level::warn,
                              "[RequestServer] KJ Remote staying on plain http: the OpenSSL encryption component "
                              "isn't installed (only \"cert-only\" is)"),
                 qPrintable(log.texts().join('\n')));
        QVERIFY(log.contains(spdlog::level::info, QStringLiteral("[RequestServer] Listening on port %1").arg(port)));
        QVERIFY(!QFile::exists(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                               + QStringLiteral("/kj-remote-certificate.bin")));

        QSettings().setValue(SettingsKeys::requestServerManualAddress, QStringLiteral("192.0.2.7"));
        QCOMPARE(server.kjRemoteUrl(), QStringLiteral("http://192.0.2.7:%1/kj").arg(port));
        const HttpReply page = httpRequest(port, "GET", "/kj");
        QCOMPARE(page.status, 200);
        QVERIFY(page.body.contains("<html"));
        QCOMPARE(httpRequest(port, "POST", "/kj/api/login", "{}").status, 200);
        QCOMPARE(httpRequest(port, "GET", "/kj/api/overview").status, 401);
        const QByteArray token = server.startKjRemoteSession().toUtf8();
        QCOMPARE(httpRequest(port, "GET", "/kj/api/overview", {}, {{"X-KJ-Token", token}}).status, 200);
        QCOMPARE(httpRequest(port, "POST", "/kj/api/playback/next", {}, {{"X-KJ-Token", token}}).status, 200);
    }
};

TUNEMILL_TEST_GUILESS_MAIN(TestPlainRemote)
#include "tst_plainremote.moc"
