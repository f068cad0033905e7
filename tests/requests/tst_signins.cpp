#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

#include <QJsonDocument>
#include <QJsonObject>
#include <QSslSocket>
#include <QTcpSocket>

#include "db/Database.h"
#include "requests/RequestServer.h"
#include "support/TestMain.h"

#include "HttpClient.h"
#include "support/StallMeter.h"

namespace {

const QString wrongTries = QStringLiteral("Too many wrong tries. Please wait 5 minute(s) and try again.");
const QString incorrect = QStringLiteral("Incorrect email or password.");

QByteArray loginBody(const QString &email, const QString &pin)
{
    return QJsonDocument(QJsonObject{{"email", email}, {"password", pin}}).toJson(QJsonDocument::Compact);
}

} // namespace

// Singer sign-in over real HTTP on loopback: the limits per address and per account, what a
// wrong try costs, and what a flood of sign-ins does to the event loop and to other singers.
class TestSignIns : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Database> database;
    std::unique_ptr<RequestServer> server;
    quint16 port = 0;

    QJsonObject login(const QString &email, const QString &pin)
    {
        const TestSupport::HttpReply reply = TestSupport::httpRequest(port, "POST", "/api/login", loginBody(email, pin));
        return QJsonDocument::fromJson(reply.body).object();
    }

    QString error(const QJsonObject &reply) { return reply.value("error").toString(); }

private Q_SLOTS:
    void initTestCase() { QSslSocket::setActiveBackend(QStringLiteral("cert-only")); }

    void init()
    {
        const QString path = TestSupport::freshFolder(QStringLiteral("db")) + QStringLiteral("/tunemill.db");
        database = std::make_unique<Database>();
        QVERIFY(database->open(path));
        QVERIFY(database->createAccount("lee@example.com", "Lee", "123456"));
        QVERIFY(database->createAccount("kim@example.com", "Kim", "654321"));
        server = std::make_unique<RequestServer>(database.get());
        QString err;
        QVERIFY2(server->start(0, &err), qPrintable(err));
        port = server->port();
    }

    void cleanup()
    {
        server.reset();
        database.reset();
    }

    // One address trying many e-mails is stopped across them all, a right PIN included.
    void oneAddressIsLimitedAcrossEmails()
    {
        for (int i = 0; i < 20; ++i)
            QCOMPARE(error(login(QStringLiteral("guess%1@example.com").arg(i), "000000")), incorrect);
        QCOMPARE(error(login("another@example.com", "000000")), wrongTries);
        QCOMPARE(error(login("lee@example.com", "123456")), wrongTries);
    }

    // Over-long and control-character e-mails are refused before any lookup or derivation and
    // leave no record of their own, but count against the address.
    void unusableEmailsAreRefusedBeforeLookup_data()
    {
        QTest::addColumn<QString>("email");
        QTest::newRow("1 MB") << QString(1024 * 1024 - 64, QLatin1Char('e'));
        QTest::newRow("255 characters") << QString(243, QLatin1Char('e')) + "@example.com";
        QTest::newRow("NUL inside") << QStringLiteral("lee@example.com") + QChar(0);
    }
    void unusableEmailsAreRefusedBeforeLookup()
    {
        QFETCH(QString, email);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(error(login(email, "123456")), incorrect);
        QVERIFY(server->failedSingerLogins.isEmpty());
        QCOMPARE(server->failedSingerLoginsByAddress.value("127.0.0.1").count, 3);
        QVERIFY(!login("lee@example.com", "123456").value("token").toString().isEmpty());
    }

    void attemptTablesAreBoundedOldestFirst()
    {
        RequestServer::AttemptTable table;
        QDateTime t = QDateTime::currentDateTime();
        for (int i = 0; i < 1500; ++i) {
            RequestServer::recordFailedAttempt(table, QStringLiteral("k%1").arg(i), 300, t);
            t = t.addMSecs(10);
        }
        QCOMPARE(table.size(), 1000);
        QVERIFY(!table.contains("k499"));
        QVERIFY(table.contains("k500"));
        QVERIFY(table.contains("k1499"));
        // A key already there is counted without dropping anything.
        RequestServer::recordFailedAttempt(table, "k500", 300, t);
        QCOMPARE(table.value("k500").count, 2);
        QCOMPARE(table.size(), 1000);
    }

    void attemptTablesArePurgedByTime()
    {
        RequestServer::AttemptTable table;
        const QDateTime t = QDateTime::currentDateTime();
        for (int i = 0; i < 10; ++i)
            RequestServer::recordFailedAttempt(table, QStringLiteral("k%1").arg(i), 300, t);
        RequestServer::recordFailedAttempt(table, "late", 300, t.addSecs(100));
        QCOMPARE(RequestServer::secondsLockedOut(table, "other", 5, 300, t.addSecs(300)), 0);
        QCOMPARE(table.keys(), QStringList{"late"});
    }

    // A wrong PIN costs the same whether or not the e-mail has an account.
    void unknownEmailCostsAsMuchAsAWrongPin()
    {
        QList<qint64> known;
        QList<qint64> unknown;
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer timer;
            timer.start();
            QCOMPARE(error(login("lee@example.com", "000000")), incorrect);
            known.append(timer.nsecsElapsed());
            timer.restart();
            QCOMPARE(error(login(QStringLiteral("nobody%1@example.com").arg(i), "000000")), incorrect);
            unknown.append(timer.nsecsElapsed());
        }
        std::sort(known.begin(), known.end());
        std::sort(unknown.begin(), unknown.end());
        const double ratio = double(known.at(2)) / double(unknown.at(2));
        // Generous for a loaded machine; the benchmark measures the real figure.
        QVERIFY2(ratio > 1.0 / 3 && ratio < 3, qPrintable(QString::number(ratio)));
    }

    // Twenty phones' worth of correct sign-ins at once are answered one per turn of the event
    // loop, the address gets a limited number of sessions, and another singer stays signed in.
    void signInFloodKeepsTheLoopAndOtherSessions()
    {
        const QString kimToken = login("kim@example.com", "654321").value("token").toString();
        QVERIFY(!kimToken.isEmpty());

        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        for (int i = 0; i < 20; ++i) {
            sockets.push_back(std::make_unique<QTcpSocket>());
            sockets.back()->connectToHost(QHostAddress::LocalHost, port);
            QVERIFY(sockets.back()->waitForConnected(5000));
        }
        const QByteArray body = loginBody("lee@example.com", "123456");
        const QByteArray request = "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                   QByteArray::number(body.size()) + "\r\n\r\n" + body;
        for (auto &socket : sockets) {
            socket->write(request);
            socket->flush();
        }
        TestSupport::StallMeter watch(5);
        std::vector<QByteArray> received(sockets.size());
        std::vector<TestSupport::HttpReply> replies(sockets.size());
        const auto answered = [&] {
            int n = 0;
            for (size_t i = 0; i < sockets.size(); ++i) {
                received[i] += sockets[i]->readAll();
                n += TestSupport::parseReply(received[i], replies[i]) ? 1 : 0;
            }
            return n;
        };
        QTRY_COMPARE_WITH_TIMEOUT(answered(), 20, 20000);
        // A derivation takes about 55 ms; all twenty in one turn took over a second.
        QVERIFY2(watch.longest < 400, qPrintable(QString::number(watch.longest)));

        int signedIn = 0;
        for (const auto &reply : replies) {
            const QJsonObject json = QJsonDocument::fromJson(reply.body).object();
            if (json.contains("token"))
                ++signedIn;
            else
                QCOMPARE(error(json), QStringLiteral("Too many sign-ins from this phone. Please wait 5 minute(s) and try again."));
        }
        // Kim signed in from the same address before.
        QCOMPARE(signedIn, 9);
        const TestSupport::HttpReply account =
            TestSupport::httpRequest(port, "GET", "/api/account?token=" + kimToken.toUtf8());
        QCOMPARE(QJsonDocument::fromJson(account.body).object().value("loggedIn"), QJsonValue(true));
    }
};

TUNEMILL_TEST_GUILESS_MAIN(TestSignIns)
#include "tst_signins.moc"
