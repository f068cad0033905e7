/*
 * Checks how a song's recorded paths are judged against the disk. Each data row describes the
 * state of the audio, graphics and zip files; the test turns it into real files in a new folder,
 * stores the song in a library, reads it back and hands it to MissingFileCheck::checkSong. The
 * returned entry, or its absence, is compared with the row. The choice of a song's main path is
 * tested separately on plain Song values, as it needs no files.
 */
#include <QtTest>

#include "db/LibraryFixture.h"
#include "library/MissingFileCheck.h"
#include "support/TestMain.h"

namespace {

// Returns the path it was given, so that creating a file and recording its path fit in one
// expression. The file is closed when the function returns.
QString touch(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qWarning("can't write %s", qPrintable(path));
    file.write("x");
    return path;
}

} // namespace

class TestMissingFileCheck : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // An empty whatMissing means that no entry is expected. Names in braces stand for paths known
    // only at run time, and the test fills them in.
    void checkSong_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("audio");
        QTest::addColumn<QString>("graphics");
        QTest::addColumn<QString>("zip");
        QTest::addColumn<QString>("whatMissing");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("partly");
        // "here" is a file that exists, "gone" one that does not, "" no path on record.
        QTest::newRow("cdg complete") << "cdg" << "here" << "here" << "" << "" << "" << false;
        // With one of the two files left, only the lost one is listed as an expected location and
        // the entry is marked as partly missing.
        QTest::newRow("cdg lost graphics") << "cdg" << "here" << "gone" << ""
                                           << "CDG graphics file (audio still there)" << "{cdg}" << true;
        QTest::newRow("cdg lost audio") << "cdg" << "gone" << "here" << ""
                                        << "Audio file (CDG graphics still there)" << "{audio}" << true;
        QTest::newRow("cdg lost both") << "cdg" << "gone" << "gone" << "" << "Audio and CDG graphics files"
                                       << "{audio}\n{cdg}" << false;
        // A path that was never recorded counts as missing too. It keeps its place in the list,
        // audio first, with a note instead of a path.
        QTest::newRow("cdg no audio path") << "cdg" << "" << "gone" << "" << "Audio and CDG graphics files"
                                           << "(no audio path on record)\n{cdg}" << false;
        QTest::newRow("cdg no graphics path") << "cdg" << "here" << "" << ""
                                              << "CDG graphics file (audio still there)"
                                              << "(no CDG path on record)" << true;
        // For a song that needs extraction only the zip matters: lost extracted files are no loss
        // while it exists, and in the next row files that are present don't make up for a lost
        // zip.
        QTest::newRow("zip there, extracted files gone") << "cdg" << "gone" << "gone" << "here" << "" << "" << false;
        QTest::newRow("zip lost") << "cdg" << "here" << "here" << "gone" << "Original zip file" << "{zip}" << false;
        QTest::newRow("zip not recorded") << "video" << "here" << "" << "none" << "No zip file path on record"
                                          << "(nothing recorded)" << false;
        QTest::newRow("video there") << "video" << "here" << "" << "" << "" << "" << false;
        QTest::newRow("video lost") << "video" << "gone" << "" << "" << "Video file" << "{audio}" << false;
        QTest::newRow("video not recorded") << "video" << "" << "" << "" << "No file path on record"
                                            << "(nothing recorded)" << false;
    }

    // The check runs over the song as the library stores it.
    void checkSong()
    {
        QFETCH(QString, kind);
        QFETCH(QString, audio);
        QFETCH(QString, graphics);
        QFETCH(QString, zip);
        QFETCH(QString, whatMissing);
        QFETCH(QString, expected);
        QFETCH(bool, partly);
        const QString folder = TestSupport::freshFolder("songs");
        // Only "here" creates the file; "gone" yields a path in the same folder where nothing
        // exists, and the empty state yields an empty path.
        auto pathFor = [&](const QString &state, const QString &name) {
            if (state == "here")
                return touch(folder + "/" + name);
            return state == "gone" ? folder + "/" + name : QStringLiteral("");
        };
        Song song;
        song.artist = "Artist";
        song.title = "Title";
        song.mediaType = kind == "cdg" ? MediaType::Cdg : MediaType::Video;
        // The tags and the "&amp;" in the names must come back unchanged in expectedLocation,
        // which shows that it is raw text and not HTML.
        song.filePath = pathFor(audio, kind == "cdg" ? "a <b>x &amp; y.mp3" : "a.mp4");
        song.cdgPath = pathFor(graphics, "a <b>x &amp; y.cdg");
        // Any zip state turns extraction on, including "none", which then leaves the archive path
        // unset.
        song.needsZipExtraction = !zip.isEmpty();
        song.archivePath = zip == "none" ? QString() : pathFor(zip, "pack.zip");

        LibraryFixture lib;
        QVERIFY(lib.open());
        QVERIFY(lib.db.addSong(song));
        // The library is new for each row, so its first song is the one just added.
        const Song stored = lib.db.allSongs().value(0);
        const std::optional<MissingFileEntry> entry = MissingFileCheck::checkSong(stored);
        // An entry where none is expected fails as much as a missing one; rows without an entry
        // have nothing further to compare.
        QCOMPARE(entry.has_value(), !whatMissing.isEmpty());
        if (!entry)
            return;
        QCOMPARE(entry->whatMissing, whatMissing);
        // For "{audio}\n{cdg}" this gives the two full paths on two lines, in that order.
        QCOMPARE(entry->expectedLocation, QString(expected)
                                              .replace("{audio}", song.filePath)
                                              .replace("{cdg}", song.cdgPath)
                                              .replace("{zip}", song.archivePath));
        QCOMPARE(entry->partlyMissing, partly);
        // The id is compared with the stored copy, because the local song was filled in without
        // one.
        QCOMPARE(entry->song.id, stored.id);
        QCOMPARE(entry->song.filePath, stored.filePath);
    }

    // The archive path is set from the start but wins only once needsZipExtraction is on. Without
    // that flag the file path comes first, and the graphics path is used when the file path is
    // empty.
    void primaryPath()
    {
        Song s;
        s.filePath = "/a.mp3";
        s.cdgPath = "/a.cdg";
        s.archivePath = "/a.zip";
        QCOMPARE(MissingFileCheck::primaryPath(s), QStringLiteral("/a.mp3"));
        s.needsZipExtraction = true;
        QCOMPARE(MissingFileCheck::primaryPath(s), QStringLiteral("/a.zip"));
        s.needsZipExtraction = false;
        s.filePath.clear();
        QCOMPARE(MissingFileCheck::primaryPath(s), QStringLiteral("/a.cdg"));
    }
};

TUNEMILL_TEST_GUILESS_MAIN(TestMissingFileCheck)
#include "tst_missingfilecheck.moc"
