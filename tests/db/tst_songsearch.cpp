// The singers' search answers from its index exactly what the LIKE statement over the table
// answers, row for row, through adds, updates, deletes, bulk runs, rollbacks, other connections'
// writes and a reopen.
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>

#include "LibraryFixture.h"
#include "support/TestMain.h"

namespace {

// Characters that LIKE treats specially or folds differently, and a few that are not ASCII.
const QStringList pieces = {QStringLiteral("a"),  QStringLiteral("A"),  QStringLiteral("b"),  QStringLiteral("B"),
                            QStringLiteral("z"),  QStringLiteral(" "),  QStringLiteral("%"),  QStringLiteral("_"),
                            QStringLiteral("\\"), QStringLiteral("é"),  QStringLiteral("É"),  QStringLiteral("ß"),
                            QStringLiteral("日"), QStringLiteral("-"),  QStringLiteral("ab"), QStringLiteral("Love"),
                            QStringLiteral("1"),  QStringLiteral("😀"), QStringLiteral("ı"),  QStringLiteral("K")};

QString randomText(QRandomGenerator &random, int maxPieces)
{
    QString text = QStringLiteral("");
    const int n = random.bounded(maxPieces + 1);
    for (int i = 0; i < n; ++i)
        text += pieces.at(random.bounded(pieces.size()));
    return text;
}

// The search exactly as the table answers it, over the file's committed rows.
QList<int> statementAnswer(const QString &connection, const QStringList &words, int limit)
{
    const QStringList used = words.mid(0, Database::maxSearchWords);
    QStringList conditions;
    for (qsizetype i = 0; i < used.size(); ++i)
        conditions.append(QStringLiteral("(artist || ' ' || title) LIKE :w%1 ESCAPE '\\'").arg(i));
    QSqlQuery q(QSqlDatabase::database(connection));
    q.prepare(QStringLiteral("SELECT id FROM songs WHERE category = 'karaoke' AND is_bad = 0 AND ") +
              conditions.join(QLatin1String(" AND ")) + QStringLiteral(" ORDER BY artist, title LIMIT :limit"));
    for (qsizetype i = 0; i < used.size(); ++i) {
        QString w = used.at(i);
        w.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
        w.replace(QLatin1Char('%'), QLatin1String("\\%"));
        w.replace(QLatin1Char('_'), QLatin1String("\\_"));
        q.bindValue(QStringLiteral(":w%1").arg(i), QLatin1Char('%') + w + QLatin1Char('%'));
    }
    q.bindValue(QStringLiteral(":limit"), limit);
    QList<int> ids;
    if (!q.exec())
        return {-1};
    while (q.next())
        ids.append(q.value(0).toInt());
    return ids;
}

// A plain connection of the test's own that runs the statement.
struct ReferenceConnection {
    QString name = QStringLiteral("reference");
    explicit ReferenceConnection(const QString &path)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.open();
    }
    ~ReferenceConnection() { QSqlDatabase::removeDatabase(name); }
};

class Library {
public:
    explicit Library(quint32 seed) : random(seed) {}

    Song randomSong()
    {
        Song s;
        // A few shared texts make duplicates that only the id orders.
        if (random.bounded(5) == 0 && !texts.isEmpty()) {
            const auto &pair = texts.at(random.bounded(texts.size()));
            s.artist = pair.first;
            s.title = pair.second;
        } else {
            s.artist = randomText(random, 4);
            s.title = randomText(random, 5);
            texts.append({s.artist, s.title});
        }
        s.filePath = QStringLiteral("/songs/%1.mp4").arg(random.generate());
        s.isBad = random.bounded(10) == 0;
        s.category = random.bounded(12) == 0 ? SongCategory::BreakMusic : SongCategory::Karaoke;
        return s;
    }

    QStringList randomWords()
    {
        QStringList words;
        const int n = 1 + random.bounded(random.bounded(4) == 0 ? 10 : 3);
        for (int i = 0; i < n; ++i) {
            if (random.bounded(3) == 0 && !texts.isEmpty()) {
                // A piece of a stored text, with its case changed now and then.
                const auto &pair = texts.at(random.bounded(texts.size()));
                const QString source = pair.first + QLatin1Char(' ') + pair.second;
                const int from = random.bounded(source.size() + 1);
                QString w = source.mid(from, random.bounded(4));
                // Whole characters only: a cut through a surrogate pair is the odd-words case below.
                if (!QStringView(w).isValidUtf16())
                    w = source;
                words.append(random.bounded(2) ? w.toUpper() : w);
            } else {
                words.append(randomText(random, 2));
            }
        }
        return words;
    }

    int randomLimit() { return QList<int>{1, 2, 5, 20, 1000}.at(random.bounded(5)); }
    int pick(int n) { return random.bounded(n); }

private:
    QRandomGenerator random;
    QList<QPair<QString, QString>> texts;
};

} // namespace

class TestSongSearch : public QObject {
    Q_OBJECT

    static constexpr int searchesPerRound = 120;

    // Compares many random searches; answers false (with the failing case) at the first
    // difference.
    static bool sameAnswers(Database &db, const QString &reference, Library &lib, const char *round)
    {
        for (int i = 0; i < searchesPerRound; ++i) {
            const QStringList words = lib.randomWords();
            const int limit = lib.randomLimit();
            const QList<int> expected = statementAnswer(reference, words, limit);
            const QList<int> actual = idsOf(db.searchKaraokeSongs(words, limit));
            if (expected != actual) {
                qWarning().noquote() << round << "words" << words << "limit" << limit << "expected" << expected
                                     << "got" << actual;
                return false;
            }
        }
        return true;
    }

    static QList<int> karaokeIds(TestSupport::SqlFixture &sql)
    {
        QList<int> ids;
        for (const QVariantList &row : sql.rows(QStringLiteral("SELECT id FROM songs")))
            ids.append(row.at(0).toInt());
        return ids;
    }

private slots:
    void indexAnswersAsTheStatementDoes_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("songs");
        QTest::newRow("small library") << 11u << 40;
        QTest::newRow("larger library") << 29u << 900;
        QTest::newRow("another seed") << 2026u << 400;
    }

    void indexAnswersAsTheStatementDoes()
    {
        QFETCH(quint32, seed);
        QFETCH(int, songs);
        LibraryFixture f;
        QVERIFY(f.open());
        ReferenceConnection ref(f.path);
        const QString &reference = ref.name;
        Library lib(seed);

        // Built at open, then one song at a time.
        for (int i = 0; i < songs / 2; ++i)
            QVERIFY(f.db.addSong(lib.randomSong()));
        QVERIFY(f.db.searchKaraokeSongs({QStringLiteral("a")}, 5).size() <= 5);
        for (int i = 0; i < songs / 2; ++i)
            QVERIFY(f.db.addSong(lib.randomSong()));
        QVERIFY(sameAnswers(f.db, reference, lib, "after adds"));

        // Updates: new texts, marked bad and good again, moved to break music and back.
        QList<int> ids = karaokeIds(*f.sql);
        for (int i = 0; i < songs / 3; ++i) {
            const int id = ids.at(lib.pick(ids.size()));
            std::optional<Song> s = f.db.findSongById(id);
            QVERIFY(s);
            const Song fresh = lib.randomSong();
            s->artist = fresh.artist;
            s->title = lib.pick(2) ? fresh.title : s->title;
            s->isBad = fresh.isBad;
            s->category = fresh.category;
            QVERIFY(f.db.updateSong(*s));
            if (i % 7 == 0)
                QVERIFY(sameAnswers(f.db, reference, lib, "during updates"));
        }
        QVERIFY(sameAnswers(f.db, reference, lib, "after updates"));

        // Deletes.
        for (int i = 0; i < songs / 5; ++i)
            QVERIFY(f.db.deleteSong(ids.at(lib.pick(ids.size()))));
        QVERIFY(sameAnswers(f.db, reference, lib, "after deletes"));

        // A bulk run of adds large enough to make the index read the table afresh.
        QVERIFY(f.db.beginBulkOperation());
        for (int i = 0; i < 1200; ++i)
            QVERIFY(f.db.addSong(lib.randomSong()));
        QVERIFY(f.db.commitBulkOperation());
        QVERIFY(sameAnswers(f.db, reference, lib, "after a bulk run"));

        // Another connection writes: the index notices and reads the table again.
        QVERIFY(f.sql->exec(QStringList{
            QStringLiteral("UPDATE songs SET is_bad = 1 - is_bad WHERE id % 3 = 0"),
            QStringLiteral("INSERT INTO songs (title, artist, media_type, file_path) VALUES ('Love', 'AB', 'video', "
                           "'/x.mp4')")}));
        QVERIFY(sameAnswers(f.db, reference, lib, "after another connection's writes"));

        // Reopened.
        f.db.close();
        QVERIFY(f.db.open(f.path));
        QVERIFY(sameAnswers(f.db, reference, lib, "after a reopen"));

        // Emptied of karaoke, then filled again.
        QVERIFY(f.db.deleteAllSongs());
        QVERIFY(f.db.searchKaraokeSongs({QString()}, 10).isEmpty());
        for (int i = 0; i < 30; ++i)
            QVERIFY(f.db.addSong(lib.randomSong()));
        QVERIFY(sameAnswers(f.db, reference, lib, "after delete all"));
    }

    void rolledBackWritesLeaveTheIndex()
    {
        LibraryFixture f;
        QVERIFY(f.open());
        QVERIFY(f.db.addSong(karaokeSong(QStringLiteral("Kept"), QStringLiteral("Song"))));
        // A deferred foreign key is checked at commit, so the commit itself fails.
        QVERIFY(f.sql->exec(QStringLiteral("CREATE TABLE probe (id INTEGER PRIMARY KEY, singer_id INTEGER "
                                           "REFERENCES singers(id) DEFERRABLE INITIALLY DEFERRED)")));
        // The new table changed the file from another connection; take that in first.
        QCOMPARE(f.db.searchKaraokeSongs({QStringLiteral("song")}, 10).size(), 1);

        QVERIFY(f.db.beginBulkOperation());
        QVERIFY(f.db.addSong(karaokeSong(QStringLiteral("Lost"), QStringLiteral("Song"))));
        std::optional<Song> kept = f.db.findSongById(1);
        QVERIFY(kept);
        kept->isBad = true;
        QVERIFY(f.db.updateSong(*kept));
        // Inside the run the search sees the run's own writes, as the table does.
        const QList<SongListItem> inside = f.db.searchKaraokeSongs({QStringLiteral("song")}, 10);
        QCOMPARE(inside.size(), 1);
        QCOMPARE(inside.first().artist, QStringLiteral("Lost"));
        {
            QSqlQuery q(QSqlDatabase::database(QSqlDatabase::connectionNames().filter("tunemill_").first()));
            QVERIFY(q.exec(QStringLiteral("INSERT INTO probe (singer_id) VALUES (999)")));
        }
        QVERIFY(!f.db.commitBulkOperation());

        const QList<SongListItem> after = f.db.searchKaraokeSongs({QStringLiteral("song")}, 10);
        QCOMPARE(after.size(), 1);
        QCOMPARE(after.first().artist, QStringLiteral("Kept"));
    }

    void wordsTheIndexCannotTakeStillAnswer()
    {
        LibraryFixture f;
        QVERIFY(f.open());
        QVERIFY(f.db.addSong(karaokeSong(QStringLiteral("Artist"), QStringLiteral("Title"))));
        QVERIFY(f.db.addSong(karaokeSong(QStringLiteral("Other"), QStringLiteral("Song"))));
        ReferenceConnection reference(f.path);
        // A NUL ends a LIKE pattern; a lone surrogate has no UTF-8 form of its own.
        const QStringList odd = {QStringLiteral("ti") + QChar(0) + QStringLiteral("zz"),
                                 QStringLiteral("A") + QChar(0xD800)};
        for (const QString &word : odd)
            QCOMPARE(idsOf(f.db.searchKaraokeSongs({word}, 10)), statementAnswer(reference.name, {word}, 10));
    }
};

TUNEMILL_TEST_GUILESS_MAIN(TestSongSearch)
#include "tst_songsearch.moc"
