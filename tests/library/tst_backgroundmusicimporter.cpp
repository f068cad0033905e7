#include <QtTest>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>

#include "db/LibraryFixture.h"
#include "library/BackgroundMusicImporter.h"
#include "support/AudioFixture.h"
#include "support/FileSizeLimit.h"
#include "support/RawFiles.h"
#include "support/TestMain.h"

using TestSupport::makeAudio;

namespace {

// Reads the whole file and gives its SHA-256 as lower-case hex, the form the importer's fileHash
// is compared with. A file that can't be opened gives a null string.
QString sha256Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
}

// Replaces what the file held and succeeds only if the full byte count was accepted. It makes no
// folders, so the parent has to exist.
bool writeText(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Looks the song up by its exact path among the break music, so a karaoke song with that path is
// not found. Check the result before reading from it.
std::optional<Song> songAt(Database &db, const QString &path)
{
    const QList<Song> songs = db.breakMusicSongs();
    for (const Song &song : songs) {
        if (song.filePath == path)
            return song;
    }
    return std::nullopt;
}

} // namespace

class TestBackgroundMusicImporter : public QObject {
    Q_OBJECT

private:
    // Set by initTestCase; at() gives usable paths only after that.
    QString media;
    QString at(const QString &name) const { return media + QLatin1Char('/') + name; }

private Q_SLOTS:
    // Qt Test runs this once before the first test, and a failure here keeps the tests from
    // running against a half-built folder.
    void initTestCase()
    {
        media = TestSupport::freshFolder(QStringLiteral("media"));
        QVERIFY(makeAudio(at("tagged.mp3"), 1500, "Blue Sky", "The Band", 440));
        // A byte-for-byte copy has the same hash under another name, which sameContentIsAddedOnce
        // relies on.
        QVERIFY(QFile::copy(at("tagged.mp3"), at("renamed copy.mp3")));
        QVERIFY(makeAudio(at("Name Artist - Name Title.wav"), 500, {}, {}, 500));
        QVERIFY(makeAudio(at(" - Leading.wav"), 500, {}, {}, 520));
        // The name is nothing but a suffix, so the base name is empty.
        QVERIFY(makeAudio(at(".mp3"), 500, {}, {}, 540));
        QVERIFY(makeAudio(at("plainname.mp3"), 500, {}, "Tag Artist", 560));
        QVERIFY(makeAudio(at("File Artist - File Title.mp3"), 500, {}, "Tag Artist", 580));
        QVERIFY(makeAudio(at("<b>x.ogg"), 500, "<i>tagged</i>", {}, 600));
        QVERIFY(makeAudio(at("controls.mp3"), 500, "Blue\nSky", "The\tBand", 620));
        QVERIFY(makeAudio(at("Line\nOne - Tab\tTwo.wav"), 500, {}, {}, 640));
        QVERIFY(writeText(at("notes.mp3"), "this is not audio at all\n"));
        // The target is never made, so the link exists but can't be opened.
        QVERIFY(QFile::link(at("nowhere/lost.mp3"), at("dangling.mp3")));
        QVERIFY(QDir().mkpath(at("folder.mp3")));
    }

    // A minMs above 0 is the lower end of a 400 ms window, while 0 demands a length of exactly 0.
    // hashed is false where there are no bytes to read.
    void namesHashAndLength_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("artist");
        QTest::addColumn<int>("minMs");
        QTest::addColumn<bool>("hashed");
        QTest::newRow("tags") << "tagged.mp3" << "Blue Sky" << "The Band" << 1400 << true;
        QTest::newRow("name split") << "Name Artist - Name Title.wav" << "Name Title" << "Name Artist" << 400 << true;
        // With nothing in front of the separator there is no artist, so the whole base name
        // becomes the title and keeps its leading space.
        QTest::newRow("separator first") << " - Leading.wav" << " - Leading" << "" << 400 << true;
        QTest::newRow("empty base name") << ".mp3" << ".mp3" << "" << 400 << true;
        // There is no title tag and no separator in the name: the title comes from the name and
        // the artist from the tag.
        QTest::newRow("tag artist kept") << "plainname.mp3" << "plainname" << "Tag Artist" << 400 << true;
        QTest::newRow("name beats tag artist") << "File Artist - File Title.mp3" << "File Title" << "File Artist" << 400
                                               << true;
        QTest::newRow("markup kept as text") << "<b>x.ogg" << "<i>tagged</i>" << "" << 400 << true;
        // The newline and the tab in the tags each come back as a space.
        QTest::newRow("control characters in tags") << "controls.mp3" << "Blue Sky" << "The Band" << 400 << true;
        QTest::newRow("control characters in the name") << "Line\nOne - Tab\tTwo.wav" << "Tab Two" << "Line One"
                                                        << 400 << true;
        // The file is readable, so it has a hash although no length can be found; the next two
        // rows have neither. All three are still imported under their base name.
        QTest::newRow("not audio") << "notes.mp3" << "notes" << "" << 0 << true;
        QTest::newRow("dangling link") << "dangling.mp3" << "dangling" << "" << 0 << false;
        QTest::newRow("directory") << "folder.mp3" << "folder" << "" << 0 << false;
    }

    void namesHashAndLength()
    {
        QFETCH(QString, file);
        QFETCH(QString, title);
        QFETCH(QString, artist);
        QFETCH(int, minMs);
        QFETCH(bool, hashed);
        LibraryFixture library;
        QVERIFY(library.open());
        // The importer lives just for this statement; the checks need nothing but the returned
        // result and the library.
        const ImportResult result = BackgroundMusicImporter(&library.db).importFiles({at(file)});
        QCOMPARE(result.imported, 1);
        QCOMPARE(result.skipped, 0);
        QVERIFY(result.problems.isEmpty());
        const std::optional<Song> song = songAt(library.db, at(file));
        QVERIFY(song);
        QCOMPARE(song->title, title);
        QCOMPARE(song->artist, artist);
        QCOMPARE(song->category, SongCategory::BreakMusic);
        // Background music is stored with the Video media type even though the files are audio, so
        // the category is what tells it from karaoke.
        QCOMPARE(song->mediaType, MediaType::Video);
        QCOMPARE(song->source, SongSource::LocalImport);
        // The upper bound allows for encoders that pad the sound: the 1500 ms file passes from
        // 1400 to 1799 ms.
        QVERIFY2(song->durationMs >= minMs && song->durationMs < minMs + 400, qPrintable(QString::number(song->durationMs)));
        if (minMs == 0)
            QCOMPARE(song->durationMs, 0);
        // Qt treats a null and an empty string as equal, so either counts as no hash here.
        QCOMPARE(song->fileHash, hashed ? sha256Of(at(file)) : QString());
        QVERIFY(song->dateAdded > 0);
    }

    void sameContentIsAddedOnce()
    {
        LibraryFixture library;
        QVERIFY(library.open());
        BackgroundMusicImporter importer(&library.db);
        // The first path is added, its copy is skipped for its hash, and the repeated path is
        // skipped as well: 1 + 2 = 3.
        ImportResult first = importer.importFiles({at("tagged.mp3"), at("renamed copy.mp3"), at("tagged.mp3")});
        QCOMPARE(first.imported, 1);
        QCOMPARE(first.skipped, 2);
        // A karaoke song with the same content counts too.
        Song karaoke;
        karaoke.title = QStringLiteral("k");
        karaoke.filePath = QStringLiteral("/songs/k.mp4");
        // The karaoke song has another path and title, so the shared hash alone must cause the
        // skip.
        karaoke.fileHash = sha256Of(at("Name Artist - Name Title.wav"));
        QVERIFY(library.db.addSong(karaoke));
        ImportResult second = importer.importFiles({at("Name Artist - Name Title.wav")});
        QCOMPARE(second.imported, 0);
        QCOMPARE(second.skipped, 1);
        // Unreadable files have no hash, so they are never recognised again.
        ImportResult third = importer.importFiles({at("dangling.mp3"), at("dangling.mp3")});
        QCOMPARE(third.imported, 2);
        QCOMPARE(third.skipped, 0);
        QCOMPARE(first.mismatched + second.mismatched + third.mismatched, 0);
        QVERIFY(!first.cancelled);
    }

    // The callback gets the bare file name before the file is handled. It says yes for sizes 1 and
    // 2 and no at 3, so ".mp3" is named but not imported and "notes.mp3" is not even named.
    void stopsBeforeTheFileTheCallbackRefuses()
    {
        LibraryFixture library;
        QVERIFY(library.open());
        QStringList seen;
        const QStringList files{at("tagged.mp3"), at("plainname.mp3"), at(".mp3"), at("notes.mp3")};
        const ImportResult result = BackgroundMusicImporter(&library.db).importFiles(files, [&](const QString &name) {
            seen << name;
            return seen.size() < 3;
        });
        QCOMPARE(seen, QStringList({"tagged.mp3", "plainname.mp3", ".mp3"}));
        QCOMPARE(result.imported, 2);
        QCOMPARE(library.db.breakMusicSongs().size(), 2);
    }

    void refusedWriteIsAProblemLine()
    {
        LibraryFixture library;
        QVERIFY(library.open());
        // RAISE(ABORT) undoes just the refused insert and leaves the open transaction alive, so
        // the file after it can still be stored.
        QVERIFY(library.sql->exec(QStringLiteral(
            "CREATE TRIGGER refuse BEFORE INSERT ON songs WHEN NEW.file_path LIKE '%plainname%' "
            "BEGIN SELECT RAISE(ABORT, 'injected'); END;")));
        const ImportResult result =
            BackgroundMusicImporter(&library.db).importFiles({at("plainname.mp3"), at("tagged.mp3")});
        QCOMPARE(result.imported, 1);
        QCOMPARE(result.problems, QStringList({"plainname.mp3: failed to add to the database."}));
        QCOMPARE(library.db.breakMusicSongs().size(), 1);
    }

    // A commit that fails (a full disk) keeps none of the run's songs, and says so, naming each.
    void failedCommitAddsNothing()
    {
        LibraryFixture library;
        QVERIFY(library.open());
        QVERIFY(library.sql->exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")));
        const QStringList files{at("tagged.mp3"), at("plainname.mp3"), at("Name Artist - Name Title.wav")};
        BackgroundMusicImporter importer(&library.db);
        ImportResult result;
        {
            TestSupport::FileSizeLimit full(1024);
            QVERIFY(full.active());
            result = importer.importFiles(files);
        }
        QCOMPARE(result.imported, 0);
        QCOMPARE(result.problems.size(), 4);
        QVERIFY2(result.problems.first().startsWith(
                     "3 song(s) could not be saved to the library, so they were not imported: "),
                 qPrintable(result.problems.first()));
        // Each lost file is named.
        const QStringList named{"tagged.mp3: could not be saved to the library.",
                                "plainname.mp3: could not be saved to the library.",
                                "Name Artist - Name Title.wav: could not be saved to the library."};
        QCOMPARE(result.problems.mid(1), named);
        // The failure box heads with the three files, not with its four lines.
        QCOMPARE(result.problemFileCount(), 3);
        QVERIFY(!library.db.lastBulkCommitError().isEmpty());
        QCOMPARE(library.sql->scalar("SELECT COUNT(*) FROM songs").toInt(), 0);

        const ImportResult again = importer.importFiles(files);
        QCOMPARE(again.imported, 3);
        QVERIFY(again.problems.isEmpty());
        QCOMPARE(library.db.breakMusicSongs().size(), 3);
    }

    // The suffix is matched without regard to case and subfolders are walked. Both lists are
    // sorted because the order of the listing is not part of the check.
    void listsAudioFilesUnderAFolder()
    {
        const QString root = TestSupport::freshFolder(QStringLiteral("tree"));
        const QStringList wanted{"a.mp3", "sub/b.WAV", "sub/deeper/c.flac", "d.m4a", "e.ogg", "f.aac", "g.wma"};
        for (const QString &name : wanted) {
            QDir().mkpath(QFileInfo(root + '/' + name).absolutePath());
            QVERIFY(writeText(root + '/' + name, "x"));
        }
        QVERIFY(writeText(root + "/sub/cover.jpg", "x"));
        QVERIFY(writeText(root + "/readme.txt", "x"));
        // A folder with an audio suffix must not be listed as a file.
        QVERIFY(QDir().mkpath(root + "/looks.mp3"));
        QStringList found = BackgroundMusicImporter::listAudioFiles(root);
        found.sort();
        QStringList expected;
        for (const QString &name : wanted)
            expected << root + '/' + name;
        expected.sort();
        QCOMPARE(found, expected);
        QVERIFY(BackgroundMusicImporter::listAudioFiles(root + "/none").isEmpty());
    }

    // Files a folder listing cannot see are named, never passed over in silence: a name that is no
    // UTF-8 text, and a path longer than the system allows (listed, or picked by hand).
    void unreachableFilesAreProblems()
    {
        const QString root = TestSupport::freshFolder(QStringLiteral("unreachable"));
        // Runs on an early return from a failed check too, so the odd files don't stay behind.
        const auto removeTree = qScopeGuard([&] { QProcess::execute("rm", {"-rf", root}); });
        QVERIFY(writeText(root + "/fine.mp3", "x"));
        // The byte 0xff can't occur in UTF-8, so this name has to be written as raw bytes and not
        // through a QString.
        QVERIFY(TestSupport::writeRawFile(QFile::encodeName(root) + "/bad\xff.mp3"));
        QVERIFY(TestSupport::writeRawFile(QFile::encodeName(root) + "/notes\xff.txt")); // no audio: silence
        const QString deep = TestSupport::makeDeepFile(root, "deep.ogg");
        QVERIFY(!deep.isEmpty());
        QCOMPARE(BackgroundMusicImporter::listAudioFiles(root), QStringList{root + "/fine.mp3"});

        const QString badName = QStringLiteral(": the name of this file, or of a folder on its way, is not valid "
                                               "text (UTF-8), so the file can't be read; rename it to import it.");
        const QString tooLong = QStringLiteral(": the path is longer than the system allows, so the file can't be "
                                               "read; move it to a shorter path to import it.");
        QStringList problems = BackgroundMusicImporter::unreachableProblems(root);
        problems.sort();
        // The problem line shows U+FFFD in place of the bad byte, as the real name can't be
        // written as text.
        QStringList expected{root + QStringLiteral("/bad\uFFFD.mp3") + badName, deep + tooLong};
        expected.sort();
        QCOMPARE(problems, expected);

        LibraryFixture library;
        QVERIFY(library.open());
        BackgroundMusicImporter importer(&library.db);
        // No folder walk takes place here, so importFiles itself must recognise the long path and
        // give the same line.
        const ImportResult picked = importer.importFiles({deep});
        QCOMPARE(picked.problems, QStringList{deep + tooLong});
        QCOMPARE(picked.imported, 0);
        QVERIFY(library.db.breakMusicSongs().isEmpty());
    }
};

// The class with Q_OBJECT is declared in this source file, so the generated .moc file has to be
// included after it.
TUNEMILL_TEST_GUILESS_MAIN(TestBackgroundMusicImporter)
#include "tst_backgroundmusicimporter.moc"
