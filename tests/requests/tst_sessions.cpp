#include <QtTest>

#include <sys/stat.h>

#include <QSettings>
#include <QTcpServer>

#include "HttpClient.h"
#include "core/SettingsKeys.h"
#include "db/Database.h"
#include "requests/KjRemoteAuth.h"
#include "requests/RequestServer.h"
#include "support/LogCapture.h"
#include "support/TestMain.h"

using TestSupport::httpRequest;
using TestSupport::LogCapture;

namespace {

// A clock that only moves when the test says so.
struct FakeClock {
    QDateTime current = QDateTime(QDate(2026, 3, 14), QTime(20, 0));
    RequestServer::Clock function()
    {
        // The function keeps a pointer to this object, so the clock must outlive the server that
        // uses it. It reads current at each call, so a later advance takes effect at once.
        return [this] { return current; };
    }
    void advanceSeconds(qint64 seconds) { current = current.addSecs(seconds); }
    void advanceDays(int days) { current = current.addDays(days); }
};

const QString phone = QStringLiteral("192.168.1.77");

} // namespace

class TestSessions : public QObject {
    Q_OBJECT

private:
    FakeClock clock;
    Database database;

    // The clock is set before any session starts, so every time the server records comes from the
    // fake clock.
    std::unique_ptr<RequestServer> makeServer()
    {
        auto server = std::make_unique<RequestServer>(&database);
        server->setClock(clock.function());
        return server;
    }

    // Gives the seconds left to wait, or 0 if a login may be tried now.
    static int loginWait(RequestServer &server, const QString &address, const QString &email)
    {
        return server.singerLoginSecondsLockedOut(address, email);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(database.open(TestSupport::freshFolder(QStringLiteral("db")) + QStringLiteral("/tunemill.db")));
    }

    void init()
    {
        // Assigning to the member resets the time but keeps the object where it is.
        clock = FakeClock();
        QSettings settings;
        // Settings outlive a test, so a password or an enabled remote from one test would show up
        // in the next.
        settings.remove(SettingsKeys::kjRemotePasswordHash);
        settings.remove(SettingsKeys::kjRemotePasswordSalt);
        settings.remove(SettingsKeys::kjRemoteEnabled);
    }

    void tokensAreBareUuids()
    {
        auto server = makeServer();
        const QString token = server->startSingerSession(7);
        // The anchors at both ends refuse the braces that QUuid puts around its text by default.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                    .match(token)
                    .hasMatch());
        QVERIFY(server->startSingerSession(7) != token);
        QCOMPARE(server->accountIdForToken(token), 7);
        // "No session" is -1 because 0 can be an account number, as in the test of the session
        // cap.
        QCOMPARE(server->accountIdForToken(QString()), -1);
        QCOMPARE(server->accountIdForToken(QStringLiteral("not-a-token")), -1);
    }

    void singerSessionLives183DaysWithoutUse()
    {
        auto server = makeServer();
        const QString kept = server->startSingerSession(1);
        const QString dropped = server->startSingerSession(2);
        clock.advanceDays(100);
        QCOMPARE(server->accountIdForToken(kept), 1);  // each use starts the 183 days again
        // Day 283: the kept session has been idle for exactly 183 days and still counts, while the
        // other has been idle since day 0.
        clock.advanceDays(183);
        QCOMPARE(server->accountIdForToken(kept), 1);
        QCOMPARE(server->accountIdForToken(dropped), -1);
        // Looking up an expired token also removes its entry.
        QVERIFY(!server->singerSessions.contains(dropped));
        // The successful lookup on day 283 restarted the count, so this is one day too many.
        clock.advanceDays(184);
        QCOMPARE(server->accountIdForToken(kept), -1);
        QVERIFY(server->singerSessions.isEmpty());
    }

    void sessionCapEvictsTheLeastRecentlyUsed()
    {
        auto server = makeServer();
        QStringList tokens;
        // Fills the table to its limit. Sessions start one second apart, so it is clear which is
        // oldest, and the account number equals the index.
        for (int i = 0; i < 2000; ++i) {
            tokens.append(server->startSingerSession(i));
            clock.advanceSeconds(1);
        }
        // The first session is used again, so the second one is now the oldest.
        QCOMPARE(server->accountIdForToken(tokens.at(0)), 0);
        const QString newest = server->startSingerSession(2000);
        // The 2001st session pushes out exactly one: token 1 is gone, while token 2, the next
        // oldest, still works.
        QCOMPARE(server->singerSessions.size(), 2000);
        QCOMPARE(server->accountIdForToken(tokens.at(1)), -1);
        QCOMPARE(server->accountIdForToken(tokens.at(0)), 0);
        QCOMPARE(server->accountIdForToken(tokens.at(2)), 2);
        QCOMPARE(server->accountIdForToken(newest), 2000);
    }

    void kjTokenIdleFor1801SecondsIsSignedOut()
    {
        QVERIFY(KjRemoteAuth::setPassword(QStringLiteral("sesame1")));
        QVERIFY(KjRemoteAuth::setEnabled(true));
        // A busy secure port keeps the remote on the plain listener.
        QTcpServer blocker;
        QVERIFY(blocker.listen(QHostAddress::AnyIPv4));
        QSettings().setValue(SettingsKeys::kjRemoteHttpsPort, blocker.serverPort());
        auto server = makeServer();
        QString error;
        QVERIFY(server->start(0, &error));
        QVERIFY(!server->isKjRemoteSecure());
        const quint16 port = server->port();
        const QByteArray active = server->startKjRemoteSession().toUtf8();
        const QByteArray idle = server->startKjRemoteSession().toUtf8();
        auto status = [&](const QByteArray &token) {
            return httpRequest(port, "GET", "/kj/api/overview", {}, {{"X-KJ-Token", " " + token + " "}}).status;
        };
        clock.advanceSeconds(1000);
        QCOMPARE(status(active), 200);
        clock.advanceSeconds(800);  // idle has waited 1800 s: still signed in
        QCOMPARE(status(idle), 200);
        clock.advanceSeconds(1801);
        QCOMPARE(status(idle), 401);
        QVERIFY(!server->kjRemoteSessions.contains(QString::fromUtf8(idle)));
        QCOMPARE(status(QByteArray()), 401);
    }

    void signOutDropsEveryRemoteToken()
    {
        auto server = makeServer();
        LogCapture log;
        // With nobody signed in there is nothing to drop, and nothing is logged.
        server->signOutKjRemoteSessions();
        QVERIFY(log.texts().isEmpty());
        server->startKjRemoteSession();
        server->startKjRemoteSession();
        server->signOutKjRemoteSessions();
        QVERIFY(server->kjRemoteSessions.isEmpty());
        QVERIFY(log.contains(spdlog::level::info, "[RequestServer] Signed out 2 KJ remote session(s)"));
    }

    // Five wrong PINs from one address, the first at 0 s: the sixth try at 100 s waits 200 s,
    // which the refusal gives as 4 minutes.
    void sixthWrongPinIsLockedOut()
    {
        auto server = makeServer();
        const QString email = QStringLiteral("ann@example.com");
        for (int i = 0; i < 5; ++i) {
            // Fewer than five failures are on record at each of these checks, so each try is still
            // let through.
            QCOMPARE(loginWait(*server, phone, email), 0);
            server->recordFailedSingerLogin(phone, email);
            clock.advanceSeconds(20);
        }
        // Now 100 s after the first.
        const int wait = loginWait(*server, phone, email);
        QCOMPARE(wait, 200);
        // Rounds up to whole minutes: 259 / 60 gives 4, where 200 / 60 would give 3.
        QCOMPARE((wait + 59) / 60, 4);
        // Refused tries are not counted: the lockout ends with the window of the first try.
        clock.advanceSeconds(199);
        QCOMPARE(loginWait(*server, phone, email), 1);
        clock.advanceSeconds(1);
        QCOMPARE(loginWait(*server, phone, email), 0);
        server->recordFailedSingerLogin(phone, email);
        // The passed window does not add to the new one; the count starts again at 1 instead of
        // reaching 6.
        QCOMPARE(server->failedSingerLogins.constBegin()->count, 1);
    }

    // A login to one's own account must not wipe the wrong PINs tried against somebody else's.
    void ownLoginDoesNotClearFailuresAgainstAnotherAccount()
    {
        auto server = makeServer();
        const QString victim = QStringLiteral("victim@example.com");
        const QString own = QStringLiteral("me@example.com");
        // Two wrong PINs a round make four after two rounds, and the fifth, in round three, locks
        // the pair. If a login to one's own account cleared them, the count would not get beyond
        // two.
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 2; ++i) {
                // Mirrors a real login, where a refused try is not recorded. In round three the
                // second try is already refused.
                if (loginWait(*server, phone, victim) == 0)
                    server->recordFailedSingerLogin(phone, victim);
            }
            // Failures are kept per address and e-mail together, so the same phone can still log
            // in to its own account.
            QCOMPARE(loginWait(*server, phone, own), 0);
            server->clearFailedSingerLogins(phone, own);
        }
        QVERIFY(loginWait(*server, phone, victim) > 0);
        // Letter case and blanks around the e-mail do not make a fresh record either.
        QVERIFY(loginWait(*server, phone, QStringLiteral("  VICTIM@example.com ")) > 0);
        // Another phone is not affected, and the victim's own login clears the record.
        QCOMPARE(loginWait(*server, QStringLiteral("192.168.1.78"), victim), 0);
        server->clearFailedSingerLogins(phone, victim);
        QCOMPARE(loginWait(*server, phone, victim), 0);
    }

    void throttleWindows_data()
    {
        QTest::addColumn<int>("maxAttempts");
        QTest::addColumn<int>("windowSeconds");
        // The two throttles share the same functions and differ only in these numbers.
        QTest::newRow("sign-ups") << 5 << 600;
        QTest::newRow("KJ remote logins") << 5 << 300;
    }
    void throttleWindows()
    {
        QFETCH(int, maxAttempts);
        QFETCH(int, windowSeconds);
        // The functions are static and take the table and the time as arguments, so no server is
        // needed here.
        RequestServer::AttemptTable table;
        for (int i = 0; i < maxAttempts; ++i) {
            QCOMPARE(RequestServer::secondsLockedOut(table, phone, maxAttempts, windowSeconds, clock.current), 0);
            RequestServer::recordFailedAttempt(table, phone, windowSeconds, clock.current);
            clock.advanceSeconds(10);
        }
        const int elapsed = 10 * maxAttempts;
        // After five tries, 50 s have passed since the first, which leaves 550 s of 600 or 250 s
        // of 300.
        QCOMPARE(RequestServer::secondsLockedOut(table, phone, maxAttempts, windowSeconds, clock.current),
                 windowSeconds - elapsed);
        clock.advanceSeconds(windowSeconds - elapsed);
        QCOMPARE(RequestServer::secondsLockedOut(table, phone, maxAttempts, windowSeconds, clock.current), 0);
        // A new window starts with the next counted attempt.
        RequestServer::recordFailedAttempt(table, phone, windowSeconds, clock.current);
        QCOMPARE(table.value(phone).count, 1);
        QCOMPARE(table.value(phone).windowStart, clock.current);
    }

    void attemptTableIsPurgedOfPassedWindows()
    {
        RequestServer::AttemptTable table;
        for (int i = 0; i < 501; ++i)
            RequestServer::recordFailedAttempt(table, QStringLiteral("10.0.%1.%2").arg(i / 256).arg(i % 256), 300,
                                               clock.current);
        clock.advanceSeconds(200);
        // At 200 s the 300-second windows of the others are still open, so this call has no passed
        // window to remove.
        RequestServer::recordFailedAttempt(table, phone, 300, clock.current);
        clock.advanceSeconds(100);
        // At 300 s the 501 old windows have passed, while the phone's is only 100 s old. Asking
        // about one address clears out the rest, and a single failure does not lock the phone.
        QCOMPARE(RequestServer::secondsLockedOut(table, phone, 5, 300, clock.current), 0);
        QCOMPARE(table.size(), 1);
        QVERIFY(table.contains(phone));
    }

    void remotePassword()
    {
        LogCapture log;
        QVERIFY(!KjRemoteAuth::hasPassword());
        QVERIFY(!KjRemoteAuth::checkPassword(QString()));
        QVERIFY(!KjRemoteAuth::setEnabled(true));
        QVERIFY(log.contains(spdlog::level::warn, "[KjRemoteAuth] Refused to enable the remote - no password has been set"));
        QVERIFY(!QSettings().contains(SettingsKeys::kjRemoteEnabled));

        QVERIFY(!KjRemoteAuth::setPassword(QStringLiteral("12345")));
        QVERIFY(!KjRemoteAuth::hasPassword());
        QVERIFY(KjRemoteAuth::setPassword(QStringLiteral("123456")));
        QVERIFY(log.contains(spdlog::level::info, "[KjRemoteAuth] Remote password set"));
        QVERIFY(!KjRemoteAuth::setPassword(QStringLiteral("abcde")));
        QVERIFY(KjRemoteAuth::checkPassword(QStringLiteral("123456")));
        QVERIFY(!KjRemoteAuth::checkPassword(QStringLiteral("123456 ")));
        QVERIFY(!KjRemoteAuth::isEnabled());

        QSettings settings;
        QCOMPARE(settings.value(SettingsKeys::kjRemotePasswordSalt).toString().size(), 32);
        QCOMPARE(settings.value(SettingsKeys::kjRemotePasswordHash).toString().size(), 64);
        QVERIFY(!settings.allKeys().join(' ').contains(QStringLiteral("123456")));
        // The file holding the hash is the owner's alone, and stays so through later writes.
        const auto mode = [&settings] {
            struct stat info {};
            return ::stat(QFile::encodeName(settings.fileName()).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
        };
        QCOMPARE(mode(), 0600);
        settings.setValue(QStringLiteral("unrelated/key"), 1);
        settings.sync();
        QCOMPARE(mode(), 0600);
        // A file left readable by an older version is made private when the server starts.
        QVERIFY(::chmod(QFile::encodeName(settings.fileName()).constData(), 0644) == 0);
        {
            RequestServer started(nullptr);
            QString failure;
            QVERIFY2(started.start(0, &failure), qPrintable(failure));
        }
        QCOMPARE(mode(), 0600);

        QVERIFY(KjRemoteAuth::setEnabled(true));
        QVERIFY(KjRemoteAuth::isEnabled());
        QVERIFY(log.contains(spdlog::level::info, "[KjRemoteAuth] Remote enabled"));
        // The flag alone is not enough without both halves of the password.
        const QString salt = settings.value(SettingsKeys::kjRemotePasswordSalt).toString();
        settings.remove(SettingsKeys::kjRemotePasswordSalt);
        QVERIFY(!KjRemoteAuth::isEnabled());
        QVERIFY(!KjRemoteAuth::checkPassword(QStringLiteral("123456")));
        settings.setValue(SettingsKeys::kjRemotePasswordSalt, salt);
        QVERIFY(KjRemoteAuth::isEnabled());

        KjRemoteAuth::clearPassword();
        QVERIFY(log.contains(spdlog::level::info, "[KjRemoteAuth] Remote password cleared, remote disabled"));
        QVERIFY(!KjRemoteAuth::hasPassword());
        QCOMPARE(settings.value(SettingsKeys::kjRemoteEnabled).toBool(), false);
        QVERIFY(KjRemoteAuth::setEnabled(false));
    }
};

TUNEMILL_TEST_GUILESS_MAIN(TestSessions)
#include "tst_sessions.moc"
