/*
 * Checks how Database stores, finds, sorts and searches songs, and how it handles song folders,
 * music folders and import patterns. Each test body opens a fresh LibraryFixture, acts through
 * f.db, and compares either the returned objects or the raw rows read through f.sql. The raw reads
 * show what the objects hide, such as NULL against empty text and the stored positions. Where a
 * call is meant to fail, a LogCapture set up before it also checks the logged error.
 */
#include <QtTest>

#include <QDateTime>

#include "LibraryFixture.h"
#include "db/Database.h"
#include "support/LogCapture.h"
#include "support/TestMain.h"

using TestSupport::LogCapture;

namespace {

// Keeps the order of the items, so comparing the result checks sorting as well as content.
QStringList titles(const QList<SongListItem> &items)
{
    QStringList out;
    for (const SongListItem &i : items)
        out.append(i.title);
    return out;
}

} // namespace

class TestDatabaseSongs : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // `expected` is in result order, by artist and then title, both byte-wise. The songs come from
    // the test body below.
    void searchMatchesWordsLiterally_data()
    {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("percent") << QStringList {"50%"} << QStringList {"50% Off"};
        // As a LIKE wildcard the underscore would match "axb" too.
        QTest::newRow("underscore") << QStringList {"a_b"} << QStringList {"a_b"};
        // The C++ literal is a single backslash. It must match itself and must not act as an
        // escape character, so "backslash" stays out.
        QTest::newRow("backslash") << QStringList {"\\"} << QStringList {"back\\slash"};
        QTest::newRow("ASCII case ignored") << QStringList {"QUEEN"} << QStringList {"Bohemian Rhapsody"};
        // Words may be spread over the fields: "queen" is found in the artist and "rhapsody" in
        // the title.
        QTest::newRow("artist and title words")
            << QStringList {"queen", "rhapsody"} << QStringList {"Bohemian Rhapsody"};
        QTest::newRow("word order free") << QStringList {"rhapsody", "queen"} << QStringList {"Bohemian Rhapsody"};
        // "abcd" holds both words in its title, while "cd" has one in its title and the other in
        // its artist, "ab". Artist D sorts before ab because capitals come first.
        QTest::newRow("both words in title") << QStringList {"ab", "cd"} << QStringList {"abcd", "cd"};
        QTest::newRow("every word must match") << QStringList {"queen", "nothing"} << QStringList {};
        // The whole text is one search word. If it became part of the SQL, it could match
        // everything or break the statement.
        QTest::newRow("quote is data") << QStringList {"' OR 1=1 --"} << QStringList {};
        QTest::newRow("empty word matches all good karaoke")
            << QStringList {""}
            << QStringList {"50% Off", "Fifty Off",         "a_b", "axb", "back\\slash", "backslash",
                            "abcd",    "Bohemian Rhapsody", "cd"};
        // Only the first words count; a ninth that matches nothing does not narrow the result.
        QTest::newRow("ninth word ignored")
            << (QStringList(8, "queen") << "nothing") << QStringList {"Bohemian Rhapsody"};
        // A long input must give the same result as the single word, without a database error.
        QTest::newRow("a thousand words") << QStringList(1000, "a_b") << QStringList {"a_b"};
    }

    void searchMatchesWordsLiterally()
    {
        QFETCH(QStringList, words);
        QFETCH(QStringList, expected);
        LibraryFixture f;
        QVERIFY(f.open());
        const QList<Song> songs = {
            karaokeSong("A", "50% Off"), karaokeSong("A", "Fifty Off"),   karaokeSong("B", "a_b"),
            karaokeSong("B", "axb"),     karaokeSong("C", "back\\slash"), karaokeSong("C", "backslash"),
            karaokeSong("ab", "cd"),     karaokeSong("D", "abcd"),        karaokeSong("Queen", "Bohemian Rhapsody"),
        };
        for (const Song &s : songs)
            QVERIFY(f.db.addSong(s));
        // Contains the words of several rows above, so it would turn up in their results if bad
        // songs were not left out. The break music song below does the same for the category.
        Song bad = karaokeSong("Queen", "Bad Queen a_b 50% \\");
        bad.isBad = true;
        QVERIFY(f.db.addSong(bad));
        QVERIFY(f.db.addSong(breakMusicSong("Queen break a_b 50% \\")));

        LogCapture log;
        QCOMPARE(titles(f.db.searchKaraokeSongs(words, 100)), expected);
        // An empty result could also come from a query that failed, so the rows that expect
        // nothing need this check to mean "no match".
        QCOMPARE(log.count("[Database]"), 0);
    }

    void searchLimits()
    {
        LibraryFixture f;
        QVERIFY(f.open());
        for (const char *t : {"One", "Two", "Three"})
            QVERIFY(f.db.addSong(karaokeSong("Same", t)));
        // The limit applies after sorting: the titles sort as One, Three, Two, and the first two
        // remain. Cutting in insertion order would give One and Two.
        QCOMPARE(titles(f.db.searchKaraokeSongs({"same"}, 2)), (QStringList {"One", "Three"}));
        // Zero means no results, not "no limit".
        QVERIFY(f.db.searchKaraokeSongs({"same"}, 0).isEmpty());
        // Without any words there is no search, so nothing is returned instead of the whole
        // library.
        QVERIFY(f.db.searchKaraokeSongs({}, 10).isEmpty());
    }

    void storedValuesFollowBindingRules()
    {
        LibraryFixture f;
        QVERIFY(f.open());
        // The file path, artist and cdg path are left unset. The first two are stored as empty
        // text and the last as NULL, so code that reads the table cannot treat the text columns
        // alike.
        Song zip;
        zip.title = QStringLiteral("Zipped");
        zip.mediaType = MediaType::Cdg;
        zip.archivePath = QStringLiteral("/songs/zipped.zip");
        zip.source = SongSource::Download;
        zip.needsZipExtraction = true;
        zip.songId = QStringLiteral("");
        const std::optional<int> id = f.db.addSong(zip);
        QVERIFY(id);
        const QList<QVariantList> rows = f.sql->rows(
            QStringLiteral("SELECT file_path, file_path IS NULL, cdg_path IS NULL, song_id IS NULL, artist, "
                           "artist IS NULL, archive_path, media_type, category, source, needs_zip_extraction, "
                           "break_music_position IS NULL FROM songs WHERE id = %1")
                .arg(*id));
        QCOMPARE(rows.size(), 1);
        // The values follow the order of the SELECT, and a 1 or 0 under an IS NULL column is the
        // answer to that question. The category was not set either and is stored as karaoke.
        const QVariantList expected = {"", 0, 1, 1, "", 0, "/songs/zipped.zip", "cdg", "karaoke", "download", 1, 1};
        // Compared as text, because the list mixes strings and numbers and the types from the
        // database need not match the literals.
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(rows.first().at(i).toString(), expected.at(i).toString());

        const std::optional<Song> back = f.db.findSongByArchivePath(QStringLiteral("/songs/zipped.zip"));
        QVERIFY(back);
        QCOMPARE(back->id, *id);
        QVERIFY(back->needsZipExtraction);
        QCOMPARE(back->mediaType, MediaType::Cdg);
    }

    void dateAdded()
    {
        LibraryFixture f;
        QVERIFY(f.open());
        Song kept = karaokeSong("A", "Kept");
        // A date that the song brings along is stored as it is, while a song without one is
        // stamped with the current time in seconds since the epoch.
        kept.dateAdded = 5;
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        const int now = *f.db.addSong(karaokeSong("A", "Now"));
        const int five = *f.db.addSong(kept);
        QCOMPARE(f.sql->scalar(QStringLiteral("SELECT date_added FROM songs WHERE id = %1").arg(five)).toLongLong(), 5);
        const qint64 stamped =
            f.sql->scalar(QStringLiteral("SELECT date_added FROM songs WHERE id = %1").arg(now)).toLongLong();
        // The stamp is bounded on both sides because the clock may move to the next second during
        // the test.
        QVERIFY(stamped >= before && stamped <= QDateTime::currentSecsSinceEpoch());
    }

    void nullTitleIsRefused()
    {
        LibraryFixture f;
        QVERIFY(f.open());
        Song s = karaokeSong("A", QString());
        s.title = QString();
        LogCapture log;
        // Unlike a missing artist, which is stored as empty text, a missing title makes the insert
        // fail. The caller gets an empty optional and no row is left behind.
        QVERIFY(!f.db.addSong(s));
        QVERIFY(log.contains(spdlog::level::err, "[Database] addSong failed: "));
        QCOMPARE(f.sql->scalar("SELECT COUNT(*) FROM songs").toInt(), 0);
    }

    void breakMusicPlaylist()
    {
        LibraryFixture f;
        QVERIFY(f.open());
        const int a = *f.db.addSong(breakMusicSong("a"));
        const int karaoke = *f.db.addSong(karaokeSong("K", "k"));
        const int b = *f.db.addSong(breakMusicSong("b"));
        const int c = *f.db.addSong(breakMusicSong("c"));
        // New break music goes to the end of its own playlist: 0, 1, 2. The karaoke song added in
        // between uses up no number and has no position, shown here as -1.
        QCOMPARE(f.sql->rows("SELECT id, COALESCE(break_music_position, -1) FROM songs ORDER BY id"),
                 (QList<QVariantList> {{a, 0}, {karaoke, -1}, {b, 1}, {c, 2}}));
        QCOMPARE(idsOf(f.db.breakMusicSongs()), (QList<int> {a, b, c}));

        // Each position is the index in the list, and an unknown id still uses up its index: c
        // gets 0, 9999 matches no row, and a gets 2. Song b is not listed and keeps 1.
        QVERIFY(f.db.reorderBreakMusic({c, 9999, a}));
        QCOMPARE(f.sql->rows("SELECT id, break_music_position FROM songs WHERE category = 'break_music' ORDER BY id"),
                 (QList<QVariantList> {{a, 2}, {b, 1}, {c, 0}}));

        // A song turned into break music keeps its empty position and leads the playlist.
        Song turned = *f.db.findSongById(karaoke);
        turned.category = SongCategory::BreakMusic;
        QVERIFY(f.db.updateSong(turned));
        // SQLite sorts NULL before numbers in ascending order, so the turned song comes ahead of c
        // at 0, b at 1 and a at 2.
        QCOMPARE(idsOf(f.db.breakMusicSongs()), (QList<int> {karaoke, c, b, a}));
    }

    void failedReorderChangesNothing()
    {
        LibraryFixture f;
        QVERIFY(f.open());
        const int a = *f.db.addSong(breakMusicSong("a"));
        const int b = *f.db.addSong(breakMusicSong("b"));
        // Song a is second in the list below, so b may already have been moved when the trigger
        // aborts. The old order afterwards shows that the reorder works as a whole or not at all.
        QVERIFY(f.sql->exec(QStringLiteral("CREATE TRIGGER f BEFORE UPDATE ON songs WHEN NEW.id = %1 "
                                           "BEGIN SELECT RAISE(ABORT, 'injected'); END")
                                .arg(a)));
        LogCapture log;
        QVERIFY(!f.db.reorderBreakMusic({b, a}));
        QVERIFY(log.contains(spdlog::level::err, "[Database] reorderBreakMusic failed: injected"));
        QCOMPARE(idsOf(f.db.breakMusicSongs()), (QList<int> {a, b}));
        // The connection is usable afterwards: no transaction was left open.
        QVERIFY(f.db.addSong(breakMusicSong("c")));
        QCOMPARE(f.sql->scalar("SELECT COUNT(*) FROM songs").toInt(), 3);
    }

    void updateSongKeepsDateAndPosition()
    {
        LibraryFixture f;
        QVERIFY(f.open());
        // Takes position 0, so that the song under test gets 1 and a position reset to 0 would be
        // noticed.
        QVERIFY(f.db.addSong(breakMusicSong("first")));
        Song s = breakMusicSong("second");
        s.dateAdded = 100;
        const int id = *f.db.addSong(s);
        Song changed = *f.db.findSongById(id);
        changed.title = QStringLiteral("renamed");
        changed.artist = QString();
        // updateSong ignores this value: the stored date stays 100. Title, play count and the best
        // version flag do change, and the null artist becomes empty text.
        changed.dateAdded = 999;
        changed.playCount = 3;
        changed.isBestVersion = true;
        QVERIFY(f.db.updateSong(changed));
        QCOMPARE(f.sql->rows(QStringLiteral("SELECT title, artist, date_added, break_music_position, play_count, "
                                            "is_best_version FROM songs WHERE id = %1")
                                 .arg(id)),
                 (QList<QVariantList> {{"renamed", "", 100, 1, 3, 1}}));
    }

    void listsFindersAndDeletes()
    {
        LibraryFixture f;
        QVERIFY(f.open());
        // The two artists differ only in case, which separates byte-wise sorting and lookup from
        // versions that ignore case.
        Song hashed = karaokeSong("beta", "b");
        hashed.fileHash = QStringLiteral("abc");
        Song zipped = karaokeSong("Beta", "z");
        zipped.archivePath = QStringLiteral("/songs/Pack.zip");
        const int lower = *f.db.addSong(hashed);
        const int upper = *f.db.addSong(zipped);
        Song bad = karaokeSong("Alpha", "a");
        bad.isBad = true;
        const int alpha = *f.db.addSong(bad);
        const int music = *f.db.addSong(breakMusicSong("m"));

        // Byte-wise order: upper case before lower case; bad songs listed, break music not.
        QCOMPARE(idsOf(f.db.allSongs()), (QList<int> {alpha, upper, lower}));
        QCOMPARE(titles(f.db.karaokeSongList()), (QStringList {"a", "z", "b"}));
        // The set covers every song, bad ones and break music included. A zipped song adds two
        // entries, its file path and its archive path, so four songs give five paths.
        QCOMPARE(f.db.allKnownSongPaths(),
                 (QSet<QString> {"/songs/beta - b.mp4", "/songs/Beta - z.mp4", "/songs/Pack.zip",
                                 "/songs/Alpha - a.mp4", "/music/m.mp3"}));

        QCOMPARE(f.db.findSongByHash("abc")->id, lower);
        // Lookups by hash, path and archive path are exact, so a different case finds nothing.
        QVERIFY(!f.db.findSongByHash("ABC"));
        QCOMPARE(f.db.findSongByPath("/songs/Beta - z.mp4")->id, upper);
        QVERIFY(!f.db.findSongByPath("/songs/beta - z.mp4"));
        QVERIFY(!f.db.findSongByArchivePath("/songs/pack.zip"));
        // A null path finds no song instead of matching an arbitrary row.
        QVERIFY(!f.db.findSongByPath(QString()));
        QVERIFY(!f.db.findSongById(12345));

        QVERIFY(f.db.deleteSong(lower));
        QVERIFY(!f.db.findSongById(lower));
        QVERIFY(f.db.deleteAllSongs());
        // deleteAllSongs removes the karaoke songs, bad ones included, and leaves break music
        // alone.
        QCOMPARE(f.sql->rows("SELECT id FROM songs"), (QList<QVariantList> {{music}}));
    }

    void songFoldersAreInsertOrFind()
    {
        LibraryFixture f;
        QVERIFY(f.open());
        ImportPattern p1;
        p1.name = QStringLiteral("Artist - Title");
        ImportPattern p2;
        p2.name = QStringLiteral("Disc _ Title");
        // Patterns are saved first because a folder refers to one by id, and adding a folder with
        // an unknown pattern fails, as the end of this test shows.
        const int first = *f.db.saveImportPattern(p1);
        const int second = *f.db.saveImportPattern(p2);

        const std::optional<int> folder = f.db.addSongFolder("/songs/Rock", first);
        QVERIFY(folder);
        // For a known path the existing id comes back and the pattern passed in is ignored: the
        // row still holds `first`. Changing it takes updateSongFolderPattern.
        QCOMPARE(f.db.addSongFolder("/songs/Rock", second), folder);
        QVERIFY(f.db.addSongFolder("/songs/Pop", second));
        QCOMPARE(f.sql->rows("SELECT path, pattern_id FROM song_folders ORDER BY id"),
                 (QList<QVariantList> {{"/songs/Rock", first}, {"/songs/Pop", second}}));

        QVERIFY(f.db.updateSongFolderContinuousMonitoring(*folder, true));
        QVERIFY(f.db.updateSongFolderPattern(*folder, second));
        const QList<SongFolder> folders = f.db.allSongFolders();
        QCOMPARE(folders.size(), 2);
        // The list is sorted by path, so Rock is second although it was added first.
        QCOMPARE(folders.at(1).path, QStringLiteral("/songs/Rock"));
        QCOMPARE(folders.at(1).patternId, second);
        QVERIFY(folders.at(1).continuousMonitoring);
        QVERIFY(!folders.at(0).continuousMonitoring);

        LogCapture log;
        // No pattern has the id 777, so the insert is refused and logged. The count at the end
        // confirms that Jazz was not added.
        QVERIFY(!f.db.addSongFolder("/songs/Jazz", 777));
        QVERIFY(log.contains(spdlog::level::err, "[Database] addSongFolder failed: "));
        QVERIFY(f.db.removeSongFolder(*folder));
        QCOMPARE(f.db.allSongFolders().size(), 1);
    }

    // Every spelling of one folder is stored once, as its clean absolute path.
    void folderSpellingsAreOneFolder()
    {
        LibraryFixture f;
        QVERIFY(f.open());
        ImportPattern p;
        p.name = QStringLiteral("Artist - Title");
        const int pattern = *f.db.saveImportPattern(p);
        const QString previous = QDir::currentPath();
        // Relative spellings depend on the current directory. With "/" as the base, "songs/pop"
        // and "./songs//pop" both become "/songs/pop".
        QVERIFY(QDir::setCurrent("/"));
        const std::optional<int> folder = f.db.addSongFolder("/songs/pop", pattern);
        const std::optional<int> music = f.db.addBackgroundMusicFolder("/music");
        // Each spelling must return the id of the first insert: doubled slashes, a trailing slash
        // and ".." are resolved before the path is compared.
        for (const QString &spelling : {"./songs//pop", "/songs/pop/", "songs/pop", "/songs/rock/../pop"})
            QCOMPARE(f.db.addSongFolder(spelling, pattern), folder);
        for (const QString &spelling : {"./music", "/music/", "music", "//music/./"})
            QCOMPARE(f.db.addBackgroundMusicFolder(spelling), music);
        // The current directory belongs to the whole process, so it is put back for the tests that
        // run later.
        QDir::setCurrent(previous);
        QCOMPARE(f.sql->rows("SELECT path FROM song_folders"), (QList<QVariantList>{{"/songs/pop"}}));
        QCOMPARE(f.sql->rows("SELECT path FROM background_music_folders"), (QList<QVariantList>{{"/music"}}));
    }

    void importPatternsSavedByName()
    {
        LibraryFixture f;
        QVERIFY(f.open());
        ImportPattern p;
        p.name = QStringLiteral("Mine");
        p.id = 42;
        const std::optional<int> id = f.db.saveImportPattern(p);
        QVERIFY(id);
        p.delimiter = QStringLiteral("_");
        p.fieldOrder = {QStringLiteral("song_id"), QStringLiteral("title")};
        // The existing row is found by name and not by id: p.id is still 42 in both saves, yet the
        // second updates the first row and returns its id.
        QCOMPARE(f.db.saveImportPattern(p), id);
        // The field list is stored as one text joined with commas.
        QCOMPARE(f.sql->rows("SELECT id, name, delimiter, field_order FROM import_patterns"),
                 (QList<QVariantList> {{*id, "Mine", "_", "song_id,title"}}));

        // Written directly, to bring in field lists that the save call is not used to produce
        // here. Empty parts between commas are dropped and case is kept: ",artist,,Title," is read
        // as artist and Title.
        QVERIFY(f.sql->exec("INSERT INTO import_patterns (name, delimiter, field_order) VALUES ('Empty', '-', ''), "
                            "('Gaps', ' ', ',artist,,Title,')"));
        const QList<ImportPattern> all = f.db.allImportPatterns();
        QCOMPARE(all.size(), 3);
        // Sorted by name: Empty, Gaps, Mine, although Mine was stored first.
        QCOMPARE(all.at(0).name, QStringLiteral("Empty"));
        QCOMPARE(all.at(0).fieldOrder, QStringList());
        QCOMPARE(all.at(1).fieldOrder, (QStringList {"artist", "Title"}));
        QCOMPARE(f.db.findImportPatternById(*id)->fieldOrder, p.fieldOrder);
        QVERIFY(!f.db.findImportPatternById(999));
    }

    void backgroundMusicFolders()
    {
        LibraryFixture f;
        QVERIFY(f.open());
        const std::optional<int> id = f.db.addBackgroundMusicFolder("/music/b");
        QVERIFY(id);
        // Adding a known path again returns its id and creates no second row, as with song
        // folders.
        QCOMPARE(f.db.addBackgroundMusicFolder("/music/b"), id);
        QVERIFY(f.db.addBackgroundMusicFolder("/music/a"));
        const QList<BackgroundMusicFolder> folders = f.db.allBackgroundMusicFolders();
        QCOMPARE(folders.size(), 2);
        // Sorted by path, so the folder added last comes first.
        QCOMPARE(folders.at(0).path, QStringLiteral("/music/a"));
        QCOMPARE(folders.at(1).id, *id);
        QVERIFY(f.db.addSong(breakMusicSong("kept")));
        QVERIFY(f.db.removeBackgroundMusicFolder(*id));
        QCOMPARE(f.db.allBackgroundMusicFolders().size(), 1);
        // Removing a folder takes it off the folder list and does not empty the break music
        // playlist.
        QCOMPARE(f.db.breakMusicSongs().size(), 1);
    }
};

TUNEMILL_TEST_GUILESS_MAIN(TestDatabaseSongs)
#include "tst_databasesongs.moc"
