#include <QtTest>

#include <QDir>
#include <QFile>
#include <QProcess>

#include "ImportFixture.h"
#include "db/Database.h"
#include "library/CdgImporter.h"
#include "support/FileSizeLimit.h"
#include "support/SqlFixture.h"
#include "support/TestMain.h"
#include "support/ZipFixture.h"

using ImportFixture::pattern;
using ImportFixture::touch;
using ImportFixture::writeFile;
using TestSupport::SqlFixture;

namespace {

// SQL NULL as read back by songRows.
const QString null = QStringLiteral("(null)");

// Every column the importer sets, one row a song, ordered by id.
QList<QVariantList> songRows(SqlFixture &sql)
{
    // IFNULL lets a test tell NULL from an empty string: a zip's row has an empty file_path but
    // "(null)" as cdg_path. The date depends on the clock, so it is reduced to whether it was set.
    return sql.rows(QStringLiteral(
        "SELECT title, artist, IFNULL(song_id, '(null)'), media_type, category, duration_ms, file_path, "
        "IFNULL(cdg_path, '(null)'), IFNULL(archive_path, '(null)'), source, IFNULL(source_url, '(null)'), "
        "IFNULL(file_hash, '(null)'), play_count, is_bad, is_best_version, needs_zip_extraction, date_added > 0 "
        "FROM songs ORDER BY id"));
}

// Builds the expected row in the column order of songRows, so the two have to be changed together.
// The fixed values are those shared by every import here: karaoke, a local source, no URL, no hash
// and zero counters.
QVariantList songRow(const QString &title, const QString &artist, const QString &songId, const QString &mediaType,
                     qint64 durationMs, const QString &filePath, const QString &cdgPath, const QString &archivePath,
                     int needsExtraction)
{
    return {title, artist, songId, mediaType, QStringLiteral("karaoke"), durationMs, filePath, cdgPath, archivePath,
            QStringLiteral("local_import"), null, null, 0, 0, 0, needsExtraction, 1};
}

} // namespace

class TestCdgImporter : public QObject {
    Q_OBJECT

    QString videoFixture;

private Q_SLOTS:
    void initTestCase()
    {
        videoFixture = TestSupport::freshFolder(QStringLiteral("media")) + QStringLiteral("/clip.mp4");
        QProcess ffmpeg;
        // Makes a 2 second clip with picture and sound, so that the import has a real length to
        // read. It needs an ffmpeg with the libx264 encoder on the search path.
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-f", "lavfi", "-i",
                      "sine=frequency=440:sample_rate=22050", "-t", "2", "-c:v", "libx264", "-g", "25", "-c:a", "aac",
                      "-shortest", videoFixture});
        // If ffmpeg could not be started this returns false, so a missing program fails here and
        // not later as a puzzling length.
        QVERIFY(ffmpeg.waitForFinished(60000));
        QCOMPARE(ffmpeg.exitCode(), 0);
    }

    // matched tells whether the number of parts equals the number of keys. When it doesn't, the
    // result is a guess: the first part is the artist and the rest is the title.
    void parseFileNameTable_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("delimiter");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("songId");
        QTest::addColumn<bool>("matched");

        const QStringList ats{"artist", "title", "song_id"};
        QTest::newRow("three keys") << "Band-Song-SC12" << "-" << ats << "Band" << "Song" << "SC12" << true;
        QTest::newRow("too few parts") << "Band-Song" << "-" << ats << "Band" << "Song" << "" << false;
        // Four parts for three keys: W becomes the artist, and X, Y and Z are joined again with
        // the delimiter. No song id is guessed.
        QTest::newRow("too many parts") << "W-X-Y-Z" << "-" << ats << "W" << "X-Y-Z" << "" << false;
        // The split gives "Band", "", "Song" and "SC12"; without the empty part three remain,
        // which fits the three keys.
        QTest::newRow("empty part dropped") << "Band--Song-SC12" << "-" << ats << "Band" << "Song" << "SC12" << true;
        QTest::newRow("parts trimmed") << "SC12 - Band - Song" << "-" << QStringList{"song_id", "artist", "title"}
                                       << "Band" << "Song" << "SC12" << true;
        // The track_number key uses up "07" but no field takes it, so the title stays free of the
        // number.
        QTest::newRow("track number dropped") << "Song-07" << "-" << QStringList{"title", "track_number"} << ""
                                              << "Song" << "" << true;
        // The spaces are part of the delimiter, so the hyphen inside "A-ha" does not split the
        // name.
        QTest::newRow("multi-character delimiter") << "A-ha - Take On Me" << " - " << QStringList{"artist", "title"}
                                                   << "A-ha" << "Take On Me" << "" << true;
        // The guess drops empty parts too: W, X and Y are three parts for two keys, and the title
        // is "X-Y" with one hyphen.
        QTest::newRow("empty parts, two keys") << "W-X--Y" << "-" << QStringList{"artist", "title"} << "W" << "X-Y"
                                               << "" << false;
        QTest::newRow("empty delimiter means hyphen") << "A-B" << "" << QStringList{"artist", "title"} << "A" << "B"
                                                      << "" << true;
        // Without keys nothing can match, yet the guess still splits the name.
        QTest::newRow("no keys") << "A-B" << "-" << QStringList{} << "A" << "B" << "" << false;
        // A single part has no artist to offer, so it becomes the title, with its outer spaces
        // removed.
        QTest::newRow("one part") << "  Lonely  " << "-" << ats << "" << "Lonely" << "" << false;
        // B overwrites A in the artist and the title is left empty. It still counts as matched,
        // since two parts met two keys.
        QTest::newRow("later key wins") << "A-B" << "-" << QStringList{"artist", "artist"} << "B" << "" << "" << true;
        // "Artist" is not a known key, so A is used up and thrown away, while the count of parts
        // still matches.
        QTest::newRow("keys are case-sensitive") << "A-B" << "-" << QStringList{"Artist", "title"} << "" << "B" << ""
                                                 << true;
        // The lower-case x is not the delimiter, so the name stays in one part and becomes the
        // title.
        QTest::newRow("delimiter is case-sensitive") << "AxB" << "X" << QStringList{"artist", "title"} << "" << "AxB"
                                                     << "" << false;
    }

    // QTEST compares with the column of that name in the current row, so the expected values need
    // no fetch of their own.
    void parseFileNameTable()
    {
        QFETCH(QString, name);
        QFETCH(QString, delimiter);
        QFETCH(QStringList, keys);
        const ParsedFileName parsed = CdgImporter::parseFileName(name, pattern(delimiter, keys));
        QTEST(parsed.artist, "artist");
        QTEST(parsed.title, "title");
        QTEST(parsed.songId, "songId");
        QTEST(parsed.matched, "matched");
    }

    // An empty partner means that no audio file may be found.
    void findAudioFor_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("cdg");
        QTest::addColumn<QString>("partner");

        // The order of the suffixes decides, not the order in which the files were made.
        QTest::newRow("mp3 before wav") << QStringList{"Song.wav", "Song.mp3"} << "Song.cdg" << "Song.mp3";
        QTest::newRow("each suffix in turn") << QStringList{"Song.flac", "Song.m4a"} << "Song.cdg" << "Song.m4a";
        // The base name runs up to the last dot, so the partner must begin with "My.Song" and
        // "My.mp3" belongs to another song.
        QTest::newRow("dots in the name") << QStringList{"My.Song.ogg", "My.mp3"} << "My.Song.cdg" << "My.Song.ogg";
        QTest::newRow("upper-case pair") << QStringList{"SONG.MP3"} << "SONG.CDG" << "SONG.MP3";
        QTest::newRow("base differs in case") << QStringList{"song.Wav"} << "Song.cdg" << "song.Wav";
        // All suffixes are tried in the exact spelling before case is ignored. This is why
        // Song.flac wins here although .mp3 comes earlier in the suffix order.
        QTest::newRow("exact spelling first") << QStringList{"SONG.MP3", "Song.flac"} << "Song.cdg" << "Song.flac";
        // Neither file has a lower-case suffix, so both are found in the case-blind round, where
        // .mp3 again goes before .wav.
        QTest::newRow("suffix order also ignoring case") << QStringList{"SONG.WAV", "SONG.MP3"} << "SONG.CDG"
                                                         << "SONG.MP3";
        // Brackets, star and question mark in the name stand for themselves. Used as a file
        // pattern, they would miss the real partner or find a wrong one.
        QTest::newRow("wildcard characters") << QStringList{"song [sc*1?].MP3", "songx.mp3"} << "Song [SC*1?].cdg"
                                             << "song [sc*1?].MP3";
        // Three near misses: a suffix that isn't audio, a longer base name, and an audio suffix
        // that isn't the last one.
        QTest::newRow("no partner") << QStringList{"Song.txt", "Song2.mp3", "Song.mp3.bak"} << "Song.cdg" << "";
    }

    void findAudioFor()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, cdg);
        QFETCH(QString, partner);
        const QString folder = TestSupport::freshFolder();
        touch(folder, files + QStringList{cdg});
        const QString expected = partner.isEmpty() ? QString() : folder + QLatin1Char('/') + partner;
        QCOMPARE(CdgImporter::findAudioFor(folder + QLatin1Char('/') + cdg), expected);
    }

    // The suffixes .cdg, .zip and .mp4 are matched without regard to case. An audio file alone
    // does not put its folder in the map, so "c" is missing from the keys.
    void scanFolderGroupsByDirectory()
    {
        const QString root = TestSupport::freshFolder();
        touch(root, {"B/one.cdg", "B/one.mp3", "a/TWO.CDG", "a/clip.Mp4", "a/deeper/pack.ZIP", "top.zip", "notes.txt",
                     "c/only.mp3"});
        const QMap<QString, QStringList> found = CdgImporter::scanFolder(root);
        // QMap orders its keys by character code, which puts "B" before "a".
        QCOMPARE(found.keys(), (QStringList{root, root + "/B", root + "/a", root + "/a/deeper"}));
        QCOMPARE(found.value(root), QStringList{root + "/top.zip"});
        QCOMPARE(found.value(root + "/B"), QStringList{root + "/B/one.cdg"});
        QStringList inA = found.value(root + "/a");
        inA.sort();
        QCOMPARE(inA, (QStringList{root + "/a/TWO.CDG", root + "/a/clip.Mp4"}));
        QCOMPARE(found.value(root + "/a/deeper"), QStringList{root + "/a/deeper/pack.ZIP"});
        QVERIFY(CdgImporter::scanFolder(root + "/missing").isEmpty());
    }

    // The road of a host picking files: every kind, the problems, and the fields stored.
    void importFilesStoresEveryKind()
    {
        const QString folder = TestSupport::freshFolder();
        const QString dbPath = folder + "/tunemill.db";
        const QString songs = folder + "/songs";
        // The length of a .cdg follows from its size at 7200 bytes a second: 7236 bytes give 1005
        // ms, and the 14400 bytes of the second pair give 2000 ms.
        writeFile(songs + "/Artist One - Title One.cdg", 7236);
        writeFile(songs + "/Artist One - Title One.mp3", 100);
        // Lies next to the .mp3 so that the stored path shows which of the two was taken.
        writeFile(songs + "/Artist One - Title One.wav", 100);
        writeFile(songs + "/SHOUT - LOUD.CDG", 14400);
        writeFile(songs + "/SHOUT - LOUD.MP3", 100);
        writeFile(songs + "/Lonely.cdg", 100);
        writeFile(songs + "/notes.txt", 10);
        writeFile(songs + "/Broken.zip", 300);
        writeFile(songs + "/ - Intro .Mp4", 300);
        QVERIFY(QFile::copy(videoFixture, songs + "/Video Artist - Video Title.mp4"));
        // The names inside the archive differ from its own name, so the row shows that title and
        // artist come from the zip's name. The 72000 bytes of graphics give 10000 ms.
        QVERIFY(TestSupport::writeZip(songs + "/Zip Band - Zip Song.zip",
                                      {{"inner/x.cdg", QByteArray(72000, '\0')}, {"inner/x.mp3", QByteArray(50, 'm')}}));

        // Nine paths with the first one repeated at the end: 5 are imported, 1 is skipped and 3
        // give a problem line.
        const QStringList order = {"Artist One - Title One.cdg", "notes.txt", "Zip Band - Zip Song.zip",
                                   "Video Artist - Video Title.mp4", "Lonely.cdg", "Broken.zip", "SHOUT - LOUD.CDG",
                                   " - Intro .Mp4", "Artist One - Title One.cdg"};
        QStringList paths;
        for (const QString &name : order)
            paths.append(songs + QLatin1Char('/') + name);

        Database db;
        QVERIFY(db.open(dbPath));
        QStringList seen;
        ImportResult result;
        {
            CdgImporter importer(&db);
            result = importer.importFiles(paths, [&seen](const QString &name) {
                seen.append(name);
                return true;
            });
        }
        // The callback hears of each path in turn, by bare name, including those that are then
        // refused or skipped.
        QCOMPARE(seen, order);
        QCOMPARE(result.imported, 5);
        QCOMPARE(result.skipped, 1);
        QCOMPARE(result.mismatched, 0);
        QVERIFY(!result.cancelled);
        QCOMPARE(result.problems,
                 (QStringList{"notes.txt: not a .cdg, .zip, or .mp4 file, skipped.",
                              "Lonely.cdg: no matching audio file found next to it (expected the same name, e.g. .mp3).",
                              "Broken.zip: Could not open as a zip file."}));

        SqlFixture sql(dbPath);
        const QList<QVariantList> rows = songRows(sql);
        QCOMPARE(rows.size(), 5);
        // For a pair, file_path holds the audio file, the .mp3 and not the .wav, and cdg_path
        // holds the graphics.
        QCOMPARE(rows.at(0), songRow("Title One", "Artist One", null, "cdg", 1005, songs + "/Artist One - Title One.mp3",
                                     songs + "/Artist One - Title One.cdg", null, 0));
        // A zip is stored unopened for playing: file_path is empty, archive_path names the zip,
        // and the last flag asks for extraction.
        QCOMPARE(rows.at(1), songRow("Zip Song", "Zip Band", null, "cdg", 10000, "", null,
                                     songs + "/Zip Band - Zip Song.zip", 1));
        // The video's length comes from its tags; the fixture is 2 s long.
        QVariantList video = rows.at(2);
        const qint64 videoMs = video.at(5).toLongLong();
        QVERIFY2(videoMs > 1800 && videoMs < 2200, qPrintable(QString::number(videoMs)));
        // The exact length depends on the encoder. It was checked against a window above and is
        // now set to a round value so that the whole row can be compared.
        video[5] = 2000;
        QCOMPARE(video, songRow("Video Title", "Video Artist", null, "video", 2000,
                                songs + "/Video Artist - Video Title.mp4", null, null, 0));
        QCOMPARE(rows.at(3), songRow("LOUD", "SHOUT", null, "cdg", 2000, songs + "/SHOUT - LOUD.MP3",
                                     songs + "/SHOUT - LOUD.CDG", null, 0));
        // A name that begins with a spaced hyphen is the whole title, untrimmed; an unreadable
        // video is still imported, with no length.
        QCOMPARE(rows.at(4), songRow(" - Intro ", "", null, "video", 0, songs + "/ - Intro .Mp4", null, null, 0));

        // A second run skips everything; the zip is not opened again (now damaged, it would
        // otherwise give a problem line).
        writeFile(songs + "/Zip Band - Zip Song.zip", 300);
        // A new importer has no memory of the first run, so what it skips it must have learned
        // from the database.
        CdgImporter again(&db);
        const ImportResult second = again.importFiles(paths);
        QCOMPARE(second.imported, 0);
        // The five stored songs and the repeated path make 6. The three files with problems were
        // not stored, so they are tried and reported again.
        QCOMPARE(second.skipped, 6);
        QCOMPARE(second.problems.size(), 3);
        QVERIFY(!second.problems.join('\n').contains("Zip Band"));
        QCOMPARE(sql.scalar("SELECT COUNT(*) FROM songs").toInt(), 5);
    }

    // The road of a song-folder scan: listed by scanFolder, one run per directory with the
    // folder's pattern, silent about files that are no karaoke files, best guesses counted.
    void scanImportsGeneratedFolder()
    {
        const QString folder = TestSupport::freshFolder();
        const QString dbPath = folder + "/tunemill.db";
        const QString songs = folder + "/songs";
        // Covers a full match, a name with too few parts, a title of blanks only, a .cdg without
        // audio, and a text file that must leave no trace in the result.
        touch(songs, {"SC01-Band-Song.cdg", "SC01-Band-Song.mp3", "disc2/Band2-Song2.mp4", "disc2/SC02-Band3- .mp4",
                      "disc2/notes.txt", "disc2/SC03-Alone-Here.cdg"});
        QVERIFY(TestSupport::writeZip(songs + "/disc3/SC04-Zipped-Up.zip",
                                      {{"SC04.cdg", QByteArray(7200, '\0')}, {"SC04.ogg", QByteArray(30, 'o')}}));
        const ImportPattern p = pattern("-", {"song_id", "artist", "title"});

        Database db;
        QVERIFY(db.open(dbPath));
        // Makes a new importer and session for each scan, so the second scan can know the songs
        // only from the database.
        auto scan = [&] {
            CdgImporter importer(&db);
            // finish is not called here: leaving the scope ends the session, and the rows read
            // afterwards show that its songs are saved by then.
            CdgImporter::ScanSession session(importer);
            // One result is handed to every directory's run, so its counts add up over the whole
            // scan.
            ImportResult result;
            const QMap<QString, QStringList> dirs = CdgImporter::scanFolder(songs);
            for (auto it = dirs.cbegin(); it != dirs.cend(); ++it) {
                QStringList files = it.value();
                files.sort(); // the listing order within a directory is the platform's
                importer.importFolderFiles(files, p, result);
            }
            return result;
        };

        const ImportResult first = scan();
        QCOMPARE(first.imported, 4);
        QCOMPARE(first.skipped, 0);
        // "Band2-Song2" has two parts for three keys. It counts as mismatched and is imported all
        // the same, with the guessed artist and title.
        QCOMPARE(first.mismatched, 1);
        QCOMPARE(first.problems,
                 QStringList{"SC03-Alone-Here.cdg: no matching audio file found next to it (expected the same name, e.g. .mp3)."});
        SqlFixture sql(dbPath);
        // The order of the ids follows the sorted directories: the top folder, then disc2, then
        // disc3. The name "SC02-Band3- " has three parts, but the last one is empty once trimmed,
        // so the title falls back to the full file name.
        QCOMPARE(sql.rows("SELECT title, artist, IFNULL(song_id, '(null)'), duration_ms, file_path, "
                          "IFNULL(archive_path, '(null)'), needs_zip_extraction FROM songs ORDER BY id"),
                 (QList<QVariantList>{
                     {"Song", "Band", "SC01", 1, songs + "/SC01-Band-Song.mp3", null, 0}, // 10 bytes of .cdg
                     {"Song2", "Band2", null, 0, songs + "/disc2/Band2-Song2.mp4", null, 0},
                     {"SC02-Band3- .mp4", "Band3", "SC02", 0, songs + "/disc2/SC02-Band3- .mp4", null, 0},
                     {"Up", "Zipped", "SC04", 1000, "", songs + "/disc3/SC04-Zipped-Up.zip", 1},
                 }));

        // Nothing new: everything is skipped, and the zip is not opened again (damaged now, it
        // would otherwise give a problem line).
        writeFile(songs + "/disc3/SC04-Zipped-Up.zip", 300);
        // The four stored songs are skipped by their paths: the audio file, the two videos and the
        // archive.
        const ImportResult second = scan();
        QCOMPARE(second.imported, 0);
        QCOMPARE(second.skipped, 4);
        // The .cdg without audio was not stored, so the second scan reports it in the same words.
        QCOMPARE(second.problems, first.problems);
        QCOMPARE(sql.scalar("SELECT COUNT(*) FROM songs").toInt(), 4);
    }

    // One session over a whole scan reads the library's paths once and remembers new files at
    // once; after the session each run reads them afresh.
    void scanSessionHoldsKnownPaths()
    {
        const QString folder = TestSupport::freshFolder();
        const QString dbPath = folder + "/tunemill.db";
        touch(folder, {"a/One.cdg", "a/One.mp3", "b/Two.mp4"});
        // With title as the single key, a name without a hyphen is a full match.
        const ImportPattern p = pattern("-", {"title"});

        Database db;
        QVERIFY(db.open(dbPath));
        SqlFixture sql(dbPath);
        CdgImporter importer(&db);
        ImportResult result;
        {
            CdgImporter::ScanSession session(importer);
            importer.importFolderFiles({folder + "/a/One.cdg"}, p, result);
            QCOMPARE(result.imported, 1);
            // Taken out behind the importer's back (events processed between two runs end the
            // session's open transaction): the held paths still count it as known.
            QCoreApplication::processEvents();
            QVERIFY(sql.exec("DELETE FROM songs"));
            // Two.mp4 is new and is added. One.cdg is skipped although its row is gone, because
            // the session does not read the library again.
            importer.importFolderFiles({folder + "/b/Two.mp4", folder + "/a/One.cdg"}, p, result);
            QCOMPARE(result.imported, 2);
            QCOMPARE(result.skipped, 1);
            // Two.mp4 was added one call earlier, so the held paths have to include new songs at
            // once.
            importer.importFolderFiles({folder + "/b/Two.mp4"}, p, result);
            QCOMPARE(result.skipped, 2);
        }
        // The session is over and the paths are read afresh: One.cdg, whose row was deleted, is
        // imported again, and Two.mp4 is still there and is skipped.
        importer.importFolderFiles({folder + "/a/One.cdg", folder + "/b/Two.mp4"}, p, result);
        QCOMPARE(result.imported, 3);
        QCOMPARE(result.skipped, 3);
        // Three imports less the one deleted row.
        QCOMPARE(sql.scalar("SELECT COUNT(*) FROM songs").toInt(), 2);
    }

    // A session's own folder walk lets the runs take a walked partner that the library already
    // holds without looking at the disk; every other case must still find the partner that
    // findAudioFor finds, on the first import and on the re-scan alike.
    void sessionWalkFindsThePartnerFindAudioForFinds_data()
    {
        QTest::addColumn<QStringList>("files");      // made before the walk; a trailing "/" makes a folder
        QTest::addColumn<QStringList>("links");      // "name>target" symbolic links, made before the walk
        QTest::addColumn<QString>("madeAfterWalk");
        QTest::addColumn<QString>("removedAfterWalk");

        QTest::newRow("plain pair") << QStringList{"Song.mp3"} << QStringList{} << "" << "";
        QTest::newRow("linked partner") << QStringList{"elsewhere/real.mp3"}
                                        << QStringList{"Song.mp3>elsewhere/real.mp3"} << "" << "";
        // A folder called Song.mp3 comes first in suffix order but can't be played, so the search
        // must go on to Song.wav.
        QTest::newRow("folder named like an earlier suffix") << QStringList{"Song.mp3/", "Song.wav"} << QStringList{}
                                                             << "" << "";
        QTest::newRow("link to a folder ahead of a file") << QStringList{"elsewhere/", "Song.ogg"}
                                                          << QStringList{"Song.mp3>elsewhere"} << "" << "";
        // The link is listed in the folder but leads nowhere, so it must not hide the .flac behind
        // it.
        QTest::newRow("broken link ahead of a file") << QStringList{"Song.flac"} << QStringList{"Song.mp3>gone.mp3"}
                                                     << "" << "";
        QTest::newRow("partner made after the walk") << QStringList{} << QStringList{} << "Song.mp3" << "";
        // The walk knows just Song.wav, yet Song.mp3 is there by the time of the import and has
        // priority. Relying on the walk alone would store the wrong partner.
        QTest::newRow("earlier suffix made after the walk") << QStringList{"Song.wav"} << QStringList{} << "Song.mp3"
                                                            << "";
        // The opposite case: the walk met Song.mp3, which is gone at the import, so Song.wav has
        // to be taken.
        QTest::newRow("walked partner gone before its import") << QStringList{"Song.mp3", "Song.wav"}
                                                               << QStringList{} << "" << "Song.mp3";
        // Base name and suffix both differ in case, so a lookup by exact spelling finds nothing.
        QTest::newRow("only a case-blind partner") << QStringList{"SONG.Mp3"} << QStringList{} << "" << "";
        QTest::newRow("no partner") << QStringList{"Other.mp3"} << QStringList{} << "" << "";
    }

    // The expected partner is not in the table. It is what findAudioFor answers on the same disk
    // state, and the session must agree with it, or report a problem where the answer is empty.
    void sessionWalkFindsThePartnerFindAudioForFinds()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, links);
        QFETCH(QString, madeAfterWalk);
        QFETCH(QString, removedAfterWalk);
        const QString folder = TestSupport::freshFolder();
        const QString dbPath = folder + "/tunemill.db";
        const QString songs = folder + "/songs";
        touch(songs, {"Song.cdg"});
        for (const QString &name : files) {
            if (name.endsWith('/'))
                QVERIFY(QDir().mkpath(songs + '/' + name));
            else
                touch(songs, {name});
        }
        for (const QString &link : links) {
            const QStringList parts = link.split('>');
            // QFile::link takes the target first and the name of the link second, the reverse of
            // the order in "name>target".
            QVERIFY(QFile::link(songs + '/' + parts.at(1), songs + '/' + parts.at(0)));
        }
        const QString cdg = songs + "/Song.cdg";
        const ImportPattern p = pattern("-", {"title"});

        Database db;
        QVERIFY(db.open(dbPath));
        SqlFixture sql(dbPath);
        CdgImporter importer(&db);
        QString partner;
        // Scans with a new session but the same importer. On the first scan the disk is changed
        // between the walk and the import, which is the gap these rows are about.
        auto scan = [&](bool first) {
            CdgImporter::ScanSession session(importer);
            ImportResult result;
            const QMap<QString, QStringList> dirs = session.scanFolder(songs);
            // QCOMPARE leaves its function with a bare return on failure, which this lambda can't
            // do as it returns a result. The inner lambda gives it a place that returns nothing.
            [&] { QCOMPARE(dirs, CdgImporter::scanFolder(songs)); }();
            if (first) {
                if (!madeAfterWalk.isEmpty())
                    touch(songs, {madeAfterWalk});
                if (!removedAfterWalk.isEmpty())
                    QFile::remove(songs + '/' + removedAfterWalk);
                // Asked after the change on disk and before the import, so it sees the same files
                // that the import does.
                partner = CdgImporter::findAudioFor(cdg);
            }
            for (const QStringList &inDir : dirs)
                importer.importFolderFiles(inDir, p, result);
            return result;
        };

        const ImportResult first = scan(true);
        const ImportResult second = scan(false);
        // Without a partner nothing is stored, so the second scan has nothing to skip and must
        // give the same problem line again.
        if (partner.isEmpty()) {
            const QStringList problem{
                "Song.cdg: no matching audio file found next to it (expected the same name, e.g. .mp3)."};
            QCOMPARE(first.problems, problem);
            QCOMPARE(second.problems, problem);
            // Neither count can be negative, so a sum of 0 means that both are 0.
            QCOMPARE(first.imported + second.skipped, 0);
            return;
        }
        QVERIFY(first.problems.isEmpty());
        QCOMPARE(first.imported, 1);
        // There must be exactly one row, and it must hold the partner that findAudioFor chose.
        QCOMPARE(sql.rows("SELECT file_path, cdg_path FROM songs"), (QList<QVariantList>{{partner, cdg}}));
        QVERIFY(second.problems.isEmpty());
        QCOMPARE(second.imported, 0);
        // The second walk sees the changed folder, and the stored partner is now known, so the
        // pair is skipped.
        QCOMPARE(second.skipped, 1);
    }

    // The re-scan takes a partner that its walk met and the library holds from the walk, however
    // the folder was spelled: a partner removed after the walk is still counted as skipped, where
    // a lookup on disk reports it missing.
    void sessionWalkAnswersKnownPartners_data()
    {
        QTest::addColumn<QString>("spelling");
        QTest::newRow("absolute") << "absolute";
        QTest::newRow("relative") << "relative";
        QTest::newRow("trailing slash") << "trailing slash";
    }

    // One spelling is relative, so the test changes the working folder, which belongs to the whole
    // process.
    void sessionWalkAnswersKnownPartners()
    {
        QFETCH(QString, spelling);
        const QString folder = TestSupport::freshFolder();
        touch(folder + "/songs", {"Song.cdg", "Song.mp3"});
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(folder));
        // Puts the working folder back even when a check fails and returns early; later tests
        // would otherwise start from the wrong place.
        const auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });
        const QString songs = spelling == "relative" ? QStringLiteral("songs")
                              : spelling == "trailing slash" ? folder + "/songs/"
                                                             : folder + "/songs";
        const ImportPattern p = pattern("-", {"title"});

        Database db;
        QVERIFY(db.open(folder + "/tunemill.db"));
        CdgImporter importer(&db);
        // walkInSession chooses between the session's walk and the static one, which leaves the
        // session without a walk to answer from.
        auto scan = [&](bool walkInSession, bool removeAfterWalk) {
            CdgImporter::ScanSession session(importer);
            ImportResult result;
            const QMap<QString, QStringList> dirs =
                walkInSession ? session.scanFolder(songs) : CdgImporter::scanFolder(songs);
            if (removeAfterWalk)
                QFile::remove(folder + "/songs/Song.mp3");
            for (const QStringList &inDir : dirs)
                importer.importFolderFiles(inDir, p, result);
            return result;
        };
        // Stores the pair, so that the following scans meet a partner the library already holds.
        QCOMPARE(scan(true, false).imported, 1);
        // The audio file is deleted after the walk. A skip without a problem line is possible only
        // if the partner was taken from the walk and not looked up on disk.
        const ImportResult walked = scan(true, true);
        QCOMPARE(walked.skipped, 1);
        QVERIFY(walked.problems.isEmpty());
        // The file is still gone. Without a session walk the partner is looked up on disk, so the
        // same library now gives the missing-audio line.
        QCOMPARE(scan(false, false).problems,
                 QStringList{"Song.cdg: no matching audio file found next to it (expected the same name, e.g. .mp3)."});
    }

    // A callback that returns false ends the run before the file it was asked about, and the songs
    // added up to then are kept.
    void cancelStopsAtOnceAndKeepsImported()
    {
        const QString folder = TestSupport::freshFolder();
        const QString dbPath = folder + "/tunemill.db";
        QStringList paths;
        for (int i = 1; i <= 5; ++i) {
            touch(folder, {QStringLiteral("A - S%1.cdg").arg(i), QStringLiteral("A - S%1.mp3").arg(i)});
            paths.append(folder + QStringLiteral("/A - S%1.cdg").arg(i));
        }
        Database db;
        QVERIFY(db.open(dbPath));
        CdgImporter importer(&db);
        int calls = 0;
        // The calls count 1, 2 and 3, and the third is refused: S1 and S2 are stored, and S4 and
        // S5 are not asked about.
        const ImportResult result = importer.importFiles(paths, [&calls](const QString &) { return ++calls < 3; });
        QCOMPARE(calls, 3);
        QCOMPARE(result.imported, 2);
        // A stop through the callback shows in the counts alone; this flag stays false.
        QVERIFY(!result.cancelled);
        SqlFixture sql(dbPath);
        QCOMPARE(sql.rows("SELECT title FROM songs ORDER BY id"), (QList<QVariantList>{{"S1"}, {"S2"}}));
    }

    void failedAddIsAProblemLine()
    {
        const QString folder = TestSupport::freshFolder();
        const QString dbPath = folder + "/tunemill.db";
        touch(folder, {"A - B.mp4", "C - D.mp4"});
        Database db;
        QVERIFY(db.open(dbPath));
        SqlFixture sql(dbPath);
        // The trigger refuses one artist. ABORT takes back that single insert and keeps the
        // transaction, so the second file is still stored.
        QVERIFY(sql.exec("CREATE TRIGGER refuse BEFORE INSERT ON songs WHEN NEW.artist = 'A' "
                         "BEGIN SELECT RAISE(ABORT, 'injected'); END"));
        CdgImporter importer(&db);
        const ImportResult result = importer.importFiles({folder + "/A - B.mp4", folder + "/C - D.mp4"});
        QCOMPARE(result.imported, 1);
        QCOMPARE(result.problems, QStringList{"A - B.mp4: failed to add to the database."});
        // A refused insert counts as a song not saved, just as songs lost in a failed commit do in
        // the next test.
        QCOMPARE(importer.songsNotSaved(), 1);
        QCOMPARE(sql.scalar("SELECT title FROM songs").toString(), QStringLiteral("D"));
    }

    // A commit that fails (a full disk) loses the run's songs: the result must say so.
    void failedCommitImportsNothing()
    {
        const QString folder = TestSupport::freshFolder();
        const QString dbPath = folder + "/tunemill.db";
        QStringList paths;
        // Many songs with long titles make a commit far larger than the limit set below. arg()
        // replaces both places of %1 with the same number.
        for (int i = 0; i < 300; ++i) {
            const QString name = QStringLiteral("Artist %1 - A fairly long title for song number %1.mp4").arg(i);
            touch(folder, {name});
            paths.append(folder + QLatin1Char('/') + name);
        }
        Database db;
        QVERIFY(db.open(dbPath));
        SqlFixture sql(dbPath);
        // Empties the write-ahead log first; without room left in the log, the commit must enlarge
        // the file and so meets the limit.
        QVERIFY(sql.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
        CdgImporter importer(&db);
        ImportResult result;
        {
            // The block ends the limit before the checks and the second import, which needs to
            // write.
            TestSupport::FileSizeLimit full(1024);
            QVERIFY(full.active());
            result = importer.importFiles(paths);
        }
        QCOMPARE(result.imported, 0);
        // One line speaks for the whole run: the loss shows at the commit and not file by file.
        QCOMPARE(result.problems.size(), 1);
        QVERIFY2(result.problems.first().startsWith(
                     "300 song(s) could not be saved to the library, so they were not imported: "),
                 qPrintable(result.problems.first()));
        // The line has to carry the database's own reason, and the second half makes sure that an
        // empty reason does not pass as contained.
        QVERIFY(result.problems.first().contains(db.lastBulkCommitError()) && !db.lastBulkCommitError().isEmpty());
        QCOMPARE(sql.scalar("SELECT COUNT(*) FROM songs").toInt(), 0);
        QCOMPARE(importer.songsNotSaved(), 300);

        // Nothing lost is remembered as known: the next run imports them all.
        const ImportResult again = importer.importFiles(paths);
        QCOMPARE(again.imported, 300);
        QVERIFY(again.problems.isEmpty());
        QCOMPARE(sql.scalar("SELECT COUNT(*) FROM songs").toInt(), 300);
    }

    // Another program holding the write lock for a second is waited for, not failed file by file.
    void waitsForAnotherProgramsWriteLock()
    {
        const QString folder = TestSupport::freshFolder();
        const QString dbPath = folder + "/tunemill.db";
        touch(folder, {"A - One.mp4", "B - Two.mp4", "C - Three.mp4"});
        Database db;
        QVERIFY(db.open(dbPath));
        // Puts one singer in the table before the other program writes; it is counted again at the
        // end.
        QVERIFY(db.addRegular(QStringLiteral("Ann"), QString()));
        QProcess holder;
        // Without an isolation level Python's sqlite3 starts no transactions by itself, so BEGIN
        // IMMEDIATE takes the write lock at that moment and COMMIT releases it a second later. The
        // word is flushed at once so that the test can wait for it.
        holder.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import sqlite3, sys, time\n"
                                     "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                     "c.execute('BEGIN IMMEDIATE')\n"
                                     "c.execute(\"INSERT INTO singers (name) VALUES ('other')\")\n"
                                     "print('locked', flush=True)\n"
                                     "time.sleep(1)\n"
                                     "c.execute('COMMIT')\n"),
                      dbPath});
        // The import must not start before the lock is held, or there would be nothing to wait
        // for.
        QVERIFY(holder.waitForReadyRead(20000));
        QCOMPARE(holder.readAll().trimmed(), QByteArray("locked"));
        CdgImporter importer(&db);
        const ImportResult result =
            importer.importFiles({folder + "/A - One.mp4", folder + "/B - Two.mp4", folder + "/C - Three.mp4"});
        // The importer may finish soon after the lock is released, so the other program gets time
        // to end before its exit code is read.
        QVERIFY(holder.waitForFinished(20000));
        QCOMPARE(holder.exitCode(), 0);
        QCOMPARE(result.problems, QStringList());
        QCOMPARE(result.imported, 3);
        SqlFixture sql(dbPath);
        QCOMPARE(sql.scalar("SELECT COUNT(*) FROM songs").toInt(), 3);
        // Ann and the other program's singer: both writers got their rows in.
        QCOMPARE(sql.scalar("SELECT COUNT(*) FROM singers").toInt(), 2);
    }

    // A scan's songs are saved as it goes, on the session's time budget, not only at its end.
    void sessionCommitsOnItsBudget()
    {
        const QString folder = TestSupport::freshFolder();
        touch(folder, {"a/A - One.mp4", "b/B - Two.mp4"});
        Database db;
        QVERIFY(db.open(folder + "/tunemill.db"));
        // With an interval of 0 a commit is due as soon as a run ends, so the test needs no
        // waiting.
        db.setBulkCommitIntervalMs(0);
        SqlFixture sql(folder + "/tunemill.db");
        CdgImporter importer(&db);
        ImportResult result;
        // Lives until the end of the test on purpose: the first count below has to be taken while
        // the session is still open.
        CdgImporter::ScanSession session(importer);
        importer.importFolderFiles({folder + "/a/A - One.mp4"}, pattern("-", {"artist", "title"}), result);
        // This connection sees committed rows only, so a count of 1 shows that the first run was
        // saved before the session ended.
        QCOMPARE(sql.scalar("SELECT COUNT(*) FROM songs").toInt(), 1);
        importer.importFolderFiles({folder + "/b/B - Two.mp4"}, pattern("-", {"artist", "title"}), result);
        session.finish(result);
        QCOMPARE(sql.scalar("SELECT COUNT(*) FROM songs").toInt(), 2);
        QCOMPARE(result.imported, 2);
        QVERIFY(result.problems.isEmpty());
    }

    // A directory named like the partner is no audio file.
    void directoryIsNoPartner()
    {
        const QString folder = TestSupport::freshFolder();
        touch(folder, {"Song.cdg", "Lone.cdg", "Song.ogg"});
        QVERIFY(QDir().mkpath(folder + "/Song.mp3"));
        QVERIFY(QDir().mkpath(folder + "/Lone.mp3"));
        QCOMPARE(CdgImporter::findAudioFor(folder + "/Song.cdg"), folder + "/Song.ogg");
        QCOMPARE(CdgImporter::findAudioFor(folder + "/Lone.cdg"), QString());

        Database db;
        QVERIFY(db.open(folder + "/tunemill.db"));
        CdgImporter importer(&db);
        ImportResult result;
        {
            CdgImporter::ScanSession session(importer);
            const QMap<QString, QStringList> dirs = session.scanFolder(folder);
            // The two folders with audio names add no entries of their own, as they hold no
            // karaoke files.
            QCOMPARE(dirs.size(), 1);
            // The single entry holds both .cdg files: Song is stored with its .ogg, and Lone gives
            // the problem line.
            importer.importFolderFiles(dirs.first(), pattern("-", {"title"}), result);
            session.finish(result);
        }
        QCOMPARE(result.imported, 1);
        QCOMPARE(result.problems,
                 QStringList{"Lone.cdg: no matching audio file found next to it (expected the same name, e.g. .mp3)."});
        SqlFixture sql(folder + "/tunemill.db");
        QCOMPARE(sql.scalar("SELECT file_path FROM songs").toString(), folder + "/Song.ogg");
    }

    // One folder under another spelling is walked under one path, so its songs are not added again.
    void folderSpellingsAreOneFolder()
    {
        const QString folder = TestSupport::freshFolder();
        touch(folder, {"songs/pop/A - One.mp4", "songs/pop/deep/B - Two.mp4"});
        const QString canonical = folder + "/songs/pop";
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(folder));
        // The same folder in its plain form, relative with a doubled slash, with a trailing slash,
        // by way of a subfolder and back, and with "." inside.
        const QStringList spellings = {canonical, "./songs//pop", "songs/pop/", canonical + "/deep/..",
                                       folder + "//songs/./pop/"};
        Database db;
        QVERIFY(db.open(folder + "/tunemill.db"));
        CdgImporter importer(&db);
        ImportResult result;
        const QMap<QString, QStringList> expected = CdgImporter::scanFolder(canonical);
        for (const QString &spelling : spellings) {
            const QMap<QString, QStringList> dirs = CdgImporter::scanFolder(spelling);
            // The keys and the files must be spelled alike, because known songs are recognised by
            // their stored path.
            QCOMPARE(dirs, expected);
            for (const QStringList &files : dirs)
                importer.importFolderFiles(files, pattern("-", {"artist", "title"}), result);
        }
        QDir::setCurrent(previous);
        // The map is compared with itself in other spellings above, so this pins down that its
        // paths really are the plain absolute ones.
        QCOMPARE(expected.value(canonical), QStringList{canonical + "/A - One.mp4"});
        QCOMPARE(result.imported, 2);
        // The first spelling imports both songs, and each of the other four skips both: 2 * 4 = 8.
        QCOMPARE(result.skipped, 2 * int(spellings.size() - 1));
    }
};

TUNEMILL_TEST_GUILESS_MAIN(TestCdgImporter)
#include "tst_cdgimporter.moc"
