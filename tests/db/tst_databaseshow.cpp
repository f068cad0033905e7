/*
 * Drives the singer, rotation and song queue calls of Database on an opened library and checks the
 * rows they leave through a second connection, sql. Each test body builds its own Show and calls
 * start() first, because the helpers depend on the singer and songs it adds. Writes mostly go
 * through db, and results are read back through db, as raw rows, or both, so that a wrong order
 * and a wrong stored number are each noticed. Some tests write through sql on purpose, to make an
 * update fail or to change rows behind the back of db.
 */
#include <QtTest>

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlQuery>

#include "LibraryFixture.h"
#include "db/Database.h"
#include "support/LogCapture.h"
#include "support/TestMain.h"

using TestSupport::LogCapture;

namespace {

// A show with a few songs and a regular added first, so that singer ids and rotation ids differ.
struct Show : LibraryFixture {
    // Ids in insertion order, for the titles Song 0 to Song 5. queueWith() takes song i for flag
    // i, so a test can queue at most six songs with it.
    QList<int> songs;

    // Must succeed before any other helper is used. The regular gets a row in singers but none in
    // rotation, so the first singer who joins the rotation has a singer id that differs from the
    // rotation id.
    bool start()
    {
        if (!open() || !db.addRegular(QStringLiteral("Offset"), QString()))
            return false;
        for (int i = 0; i < 6; ++i) {
            const std::optional<int> id =
                db.addSong(karaokeSong(QStringLiteral("Artist"), QStringLiteral("Song %1").arg(i)));
            if (!id)
                return false;
            songs.append(*id);
        }
        return true;
    }

    int singerOf(int rotationId)
    {
        return sql->scalar(QStringLiteral("SELECT singer_id FROM rotation WHERE id = %1").arg(rotationId)).toInt();
    }

    // Queue rows for `singerId` with the given played flags, positions 0..n-1 in order.
    QList<int> queueWith(int singerId, const QList<bool> &played)
    {
        QList<int> ids;
        for (qsizetype i = 0; i < played.size(); ++i) {
            const int id = *db.addToSingerQueue(singerId, songs.at(i));
            // Marking happens after the row is added and leaves its position alone: {true, false}
            // gives a played row at 0 and an unplayed one at 1.
            if (played.at(i))
                db.markQueueEntryPlayed(id);
            ids.append(id);
        }
        return ids;
    }

    // Sorted by id and not by position, so a result lists the rows in the order they were added
    // and shows where each one now stands.
    QList<QVariantList> positions(const char *table)
    {
        return sql->rows(QStringLiteral("SELECT id, position FROM %1 ORDER BY id").arg(QLatin1String(table)));
    }
};

} // namespace

class TestDatabaseShow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void singers()
    {
        Show s;
        QVERIFY(s.start());
        const int bea = *s.db.addRegular("bea", "likes ballads");
        QVERIFY(s.db.addSingerToRotation("Walk-in", false, QString()));
        // A null QString for the notes is stored as NULL, which the third column reports as 1.
        // Real text gives 0.
        QCOMPARE(s.sql->rows(QStringLiteral("SELECT name, is_regular, notes IS NULL FROM singers ORDER BY id")),
                 (QList<QVariantList> {{"Offset", 1, 1}, {"bea", 1, 0}, {"Walk-in", 0, 1}}));

        QStringList names;
        for (const Singer &r : s.db.allRegulars())
            names.append(r.name);
        // The order ignores case: byte-wise, "Offset" would come first, since capital letters sort
        // before small ones. Walk-in is absent because it is not a regular.
        QCOMPARE(names, (QStringList {"bea", "Offset"}));

        Singer changed = *s.db.findSingerById(bea);
        QCOMPARE(changed.notes, QStringLiteral("likes ballads"));
        changed.name = QStringLiteral("Bea");
        changed.isRegular = false;
        changed.notes = QString();
        QVERIFY(s.db.updateSinger(changed));
        const Singer back = *s.db.findSingerById(bea);
        QCOMPARE(back.name, QStringLiteral("Bea"));
        QVERIFY(!back.isRegular);
        QVERIFY(back.notes.isEmpty());
        QVERIFY(!s.db.findSingerById(999));
    }

    void rotationJoinsAtTheBack()
    {
        Show s;
        QVERIFY(s.start());
        const int ann = *s.db.addSingerToRotation("Ann", false, QString());
        // Confirms that the two kinds of id differ here; with equal ids, a call that mixed them up
        // would still pass.
        QVERIFY(s.singerOf(ann) != ann);
        QCOMPARE(s.positions("rotation"), (QList<QVariantList> {{ann, 0}}));
        // The back is one past the highest position in use, and the entry's own position counts.
        // Ann therefore goes from 0 to 1 although she is alone, and Bob then joins at 2. Positions
        // give an order and need not start at 0 or be free of gaps.
        QVERIFY(s.db.sendRotationEntryToBack(ann));
        QCOMPARE(s.positions("rotation"), (QList<QVariantList> {{ann, 1}}));

        const int bob = *s.db.addSingerToRotation("Bob", true, "notes");
        const QList<RotationEntry> rotation = s.db.activeRotation();
        QCOMPARE(idsOf(rotation), (QList<int> {ann, bob}));
        QCOMPARE(rotation.at(1).singerName, QStringLiteral("Bob"));
        QCOMPARE(rotation.at(1).position, 2);
        QCOMPARE(rotation.at(1).singerId, s.singerOf(bob));
    }

    void leavingAndRejoiningKeepsTheQueue()
    {
        Show s;
        QVERIFY(s.start());
        const int ann = *s.db.addSingerToRotation("Ann", false, QString());
        const int bob = *s.db.addSingerToRotation("Bob", false, QString());
        const int annSinger = s.singerOf(ann);
        const QList<int> queue = s.queueWith(annSinger, {true, false});

        QVERIFY(s.db.removeFromRotation(ann));
        QCOMPARE(idsOf(s.db.activeRotation()), (QList<int> {bob}));
        const std::optional<int> again = s.db.addExistingSingerToRotation(annSinger);
        // Rejoining creates a new rotation row instead of reviving the old one, so a rotation id
        // kept from before the removal no longer names the active entry.
        QVERIFY(again && *again != ann);
        QCOMPARE(idsOf(s.db.activeRotation()), (QList<int> {bob, *again}));
        QCOMPARE(
            s.sql->rows(
                QStringLiteral("SELECT id, is_active FROM rotation WHERE singer_id = %1 ORDER BY id").arg(annSinger)),
            (QList<QVariantList> {{ann, 0}, {*again, 1}}));
        // Queue rows belong to the singer and not to the rotation row, which is why both the
        // played and the unplayed entry are still there.
        QCOMPARE(idsOf(s.db.singerQueue(annSinger)), queue);

        QVERIFY(s.db.removeAllFromRotation());
        QVERIFY(s.db.activeRotation().isEmpty());
        // Leaving only switches is_active off. The three rows are Ann's first entry, Bob's, and
        // Ann's second.
        QCOMPARE(s.sql->scalar("SELECT COUNT(*) FROM rotation").toInt(), 3);
    }

    void moveRotationEntry()
    {
        Show s;
        QVERIFY(s.start());
        const int a = *s.db.addSingerToRotation("A", false, QString());
        const int b = *s.db.addSingerToRotation("B", false, QString());
        const int c = *s.db.addSingerToRotation("C", false, QString());
        LogCapture log;
        // Moving past either end, or moving an unknown id, returns false. These are ordinary
        // refusals and not database errors, so the log check at the end expects no line for them.
        QVERIFY(!s.db.moveRotationEntry(a, true));
        QVERIFY(!s.db.moveRotationEntry(c, false));
        QVERIFY(!s.db.moveRotationEntry(999, true));
        // The flag true moves an entry one place towards the front: a, b, c becomes a, c, b.
        // Moving a down then gives c, a, b.
        QVERIFY(s.db.moveRotationEntry(c, true));
        QCOMPARE(idsOf(s.db.activeRotation()), (QList<int> {a, c, b}));
        QVERIFY(s.db.moveRotationEntry(a, false));
        QCOMPARE(idsOf(s.db.activeRotation()), (QList<int> {c, a, b}));
        QVERIFY(s.db.reorderRotation({b, a, c}));
        // Each id gets its index in the given list as position: b 0, a 1, c 2. The rows appear
        // here by id, hence 1, 0, 2.
        QCOMPARE(s.positions("rotation"), (QList<QVariantList> {{a, 1}, {b, 0}, {c, 2}}));
        QCOMPARE(log.count("[Database]"), 0);
    }

    void queueMovesStayOnTheirSide_data()
    {
        // `played` makes one queue row per flag, and `moved` is an index into those rows.
        // `history` selects the call for played entries. An empty `positionsAfter` means that the
        // move must be refused and the rows stay at 0 to n-1.
        QTest::addColumn<QList<bool>>("played");
        QTest::addColumn<int>("moved");
        QTest::addColumn<bool>("up");
        QTest::addColumn<bool>("history");
        QTest::addColumn<QList<int>>("positionsAfter"); // -1: unchanged
        // The only row above entry 1 is a played one, so the entry is already at the top of its
        // own side.
        QTest::newRow("queue top past history")
            << QList<bool> {true, false, false} << 1 << true << false << QList<int> {};
        QTest::newRow("queue up") << QList<bool> {true, false, false} << 2 << true << false << QList<int> {0, 2, 1};
        // Entry 2 trades places with the nearest unplayed row, entry 0, and skips the played row
        // between them. That row keeps position 1, which gives 2, 1, 0.
        QTest::newRow("queue over history")
            << QList<bool> {false, true, false} << 2 << true << false << QList<int> {2, 1, 0};
        QTest::newRow("queue down over history")
            << QList<bool> {false, true, false} << 0 << false << false << QList<int> {2, 1, 0};
        QTest::newRow("history over queue")
            << QList<bool> {true, false, true} << 0 << false << true << QList<int> {2, 1, 0};
        QTest::newRow("only history up") << QList<bool> {true, false} << 0 << true << true << QList<int> {};
        QTest::newRow("only history down") << QList<bool> {true, false} << 0 << false << true << QList<int> {};
        // Entry 0 would be a neighbour above, but the queue call refuses a played entry whatever
        // surrounds it. The next row checks the reverse.
        QTest::newRow("history entry is not in the queue")
            << QList<bool> {true, true} << 1 << true << false << QList<int> {};
        QTest::newRow("queue entry is not in the history")
            << QList<bool> {false, false} << 1 << true << true << QList<int> {};
    }

    void queueMovesStayOnTheirSide()
    {
        QFETCH(QList<bool>, played);
        QFETCH(int, moved);
        QFETCH(bool, up);
        QFETCH(bool, history);
        QFETCH(QList<int>, positionsAfter);
        Show s;
        QVERIFY(s.start());
        const int singer = s.singerOf(*s.db.addSingerToRotation("Ann", false, QString()));
        const QList<int> ids = s.queueWith(singer, played);
        const int id = ids.at(moved);
        const bool done = history ? s.db.moveHistoryEntry(id, up) : s.db.moveQueueEntry(id, up);
        QCOMPARE(done, !positionsAfter.isEmpty());
        QList<int> expected = positionsAfter;
        // For a refused move the expectation is rebuilt from the starting state, where row i
        // stands at position i.
        if (expected.isEmpty()) {
            for (int i = 0; i < ids.size(); ++i)
                expected.append(i);
        }
        QList<QVariantList> rows;
        for (int i = 0; i < ids.size(); ++i)
            rows.append({ids.at(i), expected.at(i)});
        // The rows come back by id, and the ids were handed out in queueing order, so index i
        // means the same row on both sides.
        QCOMPARE(s.positions("singer_queue"), rows);
    }

    void queueOrderAndNextEntry()
    {
        Show s;
        QVERIFY(s.start());
        const int singer = s.singerOf(*s.db.addSingerToRotation("Ann", false, QString()));
        const QList<int> sung = s.queueWith(singer, {true, true, true, true, true});
        // A queue that holds nothing but played entries has no next one.
        QVERIFY(!s.db.nextQueueEntry(singer));
        const int fresh = *s.db.addToSingerQueue(singer, s.songs.at(5));
        const QList<QueueEntry> all = s.db.singerQueue(singer);
        QCOMPARE(all.size(), 6);
        // Played entries count when a position is given out: five of them hold 0 to 4, so the new
        // one gets 5.
        QCOMPARE(all.last().position, 5);
        QVERIFY(all.first().played);
        QCOMPARE(all.last().title, QStringLiteral("Song 5"));
        QCOMPARE(all.last().singerId, singer);
        const std::optional<QueueEntry> next = s.db.nextQueueEntry(singer);
        QVERIFY(next);
        QCOMPARE(next->id, fresh);
        QVERIFY(!next->played);

        // Read before the marking and in whole seconds, so the comparison has to allow the same
        // second.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        QVERIFY(s.db.markQueueEntryPlayed(fresh));
        QVERIFY(
            s.sql->scalar(QStringLiteral("SELECT played_at FROM singer_queue WHERE id = %1").arg(fresh)).toLongLong() >=
            before);
        QVERIFY(s.db.removeFromSingerQueue(sung.first()));
        QCOMPARE(s.db.singerQueue(singer).size(), 5);

        // An empty list is a successful call that changes nothing.
        QVERIFY(s.db.reorderSingerQueue({}));
        // The two listed rows get 0 and 1. sung.at(1) was left out and also stands at 1, so
        // positions within one queue can repeat after a partial reorder.
        QVERIFY(s.db.reorderSingerQueue({fresh, sung.last()}));
        // Entries left out keep their positions.
        QCOMPARE(
            s.positions("singer_queue"),
            (QList<QVariantList> {{sung.at(1), 1}, {sung.at(2), 2}, {sung.at(3), 3}, {sung.at(4), 1}, {fresh, 0}}));
    }

    void unplayedQueuesOnlyForTheRotation()
    {
        Show s;
        QVERIFY(s.start());
        const int ann = s.singerOf(*s.db.addSingerToRotation("Ann", false, QString()));
        const int bob = s.singerOf(*s.db.addSingerToRotation("Bob", false, QString()));
        const int gone = s.singerOf(*s.db.addSingerToRotation("Gone", false, QString()));
        const QList<int> annQueue = s.queueWith(ann, {true, false, false});
        s.queueWith(bob, {true});
        s.queueWith(gone, {false});
        // Turns the two unplayed entries round, so that id order and position order differ and the
        // check below can tell which one is used.
        QVERIFY(s.db.reorderSingerQueue({annQueue.at(2), annQueue.at(1)}));
        QVERIFY(s.db.removeFromRotation(s.db.activeRotation().last().id));

        const QHash<int, QList<QueueEntry>> queues = s.db.unplayedQueuesForActiveRotation();
        // Bob has no key because all his entries are played, and Gone has none because that singer
        // left the rotation, although an unplayed entry remains.
        QCOMPARE(queues.keys(), QList<int> {ann});
        QCOMPARE(idsOf(queues.value(ann)), (QList<int> {annQueue.at(2), annQueue.at(1)}));
        QCOMPARE(queues.value(ann).first().singerId, ann);
    }

    void failedReorderChangesNothing_data()
    {
        QTest::addColumn<QString>("table");
        QTest::newRow("rotation") << QStringLiteral("rotation");
        QTest::newRow("queue") << QStringLiteral("singer_queue");
    }

    void failedReorderChangesNothing()
    {
        QFETCH(QString, table);
        Show s;
        QVERIFY(s.start());
        const int a = *s.db.addSingerToRotation("A", false, QString());
        const int b = *s.db.addSingerToRotation("B", false, QString());
        const QList<int> queue = s.queueWith(s.singerOf(a), {false, false});
        const bool rotation = table == QLatin1String("rotation");
        // Both lists reverse the current order, so a reorder that worked would change both rows.
        const QList<int> ids = rotation ? QList<int> {b, a} : QList<int> {queue.at(1), queue.at(0)};
        const QList<QVariantList> before = s.positions(qPrintable(table));
        // The trigger aborts the update of the second id in the list. If the first has been
        // written by then, that write must be undone too, which the comparison with `before`
        // checks.
        QVERIFY(s.sql->exec(QStringLiteral("CREATE TRIGGER f BEFORE UPDATE ON %1 WHEN NEW.id = %2 "
                                           "BEGIN SELECT RAISE(ABORT, 'injected'); END")
                                .arg(table)
                                .arg(ids.at(1))));
        LogCapture log;
        const bool done = rotation ? s.db.reorderRotation(ids) : s.db.reorderSingerQueue(ids);
        QVERIFY(!done);
        QVERIFY(log.contains(
            spdlog::level::err,
            QStringLiteral("[Database] %1 failed: injected").arg(rotation ? "reorderRotation" : "reorderSingerQueue")));
        QCOMPARE(s.positions(qPrintable(table)), before);
        // A later write has to work, so the failed reorder must not leave the connection stuck.
        QVERIFY(s.db.addSingerToRotation("C", false, QString()));
    }

    // The rotation and queues are read on every phone request and kept between writes: every
    // way the rows can change is seen at the next read.
    void rotationReadsFollowEveryWrite()
    {
        Show s;
        QVERIFY(s.start());
        const int ann = s.singerOf(*s.db.addSingerToRotation("Ann", false, QString()));
        s.queueWith(ann, {false});
        // These first reads matter: they give Database something to keep, and the later reads
        // would prove little without them.
        QCOMPARE(s.db.activeRotation().size(), 1);
        QCOMPARE(s.db.unplayedQueuesForActiveRotation().value(ann).size(), 1);

        // A write through the program.
        QVERIFY(s.db.addSingerToRotation("Bob", false, QString()));
        QCOMPARE(s.db.activeRotation().size(), 2);
        // A write from another connection.
        QVERIFY(s.sql->exec(QStringLiteral("UPDATE singers SET name = 'Anne' WHERE id = %1").arg(ann)));
        QCOMPARE(s.db.activeRotation().first().singerName, QStringLiteral("Anne"));
        QVERIFY(s.sql->exec(QStringLiteral("UPDATE singer_queue SET played = 1")));
        // A singer with nothing left to sing drops out of the result instead of keeping an empty
        // list.
        QVERIFY(s.db.unplayedQueuesForActiveRotation().isEmpty());
        // A song renamed changes what the queue shows.
        QVERIFY(s.sql->exec(QStringLiteral("UPDATE singer_queue SET played = 0")));
        QCOMPARE(s.db.unplayedQueuesForActiveRotation().value(ann).size(), 1);
        std::optional<Song> song = s.db.findSongById(s.songs.first());
        song->title = QStringLiteral("Renamed");
        // This writes to the song and not to the queue row, so the kept queues must also follow
        // changes in songs.
        QVERIFY(s.db.updateSong(*song));
        QCOMPARE(s.db.unplayedQueuesForActiveRotation().value(ann).first().title, QStringLiteral("Renamed"));

        // Rows written in a run that is rolled back are gone again at the next read.
        QVERIFY(s.sql->exec(QStringLiteral("CREATE TABLE probe (id INTEGER PRIMARY KEY, singer_id INTEGER "
                                           "REFERENCES singers(id) DEFERRABLE INITIALLY DEFERRED)")));
        QCOMPARE(s.db.activeRotation().size(), 2);
        QVERIFY(s.db.beginBulkOperation());
        {
            // The bad row must go in on the connection that runs the bulk operation, because the
            // violation counts against that transaction. The inner block destroys the query before
            // the commit.
            QSqlQuery q(QSqlDatabase::database(QSqlDatabase::connectionNames().filter("tunemill_").first()));
            QVERIFY(q.exec(QStringLiteral("INSERT INTO probe (singer_id) VALUES (999)")));
        }
        QVERIFY(s.db.addSingerToRotation("Cy", false, QString()));
        // Inside the open transaction Cy is already visible, so this read sees a row that the
        // failed commit then takes away. The count must return to 2.
        QCOMPARE(s.db.activeRotation().size(), 3);
        QVERIFY(!s.db.commitBulkOperation());
        QCOMPARE(s.db.activeRotation().size(), 2);
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its moc code has to be included after it.
TUNEMILL_TEST_GUILESS_MAIN(TestDatabaseShow)
#include "tst_databaseshow.moc"
