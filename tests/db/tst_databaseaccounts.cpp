#include <QtTest>

#include <QDateTime>

#include "LibraryFixture.h"
#include "OpensslKdf.h"
#include "db/Database.h"
#include "support/LogCapture.h"
#include "support/TestMain.h"

using TestSupport::LogCapture;

namespace {

// A library with two songs and a pending request for the first.
struct RequestDesk : LibraryFixture {
    // -1 means not stored yet, or that storing failed; start() accepts only ids above 0.
    int song = -1;
    int otherSong = -1;
    int request = -1;

    // Opens the library, then adds the songs, then the request, which needs the id of the first
    // song. A failed step leaves -1 in its field and makes the result false.
    bool start()
    {
        if (!open())
            return false;
        song = db.addSong(karaokeSong(QStringLiteral("Queen"), QStringLiteral("Bohemian Rhapsody"))).value_or(-1);
        otherSong = db.addSong(karaokeSong(QStringLiteral("ABBA"), QStringLiteral("Waterloo"))).value_or(-1);
        // Outer spaces, a letter outside ASCII and markup let the tests see that the name is kept
        // exactly as it was typed.
        request = db.addRequest(QStringLiteral("  Zoë <b> "), song, 3).value_or(-1);
        return song > 0 && otherSong > 0 && request > 0;
    }

    // SQL can't bind a table name as a value, so it is put into the text; callers pass fixed names
    // only.
    int count(const char *table)
    {
        return sql->scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table))).toInt();
    }
};

} // namespace

class TestDatabaseAccounts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pendingRequests()
    {
        RequestDesk d;
        QVERIFY(d.start());
        // The times are set by hand, because two requests made so close together could get the
        // same one.
        QVERIFY(d.sql->exec(QStringLiteral("UPDATE requests SET requested_at = 100 WHERE id = %1").arg(d.request)));
        const int older = *d.db.addRequest("Al", d.otherSong, 0);
        // The request added second gets the earlier time, 50 against 100, so ordering by id would
        // give the wrong order.
        QVERIFY(d.sql->exec(QStringLiteral("UPDATE requests SET requested_at = 50 WHERE id = %1").arg(older)));
        const QList<SongRequest> pending = d.db.pendingRequests();
        QCOMPARE(pending.size(), 2);
        QCOMPARE(pending.at(0).id, older);
        const SongRequest &r = pending.at(1);
        QCOMPARE(r.requestedSingerName, QStringLiteral("  Zoë <b> "));
        QCOMPARE(r.songId, d.song);
        QCOMPARE(r.title, QStringLiteral("Bohemian Rhapsody"));
        QCOMPARE(r.artist, QStringLiteral("Queen"));
        QCOMPARE(r.keyChange, 3);
        QCOMPARE(r.requestedAt, 100);
        QVERIFY(d.db.resolveRequest(older));
        QCOMPARE(d.db.pendingRequests().size(), 1);
    }

    // The id -1 asks for a new singer, named as in the request. Accepting adds the singer, a place
    // in the rotation and the queued song, and removes the request.
    void acceptWithNewSinger()
    {
        RequestDesk d;
        QVERIFY(d.start());
        QCOMPARE(d.db.acceptRequest(d.request, -1), AcceptRequestResult::Accepted);
        // The first call used the request up, so the same id is no longer found and the song can't
        // be queued twice.
        QCOMPARE(d.db.acceptRequest(d.request, -1), AcceptRequestResult::RequestNotFound);
        const QList<RotationEntry> rotation = d.db.activeRotation();
        QCOMPARE(rotation.size(), 1);
        QCOMPARE(rotation.first().singerName, QStringLiteral("  Zoë <b> "));
        QCOMPARE(rotation.first().position, 0);
        // Someone added through a request is not a regular and has NULL notes, not empty ones.
        QCOMPARE(d.sql->rows("SELECT is_regular, notes IS NULL FROM singers"), (QList<QVariantList> {{0, 1}}));
        const QList<QueueEntry> queue = d.db.singerQueue(rotation.first().singerId);
        QCOMPARE(queue.size(), 1);
        QCOMPARE(queue.first().songId, d.song);
        QCOMPARE(queue.first().position, 0);
        QVERIFY(!queue.first().played);
        QCOMPARE(d.count("requests"), 0);
    }

    void acceptForExistingSinger_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<AcceptRequestResult>("result");
        QTest::newRow("in the rotation") << "in" << AcceptRequestResult::Accepted;
        QTest::newRow("left the rotation") << "left" << AcceptRequestResult::SingerNotInRotation;
        QTest::newRow("a regular never in it") << "never" << AcceptRequestResult::SingerNotInRotation;
        QTest::newRow("no such singer") << "unknown" << AcceptRequestResult::SingerNotInRotation;
    }

    // Only a singer still in the rotation takes the song; for anyone else nothing changes.
    void acceptForExistingSinger()
    {
        QFETCH(QString, situation);
        QFETCH(AcceptRequestResult, result);
        RequestDesk d;
        QVERIFY(d.start());
        const int ann = *d.db.addRegular("Ann", QString());
        // Ann already has one song waiting, so an accepted request has to join the end of her
        // queue.
        QVERIFY(d.db.addToSingerQueue(ann, d.otherSong));
        if (situation != QLatin1String("never")) {
            const int rotationId = *d.db.addExistingSingerToRotation(ann);
            if (situation == QLatin1String("left"))
                QVERIFY(d.db.removeFromRotation(rotationId));
        }
        // Ann is the only singer, so her id plus 100 belongs to nobody.
        const int singer = situation == QLatin1String("unknown") ? ann + 100 : ann;
        const int rotationRows = d.count("rotation");
        LogCapture log;
        QCOMPARE(d.db.acceptRequest(d.request, singer), result);
        const bool accepted = result == AcceptRequestResult::Accepted;
        // Ann starts with one song: accepted makes it two, refused leaves one, and the unknown id
        // has no queue at all.
        QCOMPARE(d.db.singerQueue(singer).size(), situation == QLatin1String("unknown") ? 0 : (accepted ? 2 : 1));
        if (accepted)
            QCOMPARE(d.db.singerQueue(singer).last().songId, d.song);
        QCOMPARE(d.db.pendingRequests().size(), accepted ? 0 : 1);
        // An accepted request must not give Ann a second place in the rotation, nor a refused one
        // bring her back.
        QCOMPARE(d.count("rotation"), rotationRows);
        QCOMPARE(d.count("singers"), 1);
        // Refusing is a normal answer here, not a database error, so nothing is logged.
        QCOMPARE(log.count("[Database]"), 0);
    }

    void acceptRollsBackAtTheFailingStage_data()
    {
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<QString>("methodLine");
        QTest::addColumn<QString>("stage");
        // The rows follow the order of the work: singer, rotation, queue, request. The first two
        // share a stage text, since one method does both inserts; the method's own line tells them
        // apart.
        QTest::newRow("singer") << "BEFORE INSERT ON singers"
                                << "[Database] addSingerToRotation (singer) failed: injected"
                                << "adding the singer";
        QTest::newRow("rotation") << "BEFORE INSERT ON rotation"
                                  << "[Database] addSingerToRotation (rotation) failed: injected"
                                  << "adding the singer";
        QTest::newRow("queue") << "BEFORE INSERT ON singer_queue"
                               << "[Database] addToSingerQueue failed: injected"
                               << "queueing the song";
        QTest::newRow("request") << "BEFORE DELETE ON requests"
                                 << "[Database] resolveRequest failed: injected"
                                 << "clearing the request";
    }

    // Makes one stage fail and expects everything before it to be undone. In the \"request\" row
    // the singer, the rotation place and the queued song are already written when the delete
    // fails, and all three have to go.
    void acceptRollsBackAtTheFailingStage()
    {
        QFETCH(QString, trigger);
        QFETCH(QString, methodLine);
        QFETCH(QString, stage);
        RequestDesk d;
        QVERIFY(d.start());
        // RAISE(ABORT) undoes only the statement that set it off and leaves the transaction open,
        // so removing the earlier rows is up to acceptRequest().
        QVERIFY(d.sql->exec(
            QStringLiteral("CREATE TRIGGER f %1 BEGIN SELECT RAISE(ABORT, 'injected'); END").arg(trigger)));
        LogCapture log;
        QCOMPARE(d.db.acceptRequest(d.request, -1), AcceptRequestResult::Failed);
        QVERIFY(log.contains(spdlog::level::err, methodLine));
        QVERIFY(log.contains(spdlog::level::err, "[Database] acceptRequest failed at: " + stage));
        QCOMPARE(d.count("singers"), 0);
        QCOMPARE(d.count("rotation"), 0);
        QCOMPARE(d.count("singer_queue"), 0);
        QCOMPARE(d.db.pendingRequests().size(), 1);

        // Nothing was left open: once the fault is gone the same request goes through.
        QVERIFY(d.sql->exec("DROP TRIGGER f"));
        QCOMPARE(d.db.acceptRequest(d.request, -1), AcceptRequestResult::Accepted);
        QCOMPARE(d.count("singers"), 1);
    }

    void acceptRefusals()
    {
        RequestDesk d;
        QVERIFY(d.start());
        // Once its song is deleted, a request can no longer be accepted and counts as not found.
        QVERIFY(d.db.deleteSong(d.song));
        LogCapture log;
        QCOMPARE(d.db.acceptRequest(d.request, -1), AcceptRequestResult::RequestNotFound);
        QCOMPARE(log.count("[Database]"), 0);

        const int pending = *d.db.addRequest("Al", d.otherSong, 0);
        // acceptRequest() needs a transaction of its own, and SQLite doesn't nest them, so a
        // running bulk operation makes it fail at the start.
        QVERIFY(d.db.beginBulkOperation());
        QCOMPARE(d.db.acceptRequest(pending, -1), AcceptRequestResult::Failed);
        QVERIFY(log.contains(spdlog::level::err, "[Database] acceptRequest: could not start transaction: "));
        // The commit still succeeds, so the failed call didn't end the bulk operation it ran into.
        QVERIFY(d.db.commitBulkOperation());
        // Only Al's request is listed; the one for the deleted song is not.
        QCOMPARE(d.db.pendingRequests().size(), 1);
    }

    void accountsSignUpAndSignIn()
    {
        LibraryFixture f;
        QVERIFY(f.open());
        // Email and display name are trimmed but keep their case, while the password keeps its
        // spaces, as the stored values below show.
        const std::optional<int> id = f.db.createAccount("  Ann@Example.org ", " Ann ", " 1234 ");
        QVERIFY(id);
        // Both the email and the name have to be unique whatever their case; each of these two
        // calls repeats just one of them.
        QVERIFY(!f.db.createAccount("ann@EXAMPLE.org", "Other", "1"));
        QVERIFY(!f.db.createAccount("other@example.org", "aNN", "1"));
        QVERIFY(f.db.accountEmailExists(" ANN@example.org"));
        QVERIFY(f.db.accountDisplayNameExists("ann "));
        QCOMPARE(f.sql->scalar("SELECT COUNT(*) FROM singer_accounts").toInt(), 1);

        const QList<QVariantList> stored = f.sql->rows(
            "SELECT email, display_name, password_salt, password_hash, last_login_at IS NULL FROM singer_accounts");
        QCOMPARE(stored.first().at(0).toString(), QStringLiteral("Ann@Example.org"));
        QCOMPARE(stored.first().at(1).toString(), QStringLiteral("Ann"));
        const QString salt = stored.first().at(2).toString();
        // 32 hex digits are a salt of 16 bytes.
        QCOMPARE(salt.size(), 32);
        // The hash is worked out again by the openssl command-line tool, so the test doesn't
        // repeat the program's own code. It needs that tool to be installed: when it fails it
        // gives an empty text, which doesn't match.
        QCOMPARE(stored.first().at(3).toString(), opensslPbkdf2(" 1234 ", salt));
        // NULL in the file, for an account that never signed in, is read as 0.
        QCOMPARE(f.db.findAccountById(*id)->lastLoginAt, 0);

        // The password has to match to the last space, while the email is matched after trimming
        // and without regard to case.
        QVERIFY(!f.db.verifyAccountLogin("ann@example.org", "1234"));
        QVERIFY(!f.db.verifyAccountLogin("ann@example.org", " 1234  "));
        QVERIFY(!f.db.verifyAccountLogin("nobody@example.org", " 1234 "));
        // Taken before the sign-in and in whole seconds, so the comparison also holds when both
        // fall in the same second.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        const std::optional<SingerAccount> account = f.db.verifyAccountLogin("  ANN@example.ORG  ", " 1234 ");
        QVERIFY(account);
        QCOMPARE(account->id, *id);
        QCOMPARE(account->displayName, QStringLiteral("Ann"));
        // The returned account already carries the time of this sign-in, not the one before it.
        QVERIFY(account->lastLoginAt >= before);
        QVERIFY(account->createdAt > 0);
    }

    void accountUpkeep()
    {
        RequestDesk d;
        QVERIFY(d.start());
        const int ann = *d.db.createAccount("ann@example.org", "ann", "1111");
        const int bob = *d.db.createAccount("bob@example.org", "Bob", "2222");
        QStringList names;
        for (const SingerAccount &a : d.db.allAccounts())
            names.append(a.displayName);
        // Names sort without regard to case; by character code \"Bob\" would come before \"ann\".
        QCOMPARE(names, (QStringList {"ann", "Bob"}));

        const QString oldSalt =
            d.sql->scalar(QStringLiteral("SELECT password_salt FROM singer_accounts WHERE id = %1").arg(ann))
                .toString();
        QVERIFY(d.db.resetAccountPassword(ann, "9999"));
        // A reset has to draw a new salt and not hash the new password with the old one.
        QVERIFY(oldSalt !=
                d.sql->scalar(QStringLiteral("SELECT password_salt FROM singer_accounts WHERE id = %1").arg(ann))
                    .toString());
        QVERIFY(!d.db.verifyAccountLogin("ann@example.org", "1111"));
        QVERIFY(d.db.verifyAccountLogin("ann@example.org", "9999"));

        QVERIFY(d.db.setAccountMuted(bob, true));
        QVERIFY(d.db.findAccountById(bob)->muted);
        QVERIFY(d.db.setAccountMuted(bob, false));
        QVERIFY(!d.db.findAccountById(bob)->muted);

        // Gives Bob a row in each of two dependent tables, so the counts below show that deleting
        // the account takes them along.
        QVERIFY(d.db.addFavorite(bob, d.song));
        QVERIFY(d.db.sendChatMessage(bob, "hi", false));
        QVERIFY(d.db.deleteAccount(bob));
        QVERIFY(!d.db.findAccountById(bob));
        QCOMPARE(d.count("favorites"), 0);
        QCOMPARE(d.count("chat_messages"), 0);
    }

    void favorites()
    {
        RequestDesk d;
        QVERIFY(d.start());
        // The artist differs from \"ABBA\" only in case, so both songs have to sort together, by
        // title: Angel Eyes, Waterloo, and then Queen's song.
        const int lower = *d.db.addSong(karaokeSong("abba", "Angel Eyes"));
        const int ann = *d.db.createAccount("ann@example.org", "Ann", "1");
        const int bob = *d.db.createAccount("bob@example.org", "Bob", "1");
        const std::optional<int> first = d.db.addFavorite(ann, d.song);
        QVERIFY(first);
        // Adding the same favourite again gives back the id of the existing one and makes no
        // second row.
        QCOMPARE(d.db.addFavorite(ann, d.song), first);
        QCOMPARE(d.count("favorites"), 1);
        QVERIFY(d.db.addFavorite(ann, d.otherSong));
        QVERIFY(d.db.addFavorite(ann, lower));

        QStringList titles;
        for (const Favorite &fav : d.db.favoritesForAccount(ann)) {
            QCOMPARE(fav.accountId, ann);
            titles.append(fav.title);
        }
        QCOMPARE(titles, (QStringList {"Angel Eyes", "Waterloo", "Bohemian Rhapsody"}));
        QList<int> ids = d.db.favoriteSongIdsForAccount(ann);
        // The order of these ids isn't part of the check. Sorted, they match the expected list,
        // since songs get rising ids as they are added.
        std::sort(ids.begin(), ids.end());
        QCOMPARE(ids, (QList<int> {d.song, d.otherSong, lower}));

        // Removing needs the owner's account id. For Bob the call still answers true but deletes
        // nothing: Ann keeps all three.
        QVERIFY(d.db.removeFavorite(*first, bob));
        QCOMPARE(d.db.favoritesForAccount(ann).size(), 3);
        QVERIFY(d.db.removeFavorite(*first, ann));
        QCOMPARE(d.db.favoritesForAccount(ann).size(), 2);

        LogCapture log;
        // No song has this id, so the insert itself is refused, and that is logged as an error.
        QVERIFY(!d.db.addFavorite(ann, 9999));
        QVERIFY(log.contains(spdlog::level::err, "[Database] addFavorite insert failed: "));
    }

    void chatMessages_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("fromKj");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<QString>("stored"); // null: refused
        QTest::newRow("trimmed") << "  hello <b>there</b>\n" << false << false << "hello <b>there</b>";
        QTest::newRow("cut to 1000") << QString(1200, 'x') << false << false << QString(1000, 'x');
        QTest::newRow("cut before an emoji") << QString(999, 'a') + QStringLiteral("\U0001F3A4") << false << false
                                             << QString(999, 'a');
        QTest::newRow("cut before a letter with its accent")
            << QString(999, 'a') + QStringLiteral("e\u0301") << true << false << QString(999, 'a');
        QTest::newRow("one letter with marks past the length")
            << QStringLiteral("a") + QString(1200, QChar(0x0301)) << false << false
            << QStringLiteral("a") + QString(999, QChar(0x0301));
        QTest::newRow("nothing to see in the first 1000")
            << QString(1000, QChar(0x200B)) + QStringLiteral("hi") << false << false << QString();
        QTest::newRow("only spaces") << "   \t " << false << false << QString();
        QTest::newRow("muted singer") << "hello" << false << true << QString();
        QTest::newRow("host to muted singer") << "hello" << true << true << "hello";
    }

    void chatMessages()
    {
        QFETCH(QString, text);
        QFETCH(bool, fromKj);
        QFETCH(bool, muted);
        QFETCH(QString, stored);
        LibraryFixture f;
        QVERIFY(f.open());
        const int ann = *f.db.createAccount("ann@example.org", "Ann", "1");
        QVERIFY(f.db.setAccountMuted(ann, muted));
        LogCapture log;
        const std::optional<int> id = f.db.sendChatMessage(ann, text, fromKj);
        // Holds for refused rows as well: neither an empty text nor a muted singer is a database
        // error.
        QCOMPARE(log.count("[Database]"), 0);
        QCOMPARE(id.has_value(), !stored.isNull());
        if (!id)
            return;
        // The text is stored with its markup, and a new message starts out visible.
        QCOMPARE(f.sql->rows(
                     QStringLiteral("SELECT message_text, from_kj, hidden FROM chat_messages WHERE id = %1").arg(*id)),
                 (QList<QVariantList> {{stored, fromKj ? 1 : 0, 0}}));
    }

    // A singer's message for an unknown account is turned down quietly before the insert. The
    // host's message gets as far as the insert, which fails and is logged.
    void chatWithoutAccount()
    {
        LibraryFixture f;
        QVERIFY(f.open());
        LogCapture log;
        QVERIFY(!f.db.sendChatMessage(42, "hello", false));
        QCOMPARE(log.count("[Database]"), 0);
        QVERIFY(!f.db.sendChatMessage(42, "hello", true));
        QVERIFY(log.contains(spdlog::level::err, "[Database] sendChatMessage failed: "));
    }

    void hiddenMessagesAndUnansweredThreads()
    {
        LibraryFixture f;
        QVERIFY(f.open());
        const int ann = *f.db.createAccount("ann@example.org", "Ann", "1");
        const int bob = *f.db.createAccount("bob@example.org", "Bob", "1");
        const int cat = *f.db.createAccount("cat@example.org", "Cat", "1");
        QCOMPARE(f.db.unansweredChatThreadCount(), 0);

        const int annAsks = *f.db.sendChatMessage(ann, "song please", false);
        QCOMPARE(f.db.unansweredChatThreadCount(), 1);
        const int annHidden = *f.db.sendChatMessage(ann, "spam", false);
        QVERIFY(f.db.sendChatMessage(bob, "hi", false));
        const int bobHidden1 = *f.db.sendChatMessage(bob, "spam 1", false);
        const int bobHidden2 = *f.db.sendChatMessage(bob, "spam 2", false);
        QVERIFY(f.db.sendChatMessage(cat, "hi", false));
        const int catAnswered = *f.db.sendChatMessage(cat, "answered", true);
        const int catHidden = *f.db.sendChatMessage(cat, "spam", false);
        // Hiding is done straight in the file. It leaves Ann and Bob with one visible message
        // each, and Cat with her own and the host's answer.
        QVERIFY(f.sql->exec(QStringLiteral("UPDATE chat_messages SET hidden = 1 WHERE id IN (%1, %2, %3, %4)")
                                .arg(annHidden)
                                .arg(bobHidden1)
                                .arg(bobHidden2)
                                .arg(catHidden)));

        // A single thread leaves hidden messages out and doesn't fill in the display name.
        const QList<ChatMessage> thread = f.db.chatThreadForAccount(ann);
        QCOMPARE(thread.size(), 1);
        QCOMPARE(thread.first().id, annAsks);
        QCOMPARE(thread.first().accountId, ann);
        QVERIFY(!thread.first().hidden);
        QVERIFY(thread.first().displayName.isEmpty());
        QCOMPARE(f.db.chatThreadForAccount(cat).last().id, catAnswered);
        QVERIFY(f.db.chatThreadForAccount(cat).last().fromKj);

        // Ann and Bob wait for an answer; Cat's newest visible message is the host's.
        QCOMPARE(f.db.unansweredChatThreadCount(), 2);
        // An answer from the host takes Ann off the count, and deleting his thread takes Bob off
        // it.
        QVERIFY(f.db.sendChatMessage(ann, "thanks", true));
        QCOMPARE(f.db.unansweredChatThreadCount(), 1);
        QVERIFY(f.db.deleteChatThread(bob));
        QCOMPARE(f.db.unansweredChatThreadCount(), 0);

        const QList<ChatMessage> all = f.db.chatMessagesWithNames();
        // Nine messages were sent, and the three in Bob's thread are gone, hidden ones included,
        // which leaves six. Unlike a single thread, this list shows hidden messages and names.
        QCOMPARE(all.size(), 6);
        QCOMPARE(all.at(1).id, annHidden);
        QVERIFY(all.at(1).hidden);
        QCOMPARE(all.at(1).displayName, QStringLiteral("Ann"));
        // The newest message is the host's \"thanks\", and it carries the name of the account
        // whose thread it is in.
        QCOMPARE(all.last().displayName, QStringLiteral("Ann"));
    }
};

TUNEMILL_TEST_GUILESS_MAIN(TestDatabaseAccounts)
#include "tst_databaseaccounts.moc"
