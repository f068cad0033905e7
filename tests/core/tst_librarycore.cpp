/*
 * Checks the small pieces the library is built on: the text shown for a playback time, the values
 * of a fresh record, carrying a Song through Qt's meta type system, and where the data folder lies
 * and who may enter it. Qt Test runs the private slots one after another; a slot whose name ends
 * in _data fills a table, and the slot without that ending runs once for each of its rows.
 */
#include <QtTest>

#include "core/DataFolder.h"
#include "core/LibraryRecords.h"
#include "core/PlaybackTime.h"
#include "support/TestMain.h"

class TestLibraryCore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void formatPlaybackTime_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0:00";
        QTest::newRow("negative") << qint64(-5) << "0:00";
        QTest::newRow("under a second") << qint64(999) << "0:00";
        QTest::newRow("one second") << qint64(1000) << "0:01";
        QTest::newRow("61.5 seconds") << qint64(61500) << "1:01";
        // 3725 seconds are 62 whole minutes (3720 s) and 5 seconds, so the minutes run on past 59.
        QTest::newRow("an hour is not folded") << qint64((3600 + 120 + 5) * 1000) << "62:05";
        QTest::newRow("ten minutes") << qint64(600000) << "10:00";
    }
    void formatPlaybackTime()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        // The leading :: picks the free function; the bare name would find this slot, which takes
        // no arguments.
        QCOMPARE(::formatPlaybackTime(ms), text);
    }

    void recordDefaults()
    {
        const Song s;
        QCOMPARE(s.id, -1);
        QCOMPARE(s.source, SongSource::LocalImport);
        QCOMPARE(s.mediaType, MediaType::Video);
        QCOMPARE(s.category, SongCategory::Karaoke);
        QVERIFY(s.title.isNull() && s.filePath.isNull() && s.archivePath.isNull());
        QCOMPARE(s.durationMs, 0);
        QVERIFY(!s.isBad && !s.isBestVersion && !s.needsZipExtraction);

        const ImportPattern p;
        QCOMPARE(p.id, -1);
        QCOMPARE(p.delimiter, QStringLiteral("-"));
        QCOMPARE(p.fieldOrder, (QStringList{"artist", "title", "song_id"}));
    }

    void songTravelsAsMetaType()
    {
        registerLibraryMetaTypes();
        // fromName finds a custom type only once it has been registered, so the registration comes
        // first.
        const QMetaType type = QMetaType::fromName("Song");
        QVERIFY(type.isValid());
        QCOMPARE(type, QMetaType::fromType<Song>());
        Song s;
        s.title = QStringLiteral("Take On Me");
        const QVariant v = QVariant::fromValue(s);
        QCOMPARE(v.value<Song>().title, s.title);
        // create() hands back an untyped heap object that the caller owns; it has to go back to
        // destroy() of the same type.
        void *made = type.create();
        QCOMPARE(static_cast<Song *>(made)->id, -1);
        type.destroy(made);
    }

    void dataFolderIsPrivate()
    {
        const QString folder = DataFolder::path();
        QVERIFY(folder.startsWith(TestSupport::testHome()));
        QVERIFY(DataFolder::ensure(folder));
        QFileInfo info(folder);
        QVERIFY(info.isDir());
        const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
            | QFile::WriteOther | QFile::ExeOther;
        // Mode 0700 masked with the group and other bits leaves nothing; 0750 would leave two
        // group bits and fail.
        QCOMPARE(info.permissions() & others, QFile::Permissions());
        QVERIFY(info.permissions() & QFile::ReadOwner);
    }
};

TUNEMILL_TEST_GUILESS_MAIN(TestLibraryCore)
#include "tst_librarycore.moc"
