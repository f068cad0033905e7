#include <QtTest>

#include <QDir>
#include <QFile>
#include <QStorageInfo>

#include "playback/KaraokeZipPack.h"
#include "support/LogCapture.h"
#include "support/TestMain.h"
#include "support/ZipFixture.h"

using TestSupport::LogCapture;
using TestSupport::ZipEntry;

namespace {

// These texts must match what KaraokeZipPack reports letter for letter, so a change of wording
// there has to be made here too.
const QString notZipText = QStringLiteral("Could not open as a zip file.");
const QString noPairText = QStringLiteral("Doesn't contain a matching .cdg + audio pair.");
const QString methodText = QStringLiteral(
    "Uses a zip compression format Tunemill can't read (usually Deflate64). Re-saving the zip with normal "
    "compression would fix it.");
const QString audioFailText = QStringLiteral("Failed to extract the audio file from the zip.");
const QString cdgMissingText = QStringLiteral("Couldn't find the .cdg file inside the zip.");
const QString cdgFailText = QStringLiteral("Failed to extract the .cdg file from the zip.");
const QString audioTooLargeText = QStringLiteral(
    "The audio file in this zip is far larger than any real karaoke track, so it wasn't taken out. The zip may be "
    "damaged.");
const QString cdgTooLargeText = QStringLiteral(
    "The .cdg file in this zip is far larger than any real karaoke track, so it wasn't loaded. The zip may be "
    "damaged.");

constexpr quint16 deflate64 = 9;

// Repeats a run of 23 values from the seed on. The content is the same on each call, so extracted
// data can be compared with it, and data shifted by a few bytes would not match.
QByteArray bytes(int n, char seed = 'a')
{
    QByteArray out(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        out[i] = char(seed + i % 23);
    return out;
}

// Writes a pack from "name", "name@9" or "name#12" items: "@" patches the entry's method field
// afterwards, "#" really compresses the entry with that method.
QString makePack(const QStringList &items)
{
    QList<ZipEntry> entries;
    QList<QString> patched;
    for (const QString &item : items) {
        const QString name = item.section(QRegularExpression("[@#]"), 0, 0);
        // "a.cdg#12" gives method 12; a name without "#" gets 8, plain deflate.
        const int method = item.contains('#') ? item.section('#', 1).toInt() : 8;
        entries.append({name, name.endsWith(QLatin1Char('/')) ? QByteArray() : bytes(500), method});
        if (item.contains(QLatin1Char('@')))
            patched.append(name);
    }
    const QString path = TestSupport::freshFolder(QStringLiteral("zip")) + QStringLiteral("/pack.zip");
    if (!TestSupport::writeZip(path, entries))
        return {};
    // Only the method field is changed, after the pack is written, so the data stays deflated
    // while the entry claims to be Deflate64. An empty path tells the caller that writing or
    // patching failed.
    for (const QString &name : patched) {
        if (!TestSupport::patchZipMethod(path, name, deflate64))
            return {};
    }
    return path;
}

QStringList leftovers()
{
    // Folders are listed too, unlike in a plain file listing, so the sweep test can see that a
    // folder with the same prefix survives. The results are bare names and have to be joined with
    // the temporary folder before use.
    return QDir(QDir::tempPath()).entryList({QStringLiteral("tunemill-zipplay-*")}, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
}

} // namespace

class TestKaraokeZipPack : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Runs before each data row as well. QFile::remove does not delete folders, so a folder
        // left under this prefix makes the check below fail.
        for (const QString &name : leftovers())
            QFile::remove(QDir(QDir::tempPath()).filePath(name));
        QVERIFY(leftovers().isEmpty());
    }

    // The limits are static and would otherwise carry over into the next row or test.
    void cleanup() { KaraokeZipPack::setAudioLimitsForTesting(0); }

    void inspectChoosesEntries_data()
    {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("cdg");
        QTest::addColumn<QString>("audio");
        QTest::addColumn<QString>("error");

        QTest::newRow("mixed-case names") << QStringList{"Song.CDG", "Song.MP3"} << true << "Song.CDG" << "Song.MP3" << "";
        QTest::newRow("first of several wins") << QStringList{"a.cdg", "b.cdg", "x.wav", "y.mp3"} << true << "a.cdg" << "x.wav" << "";
        QTest::newRow("folders and directory entries")
            << QStringList{"disc/", "disc/one.cdg", "other/two.flac", "three.mp3"} << true << "disc/one.cdg" << "other/two.flac" << "";
        // An entry with an unreadable method is passed over as long as a later one of its kind can
        // be read. It becomes an error only when none is left, as in the rows below.
        QTest::newRow("first readable cdg wins")
            << QStringList{"a.cdg@9", "b.cdg", "a.mp3"} << true << "b.cdg" << "a.mp3" << "";
        // The half that can be read is still named when the other half fails.
        QTest::newRow("only cdg is deflate64") << QStringList{"a.cdg@9", "a.mp3"} << false << "" << "a.mp3" << methodText;
        QTest::newRow("bzip2 is refused too") << QStringList{"a.cdg#12", "a.mp3"} << false << "" << "a.mp3" << methodText;
        // A known suffix with an unreadable method gives the compression text. In the last row
        // .aac does not count as audio at all, so the pack merely lacks a pair.
        QTest::newRow("only audio is deflate64") << QStringList{"a.cdg", "a.ogg@9"} << false << "a.cdg" << "" << methodText;
        QTest::newRow("only a cdg") << QStringList{"a.cdg"} << false << "a.cdg" << "" << noPairText;
        QTest::newRow("audio suffix not known") << QStringList{"a.cdg", "a.aac", "readme.txt"} << false << "a.cdg" << "" << noPairText;
    }

    void inspectChoosesEntries()
    {
        QFETCH(QStringList, items);
        QFETCH(bool, ok);
        QFETCH(QString, cdg);
        QFETCH(QString, audio);
        QFETCH(QString, error);

        const QString path = makePack(items);
        QVERIFY(!path.isEmpty());
        // The names start out filled and the size at 77, so a row that expects them empty or 0
        // shows that inspect resets its outputs.
        QString cdgOut = "stale", audioOut = "stale", errorOut;
        quint64 size = 77;
        QCOMPARE(KaraokeZipPack::inspect(path, &cdgOut, &audioOut, &errorOut, &size), ok);
        QCOMPARE(cdgOut, cdg);
        QCOMPARE(audioOut, audio);
        QCOMPARE(errorOut, error);
        // The size is the unpacked one, 500 for the entries of makePack. It is 0 on failure even
        // when a readable .cdg was found.
        QCOMPARE(size, ok ? quint64(500) : quint64(0));
        QCOMPARE(leftovers(), QStringList());
    }

    void notAZipFailsEverywhere_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("text file") << QByteArray("just some notes\n");
        QTest::newRow("empty file") << QByteArray();
        // A marker rather than content: the test then writes no file and the path leads nowhere.
        QTest::newRow("missing file") << QByteArray("<missing>");
    }

    void notAZipFailsEverywhere()
    {
        QFETCH(QByteArray, content);
        const QString path = TestSupport::freshFolder() + QStringLiteral("/pack.zip");
        if (content != "<missing>") {
            // The file object ends with this block, which flushes and closes it before the pack is
            // opened.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        QString cdg, audio, error, temp;
        QVERIFY(!KaraokeZipPack::inspect(path, &cdg, &audio, &error));
        QCOMPARE(error, notZipText);
        // Cleared before each call, so the text compared next cannot be left over from the one
        // before.
        error.clear();
        QVERIFY(!KaraokeZipPack::extractAudio(path, "a.mp3", &temp, &error));
        QCOMPARE(error, notZipText);
        QVERIFY(temp.isEmpty());
        error.clear();
        QByteArray data;
        QVERIFY(!KaraokeZipPack::extractCdg(path, "a.cdg", &data, &error));
        QCOMPARE(error, notZipText);
        QCOMPARE(leftovers(), QStringList());
    }

    void extractAudioWritesTempFile_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<int>("method");
        QTest::addColumn<QString>("ending");
        QTest::newRow("deflated, suffix case kept") << "music/Track.M4A" << 8 << ".M4A";
        QTest::newRow("stored") << "song.mp3" << 0 << ".mp3";
        // The dot belongs to the folder, so it must not be taken for the start of a suffix.
        QTest::newRow("no suffix") << "folder.v2/track" << 8 << "";
    }

    void extractAudioWritesTempFile()
    {
        QFETCH(QString, entry);
        QFETCH(int, method);
        QFETCH(QString, ending);
        const QByteArray data = bytes(300000, 'k');
        const QString path = TestSupport::freshFolder() + QStringLiteral("/pack.zip");
        QVERIFY(TestSupport::writeZip(path, {{"song.cdg", bytes(10)}, {entry, data, method}}));

        QString temp, error;
        QVERIFY(KaraokeZipPack::extractAudio(path, entry, &temp, &error));
        QVERIFY(error.isEmpty());
        const QFileInfo info(temp);
        QCOMPARE(info.absolutePath(), QDir(QDir::tempPath()).absolutePath());
        // The name is the prefix, a UUID of 36 characters without braces, and the entry's suffix.
        // Parsing the middle part gives a null UUID if it is malformed, and what follows it must
        // equal the expected ending.
        const QString uuidPart = info.fileName().mid(QStringLiteral("tunemill-zipplay-").size(), 36);
        QVERIFY(info.fileName().startsWith(QStringLiteral("tunemill-zipplay-")));
        QVERIFY(!QUuid::fromString(uuidPart).isNull());
        QCOMPARE(info.fileName().mid(QStringLiteral("tunemill-zipplay-").size() + 36), ending);
        QFile f(temp);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), data);
        QVERIFY(QFile::remove(temp));
    }

    void extractAudioFailureLeavesNoFile_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("entry not in pack") << "missing";
        QTest::newRow("deflate64 entry") << "method";
        QTest::newRow("checksum mismatch") << "crc";
        QTest::newRow("holds more than it states") << "long";
        QTest::newRow("holds less than it states") << "short";
        QTest::newRow("deflated, holds more than it states") << "long deflated";
        QTest::newRow("deflated, holds less than it states") << "short deflated";
    }

    void extractAudioFailureLeavesNoFile()
    {
        QFETCH(QString, damage);
        const QString path = TestSupport::freshFolder() + QStringLiteral("/pack.zip");
        QByteArray data = bytes(200000);
        QVERIFY(TestSupport::writeZip(path, {{"song.cdg", bytes(10)}, {"song.mp3", data, damage.contains("deflated") ? 8 : 0}}));
        if (damage.startsWith("long"))
            QVERIFY(TestSupport::patchZipUncompressedSize(path, "song.mp3", quint32(data.size() / 2)));
        if (damage.startsWith("short"))
            QVERIFY(TestSupport::patchZipUncompressedSize(path, "song.mp3", quint32(data.size() * 2)));
        if (damage == "method")
            QVERIFY(TestSupport::patchZipMethod(path, "song.mp3", deflate64));
        if (damage == "crc") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QByteArray zip = f.readAll();
            const qsizetype at = zip.indexOf(data.left(64));
            QVERIFY(at > 0);
            zip[at + 100000] = char(zip[at + 100000] ^ 0x5a);
            QVERIFY(f.seek(0) && f.write(zip) == zip.size());
        }
        QString temp, error;
        QVERIFY(!KaraokeZipPack::extractAudio(path, damage == "missing" ? "other.mp3" : "song.mp3", &temp, &error));
        QCOMPARE(error, audioFailText);
        QVERIFY(temp.isEmpty());
        QCOMPARE(leftovers(), QStringList());
    }

    // A large audio entry is copied while the event loop keeps running: an event posted before
    // the call is handled before the call returns. The entry is sized to the temporary folder's
    // free space; how long the loop is held is bench_zipaudio's to measure.
    void largeAudioEntryKeepsTheLoopRunning()
    {
        constexpr qint64 megabyte = 1024 * 1024;
        const qint64 freeBytes = QStorageInfo(QDir::tempPath()).bytesAvailable();
        const qint64 size = std::min(256 * megabyte, freeBytes / 4);
        if (size < 16 * megabyte)
            QSKIP(qPrintable(QStringLiteral("Only %1 MB free in %2, too little for a large entry")
                                 .arg(freeBytes / megabyte)
                                 .arg(QDir::tempPath())));
        const QString path = TestSupport::freshFolder() + QStringLiteral("/pack.zip");
        ZipEntry audio{"song.mp3", {}};
        audio.zeroBytes = size;
        QVERIFY(TestSupport::writeZip(path, {{"song.cdg", bytes(10)}, audio}));
        bool served = false;
        bool returned = false;
        QMetaObject::invokeMethod(this, [&] { served = !returned; }, Qt::QueuedConnection);
        QString temp, error;
        QVERIFY2(KaraokeZipPack::extractAudio(path, "song.mp3", &temp, &error), qPrintable(error));
        returned = true;
        QVERIFY(served);
        QCOMPARE(QFileInfo(temp).size(), size);
        QVERIFY(QFile::remove(temp));
    }

    // Entries over the stated limit or the temporary folder's free space are refused before
    // anything is written.
    void oversizedAudioIsRefused_data()
    {
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<qint64>("freeBytes");
        QTest::addColumn<QString>("refusal");
        constexpr qint64 size = 3 * 1024 * 1024;
        // The sizes in the text are whole megabytes rounded down: one byte less than 3 MB free
        // reads as 2 MB, so the message does not claim that 3 MB are needed and 3 MB are free.
        const QString noRoom = QStringLiteral("There isn't room to take the audio file out of this zip: it needs 3 MB and "
                                              "the temporary folder %1 has 2 MB free.")
                                   .arg(QDir::toNativeSeparators(QDir::tempPath()));
        // Both bounds are inclusive: an entry of exactly the limit or exactly the free space is
        // taken. In these rows -1 for the free space and 0 for the limit leave that check out of
        // play, as the accepted rows show.
        QTest::newRow("one byte over the stated limit") << size - 1 << qint64(-1) << audioTooLargeText;
        QTest::newRow("at the stated limit") << size << qint64(-1) << QString();
        QTest::newRow("one byte over the free space") << qint64(0) << size - 1 << noRoom;
        QTest::newRow("just within the free space") << qint64(0) << size << QString();
    }
    void oversizedAudioIsRefused()
    {
        QFETCH(qint64, maxBytes);
        QFETCH(qint64, freeBytes);
        QFETCH(QString, refusal);
        const QString path = TestSupport::freshFolder() + QStringLiteral("/pack.zip");
        ZipEntry audio{"song.mp3", {}};
        audio.zeroBytes = 3 * 1024 * 1024;
        QVERIFY(TestSupport::writeZip(path, {{"song.cdg", bytes(10)}, audio}));
        KaraokeZipPack::setAudioLimitsForTesting(quint64(maxBytes), freeBytes);
        QString temp, error;
        const bool taken = KaraokeZipPack::extractAudio(path, "song.mp3", &temp, &error);
        QCOMPARE(error, refusal);
        // The call must succeed exactly when no refusal is expected, so an error text along with a
        // success would fail too.
        QCOMPARE(taken, refusal.isEmpty());
        if (taken) {
            QCOMPARE(QFileInfo(temp).size(), audio.zeroBytes);
            QVERIFY(QFile::remove(temp));
        } else {
            QVERIFY(temp.isEmpty());
        }
        QCOMPARE(leftovers(), QStringList());
    }

    void extractCdgReadsEntry()
    {
        const QString path = TestSupport::freshFolder() + QStringLiteral("/pack.zip");
        const QByteArray cdg = bytes(24 * 3000, 'c');
        QVERIFY(TestSupport::writeZip(path, {{"Disc/Song.CDG", cdg}, {"Disc/Song.mp3", bytes(10)}}));
        QByteArray out;
        QString error;
        QVERIFY(KaraokeZipPack::extractCdg(path, "Disc/Song.CDG", &out, &error));
        QCOMPARE(out, cdg);
        // Looked up as stored: case matters.
        QVERIFY(!KaraokeZipPack::extractCdg(path, "Disc/song.cdg", &out, &error));
        QCOMPARE(error, cdgMissingText);
        QCOMPARE(leftovers(), QStringList());
    }

    // Names without the UTF-8 flag come back decoded, and that decoded name finds the entry again.
    void legacyEncodedNamesAreFoundAgain()
    {
        const QString path = TestSupport::freshFolder() + QStringLiteral("/pack.zip");
        const QByteArray cdg = bytes(2400, 'q');
        // The names are given as raw bytes. In code page 437, the traditional zip encoding, 0x81
        // is the letter u with two dots, U+00FC, which is what inspect has to return. Looking an
        // entry up must decode in the same way, as the returned name no longer equals the stored
        // bytes.
        QVERIFY(TestSupport::writeZip(path, {{{}, cdg, 8, QByteArray("S\x81ng.cdg")}, {{}, bytes(99), 8, QByteArray("S\x81ng.mp3")}}));
        QString cdgEntry, audioEntry, error, temp;
        QVERIFY(KaraokeZipPack::inspect(path, &cdgEntry, &audioEntry, &error));
        QCOMPARE(cdgEntry, QString::fromUtf8("S\u00fcng.cdg"));
        QCOMPARE(audioEntry, QString::fromUtf8("S\u00fcng.mp3"));
        QByteArray out;
        QVERIFY(KaraokeZipPack::extractCdg(path, cdgEntry, &out, &error));
        QCOMPARE(out, cdg);
        QVERIFY(KaraokeZipPack::extractAudio(path, audioEntry, &temp, &error));
        QVERIFY(QFile::remove(temp));
    }

    void extractCdgSizeCap()
    {
        const QString folder = TestSupport::freshFolder();
        const QString exact = folder + "/exact.zip";
        // 0x4000000 is 67108864 bytes, or 64 MiB, and an entry of exactly that size is still
        // accepted. The audio has 10 bytes, so the size check also shows that inspect reports the
        // .cdg's size.
        QVERIFY(TestSupport::writeZip(exact, {{"big.cdg", QByteArray(0x4000000, '\0')}, {"big.mp3", bytes(10)}}));
        QString cdg, audio, error;
        quint64 size = 0;
        QVERIFY(KaraokeZipPack::inspect(exact, &cdg, &audio, &error, &size));
        QCOMPARE(size, quint64(67108864));
        QByteArray out;
        QVERIFY(KaraokeZipPack::extractCdg(exact, "big.cdg", &out, &error));
        QCOMPARE(out.size(), qsizetype(67108864));
        // Emptied so that the check after the refused pack shows that nothing was read into it.
        out.clear();

        // The header claims one byte more than the cap while the data holds only 100 bytes: reading
        // the data would fail with a different text, so this text shows the size was refused first.
        const QString larger = folder + "/larger.zip";
        QVERIFY(TestSupport::writeZip(larger, {{"big.cdg", bytes(100)}, {"big.mp3", bytes(10)}}));
        QVERIFY(TestSupport::patchZipUncompressedSize(larger, "big.cdg", 67108865));
        QVERIFY(!KaraokeZipPack::extractCdg(larger, "big.cdg", &out, &error));
        QCOMPARE(error, cdgTooLargeText);
        QVERIFY(out.isEmpty());
        QCOMPARE(leftovers(), QStringList());
    }

    void extractCdgFailures_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("error");
        QTest::newRow("deflate64 entry") << "method" << cdgFailText;
        // The header says 4000 bytes while the data unpacks to 5000. That has to fail rather than
        // return the first 4000.
        QTest::newRow("size header too small") << "short" << cdgFailText;
        QTest::newRow("directory entry name") << "dir" << cdgMissingText;
    }

    void extractCdgFailures()
    {
        QFETCH(QString, damage);
        QFETCH(QString, error);
        const QString path = TestSupport::freshFolder() + QStringLiteral("/pack.zip");
        QVERIFY(TestSupport::writeZip(path, {{"d/", {}}, {"song.cdg", bytes(5000)}, {"song.mp3", bytes(10)}}));
        if (damage == "method")
            QVERIFY(TestSupport::patchZipMethod(path, "song.cdg", deflate64));
        if (damage == "short")
            QVERIFY(TestSupport::patchZipUncompressedSize(path, "song.cdg", 4000));
        QByteArray out;
        QString errorOut;
        // The folder is stored as "d/", so "d" matches no entry and counts as missing, not as
        // damaged.
        QVERIFY(!KaraokeZipPack::extractCdg(path, damage == "dir" ? "d" : "song.cdg", &out, &errorOut));
        QCOMPARE(errorOut, error);
        QVERIFY(out.isEmpty());
        QCOMPARE(leftovers(), QStringList());
    }

    void cdgDuration_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("ms");
        // 300 packets of 24 bytes make 7200 bytes a second, so the length is bytes * 1000 / 7200,
        // rounded to the nearest millisecond.
        QTest::newRow("one second") << qint64(7200) << qint64(1000);
        QTest::newRow("zero") << qint64(0) << qint64(0);
        QTest::newRow("negative") << qint64(-5) << qint64(0);
        // 4 bytes are 0.56 ms and become 1, while 3 bytes are 0.42 ms and become 0.
        QTest::newRow("4 bytes rounds up") << qint64(4) << qint64(1);
        QTest::newRow("3 bytes rounds down") << qint64(3) << qint64(0);
        // 67108864 / 7.2 is 9320675.56. The product with 1000 does not fit in 32 bits, so this row
        // also needs 64-bit arithmetic.
        QTest::newRow("64 MiB") << qint64(67108864) << qint64(9320676);
    }

    void cdgDuration()
    {
        QFETCH(qint64, bytes);
        QFETCH(qint64, ms);
        QCOMPARE(KaraokeZipPack::cdgDurationMs(bytes), ms);
    }

    void sweepRemovesLeftoverFilesOnly()
    {
        const QDir temp(QDir::tempPath());
        // Two names carry the prefix, one of them without a suffix, and the third does not. The
        // sweep must go by the prefix alone, and the log must count 2.
        for (const char *name : {"tunemill-zipplay-1234.mp3", "tunemill-zipplay-5678", "other.mp3"}) {
            QFile f(temp.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QVERIFY(temp.mkdir("tunemill-zipplay-folder"));

        LogCapture log;
        KaraokeZipPack::sweepLeftoverTempFiles();
        QVERIFY(log.contains(spdlog::level::info, "[KaraokeZipPack] Swept 2 leftover temp playback file(s) from a previous run"));
        QCOMPARE(leftovers(), QStringList{"tunemill-zipplay-folder"});
        QVERIFY(temp.exists("other.mp3"));

        // The second sweep finds only the folder, which it leaves alone, and with nothing removed
        // it must not log.
        log.clear();
        KaraokeZipPack::sweepLeftoverTempFiles();
        QVERIFY(log.texts().isEmpty());
        // Removed here because init cannot delete folders and would fail before the next test.
        QVERIFY(temp.rmdir("tunemill-zipplay-folder"));
    }
};

TUNEMILL_TEST_GUILESS_MAIN(TestKaraokeZipPack)
#include "tst_karaokezippack.moc"
