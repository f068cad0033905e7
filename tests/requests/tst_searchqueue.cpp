#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

#include <sys/socket.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QSslSocket>
#include <QTcpSocket>

#include "HttpClient.h"
#include "db/Database.h"
#include "requests/RequestServer.h"
#include "support/SqlFixture.h"
#include "support/TestMain.h"

using TestSupport::SqlFixture;

namespace {

// A phone on its own connection. Its request goes out before the event loop runs again, so a
// test can have many requests waiting at the server at once.
struct Phone {
    QTcpSocket socket;
    QByteArray received;
    TestSupport::HttpReply reply;
    bool answered = false;
    // Counts from 0 over all phones in the order their replies were completed; -1 means no reply
    // yet.
    int answerOrder = -1;
};

} // namespace

// Song searches wait in a queue and are answered one per turn of the event loop; everything
// else is answered at once.
class TestSearchQueue : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Database> database;
    std::unique_ptr<RequestServer> server;
    std::unique_ptr<SqlFixture> sql;
    quint16 port = 0;
    std::vector<std::unique_ptr<Phone>> phones;
    int answersSeen = 0;

    // Connects a new phone and sends one GET without waiting for the reply. Returns nullptr if the
    // connection is not up within five seconds. The pointer stays good until cleanup(), because
    // growing the vector moves only the unique_ptrs, not the phones.
    Phone *send(const QByteArray &target)
    {
        auto phone = std::make_unique<Phone>();
        Phone *p = phone.get();
        connect(&p->socket, &QTcpSocket::readyRead, this, [this, p] {
            p->received += p->socket.readAll();
            // A reply can arrive in several pieces, so the bytes are gathered and parsing is tried
            // again after each one. Once it succeeds, later bytes no longer change the reply or
            // its order.
            if (!p->answered && TestSupport::parseReply(p->received, p->reply)) {
                p->answered = true;
                p->answerOrder = answersSeen++;
            }
        });
        p->socket.connectToHost(QHostAddress::LocalHost, port);
        // This blocks on the one socket and does not run the event loop, so requests sent earlier
        // stay unprocessed while more phones connect.
        if (!p->socket.waitForConnected(5000))
            return nullptr;
        p->socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        // Without the flush the request could sit in Qt's write buffer until the event loop next
        // runs.
        p->socket.flush();
        phones.push_back(std::move(phone));
        return p;
    }

    // Asks again on the phone's open connection.
    static void sendAgain(Phone *p, const QByteArray &target)
    {
        // Both must be reset before the new request: the old bytes would still parse as a complete
        // reply, and a set flag would keep the handler from parsing at all.
        p->received.clear();
        p->answered = false;
        p->socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        p->socket.flush();
    }

    int answeredCount() const
    {
        int n = 0;
        for (const auto &p : phones)
            n += p->answered ? 1 : 0;
        return n;
    }

    // Single passes of the event loop, so that the server has done only a turn or two of work.
    bool spinUntil(const std::function<bool()> &condition)
    {
        // Gives up after ten seconds and returns false, so the caller's QVERIFY reports the
        // failure. The condition is tested first; if it already holds, no events are processed.
        QDeadlineTimer deadline(10000);
        while (!condition()) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents();
        }
        return true;
    }

    // Registers an account and returns its token. A reply that is not a JSON object with a token
    // gives an empty string, which is what the callers check for.
    QString signUp(const QString &email, const QString &name)
    {
        const QJsonObject body{{"email", email}, {"displayName", name}, {"password", "123456"},
                               {"confirmPassword", "123456"}};
        const TestSupport::HttpReply r = TestSupport::httpRequest(
            port, "POST", "/api/register", QJsonDocument(body).toJson(QJsonDocument::Compact),
            {{"Content-Type", "application/json"}});
        return QJsonDocument::fromJson(r.body).object().value("token").toString();
    }

private Q_SLOTS:
    void initTestCase() { QSslSocket::setActiveBackend(QStringLiteral("cert-only")); }

    void init()
    {
        // Writing to a phone that has gone shows as a warning from the socket or the device.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("socket|QIODevice"),
                                                QRegularExpression::CaseInsensitiveOption));
        const QString path = TestSupport::freshFolder(QStringLiteral("db")) + QStringLiteral("/tunemill.db");
        database = std::make_unique<Database>();
        QVERIFY(database->open(path));
        sql = std::make_unique<SqlFixture>(path);
        sql->exec("INSERT INTO songs (title, artist, media_type, file_path) VALUES "
                  "('Bohemian Rhapsody', 'Queen', 'video', '/k/1.mp4'), "
                  "('Don''t Stop Me Now', 'Queen', 'video', '/k/2.mp4'), "
                  "('Dancing Queen', 'ABBA', 'video', '/k/3.mp4')");
        sql->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) "
                  "INSERT INTO songs (title, artist, media_type, file_path) "
                  "SELECT 'Many ' || i, 'Lots', 'video', '/k/m' || i FROM n");
        server = std::make_unique<RequestServer>(database.get());
        QString err;
        QVERIFY2(server->start(0, &err), qPrintable(err));
        port = server->port();
    }

    void cleanup()
    {
        // The phones go first, so no handler runs during the rest. The server goes before the
        // database, to which it holds a plain pointer.
        phones.clear();
        answersSeen = 0;
        server.reset();
        sql.reset();
        database.reset();
    }

    void manySearchesAtOnceEachGetTheirOwnAnswer()
    {
        const QString token = signUp("lee@example.com", "Lee");
        QVERIFY(!token.isEmpty());
        // The favorite is what sets the search with a token apart from the same search without
        // one.
        const QJsonObject favorite{{"token", token}, {"songId", 2}};
        QCOMPARE(TestSupport::httpRequest(port, "POST", "/api/favorites",
                                          QJsonDocument(favorite).toJson(QJsonDocument::Compact),
                                          {{"Content-Type", "application/json"}})
                     .status,
                 200);
        const QList<QByteArray> targets = {"/api/songs?q=queen", "/api/songs?q=queen&token=" + token.toUtf8(),
                                           "/api/songs?q=many", "/api/songs?q=abba", "/api/songs?q=zzzz"};
        // Each asked alone first: the answers to compare with, and all different.
        QHash<QByteArray, QByteArray> alone;
        for (const QByteArray &target : targets) {
            const TestSupport::HttpReply r = TestSupport::httpRequest(port, "GET", target);
            QCOMPARE(r.status, 200);
            alone.insert(target, r.body);
        }
        // If two targets had equal bodies, swapped answers could pass unnoticed below.
        QCOMPARE(QSet<QByteArray>(alone.begin(), alone.end()).size(), targets.size());

        const int searches = 40;
        // Five targets in rotation give eight searches each. Phone 7, for example, asks
        // targets.at(2), and the check below finds its expected body by the same remainder.
        for (int i = 0; i < searches; ++i)
            QVERIFY(send(targets.at(i % targets.size())));
        Phone *status = send("/api/status");
        QVERIFY(status);
        QVERIFY(spinUntil([&] { return answeredCount() == searches + 1; }));

        for (int i = 0; i < searches; ++i) {
            const Phone &p = *phones.at(i);
            QCOMPARE(p.reply.status, 200);
            QCOMPARE(p.reply.header("Content-Type"), QByteArray("application/json"));
            QCOMPARE(p.reply.body, alone.value(targets.at(i % targets.size())));
        }
        // Asked after all the searches, answered while most of them still waited.
        QCOMPARE(status->reply.body, QByteArray(R"({"accepting":true})"));
        // Behind all 40 searches the status reply would have had order 40; it must be below 20.
        QVERIFY2(status->answerOrder < searches / 2, qPrintable(QString::number(status->answerOrder)));

        // The connection stays usable for the phone's next search.
        Phone *again = phones.front().get();
        // This phone asked for "queen" first, so a leftover of its old reply could not match the
        // "abba" body.
        sendAgain(again, "/api/songs?q=abba");
        QVERIFY(spinUntil([&] { return again->answered; }));
        QCOMPARE(again->reply.body, alone.value("/api/songs?q=abba"));
    }

    void aPhoneThatHangsUpIsNotSearchedFor()
    {
        const QString token = signUp("lee@example.com", "Lee");
        QVERIFY(!token.isEmpty());
        // Only a search with a live token reads the clock: a count of the hung-up phone's search.
        int clockReads = 0;
        server->setClock([&clockReads] {
            ++clockReads;
            return QDateTime::currentDateTime();
        });

        for (int i = 0; i < 20; ++i)
            QVERIFY(send("/api/songs?q=queen"));
        QVERIFY(spinUntil([&] { return answeredCount() > 0; }));
        Phone *gone = send("/api/songs?q=many&token=" + token.toUtf8());
        QVERIFY(gone);
        // Hung up once its search waits behind the others: the connection is reset, where an
        // orderly close would only end the phone's side and still be answered.
        QVERIFY(spinUntil([&] {
            return std::any_of(server->queuedReplies.cbegin(), server->queuedReplies.cend(), [&](const auto &queued) {
                return queued.socket && queued.socket->peerPort() == gone->socket.localPort();
            });
        }));
        const linger reset{1, 0};
        QCOMPARE(::setsockopt(int(gone->socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
        gone->socket.abort();
        Phone *last = send("/api/songs?q=abba");
        QVERIFY(last);

        QVERIFY(spinUntil([&] { return last->answered; }));
        QCOMPARE(answeredCount(), 21);
        QCOMPARE(clockReads, 0);
        QVERIFY(last->reply.body.contains("Dancing Queen"));
    }

    void stoppingWithSearchesWaiting()
    {
        for (int i = 0; i < 20; ++i)
            QVERIFY(send("/api/songs?q=queen"));
        QVERIFY(spinUntil([&] { return answeredCount() > 0; }));
        server->stop();
        // Every phone still waiting loses its connection, unanswered.
        QVERIFY(spinUntil([&] {
            for (const auto &p : phones) {
                if (!p->answered && p->socket.state() != QAbstractSocket::UnconnectedState)
                    return false;
            }
            return true;
        }));
        // At least one search must have been cut off, or the wait above would have proved nothing.
        QVERIFY(answeredCount() < 20);

        QString err;
        // The same server object must start again on the same port and answer correctly after its
        // queue was abandoned.
        QVERIFY2(server->start(port, &err), qPrintable(err));
        const TestSupport::HttpReply r = TestSupport::httpRequest(port, "GET", "/api/songs?q=abba");
        QCOMPARE(r.status, 200);
        QVERIFY(r.body.contains("Dancing Queen"));
    }
};

TUNEMILL_TEST_GUILESS_MAIN(TestSearchQueue)
#include "tst_searchqueue.moc"
