#include <QtTest>

#include <QSettings>
#include <QSignalSpy>

#include "core/SettingsKeys.h"
#include "singer/BackgroundImageRotator.h"
#include "BackgroundFixtures.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

using BackgroundFixtures::store;
using BackgroundFixtures::writePicture;
using TestSupport::LogCapture;

namespace {

// The widths of the pictures emitted so far, which name them.
QList<int> shownWidths(const QSignalSpy &spy)
{
    QList<int> widths;
    // The signal carries its pixmap as the first argument. A null pixmap has width 0, so a 0 in
    // the result means that an empty picture was emitted, while an empty list means that nothing
    // was emitted.
    for (const QList<QVariant> &args : spy)
        widths.append(args.first().value<QPixmap>().width());
    return widths;
}

} // namespace

class TestBackgroundImageRotator : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row, so a key that store() leaves
    // out is really absent and not left over from the previous row.
    void init() { QSettings().clear(); }

    void intervalIsHeld_data()
    {
        // Stored seconds are held between 5 and 3600: 2 becomes 5000 ms and 10000 becomes 3600000
        // ms, while 45 passes through as 45000 ms. A stored 0 is raised to the lower limit, not
        // treated as missing; only an absent key gives the default of 60 s. The invalid QVariant
        // in the last row makes store() skip the key.
        QTest::addColumn<QVariant>("seconds");
        QTest::addColumn<int>("intervalMs");
        QTest::newRow("2 s") << QVariant(2) << 5000;
        QTest::newRow("10000 s") << QVariant(10000) << 3600000;
        QTest::newRow("0 s") << QVariant(0) << 5000;
        QTest::newRow("45 s") << QVariant(45) << 45000;
        QTest::newRow("not stored") << QVariant() << 60000;
    }

    void intervalIsHeld()
    {
        QFETCH(QVariant, seconds);
        QFETCH(int, intervalMs);
        const QString folder = TestSupport::freshFolder();
        // Two pictures are needed here, because a folder of one doesn't rotate.
        writePicture(folder, "a.png", 10);
        writePicture(folder, "b.png", 20);
        store(folder, seconds);
        LogCapture log;
        BackgroundImageRotator rotator;
        rotator.reload();
        QVERIFY(rotator.isRotating());
        QCOMPARE(rotator.intervalMs(), intervalMs);
        // The logged seconds are the held ones, so the row that stores 2 expects "every 5s".
        QVERIFY(log.contains(spdlog::level::info, QStringLiteral("[BackgroundImageRotator] Rotating 2 images every %1s from %2")
                                                      .arg(intervalMs / 1000)
                                                      .arg(folder)));
    }

    // Name order, every type of picture, other files ignored; the pass ends with a rescan that
    // picks up new files.
    void showsPicturesInNameOrder()
    {
        const QString folder = TestSupport::freshFolder();
        writePicture(folder, "b.png", 20);
        writePicture(folder, "a.jpg", 10);
        writePicture(folder, "c.txt", 30);
        store(folder);
        BackgroundImageRotator rotator;
        QSignalSpy shown(&rotator, &BackgroundImageRotator::imageChanged);
        rotator.reload();
        QCOMPARE(shownWidths(shown), (QList<int> {10}));
        rotator.showNext();
        // Added while b.png, the last of the pass, is on show. The next call ends the pass and
        // rescans to a.jpg, a2.bmp, b.png, so it shows width 10 again and the call after it shows
        // 40. Without the rescan the fourth width would be 20.
        writePicture(folder, "a2.bmp", 40);
        rotator.showNext();
        rotator.showNext();
        QCOMPARE(shownWidths(shown), (QList<int> {10, 20, 10, 40}));
        QCOMPARE(rotator.currentPixmap().width(), 40);
    }

    void shuffleShowsEveryPictureOncePerPass()
    {
        const QString folder = TestSupport::freshFolder();
        QList<int> all;
        for (int i = 1; i <= 8; ++i) {
            // Zero-padded names such as 03.png, with width 30 for i = 3, so each width identifies
            // one picture.
            writePicture(folder, QStringLiteral("%1.png").arg(i, 2, 10, QLatin1Char('0')), i * 10);
            all.append(i * 10);
        }
        store(folder, 60, true);
        BackgroundImageRotator rotator;
        QSignalSpy shown(&rotator, &BackgroundImageRotator::imageChanged);
        rotator.reload();
        const int passes = 6;
        // Starts at 1 because reload() has already shown the first picture: 47 calls plus that one
        // make the 48 widths of six passes.
        for (int i = 1; i < passes * 8; ++i)
            rotator.showNext();
        const QList<int> widths = shownWidths(shown);
        QCOMPARE(widths.size(), passes * 8);
        QSet<QList<int>> orders;
        for (int pass = 0; pass < passes; ++pass) {
            QList<int> order = widths.mid(pass * 8, 8);
            // The order is stored before it is sorted. Sorted first, the passes would all look
            // alike and the set would hold a single entry.
            orders.insert(order);
            std::sort(order.begin(), order.end());
            QCOMPARE(order, all);
        }
        // Six passes of 8! orders all alike would mean no reshuffle at the end of a pass.
        QVERIFY(orders.size() > 1);
    }

    void skipsUnreadablePictures()
    {
        const QString folder = TestSupport::freshFolder();
        const QString broken = writePicture(folder, "a.png", 0);
        writePicture(folder, "b.png", 20);
        store(folder);
        LogCapture log;
        BackgroundImageRotator rotator;
        QSignalSpy shown(&rotator, &BackgroundImageRotator::imageChanged);
        rotator.reload();
        QCOMPARE(shownWidths(shown), (QList<int> {20}));
        QVERIFY(log.contains(spdlog::level::warn,
                             QStringLiteral("[BackgroundImageRotator] Skipping unreadable image %1").arg(broken)));

        // The picture on show was the last of its pass, so showNext() rescans and finds a.png and
        // c.png, both unreadable. It must give up after trying each once, hence "tried 2", and
        // emit nothing, which leaves the signal count at 1.
        QFile::remove(folder + "/b.png");
        writePicture(folder, "c.png", 0);
        rotator.showNext();
        QCOMPARE(shown.size(), 1);
        QVERIFY(log.contains(
            spdlog::level::warn,
            QStringLiteral("[BackgroundImageRotator] No image could be loaded from %1 (tried 2 of them)").arg(folder)));
    }

    void singlePicturesAndEmptyFolders_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QList<int>>("shown");
        QTest::addColumn<QString>("logLine");
        // An empty picture (width 0): the background goes black, also where nothing can be shown.
        QTest::newRow("nothing chosen") << QString() << QList<int>{0} << QString();
        QTest::newRow("one picture") << QStringLiteral("file") << QList<int>{30} << QString();
        QTest::newRow("unreadable picture") << QStringLiteral("broken") << QList<int>{0}
                                            << QStringLiteral("[BackgroundImageRotator] Couldn't load background image ");
        QTest::newRow("missing picture") << QStringLiteral("missing") << QList<int>{0}
                                         << QStringLiteral("[BackgroundImageRotator] Couldn't load background image ");
        QTest::newRow("folder of one") << QStringLiteral("folder1") << QList<int>{30} << QString();
        QTest::newRow("empty folder") << QStringLiteral("folder0") << QList<int>{0}
                                      << QStringLiteral("[BackgroundImageRotator] No usable images found in ");
        QTest::newRow("folder of one unreadable") << QStringLiteral("folder1broken") << QList<int>{0}
                                                  << QStringLiteral("[BackgroundImageRotator] No image could be loaded from ");
    }

    // Shown once at most, never rotated.
    void singlePicturesAndEmptyFolders()
    {
        QFETCH(QString, choice);
        QFETCH(QList<int>, shown);
        QFETCH(QString, logLine);
        const QString folder = TestSupport::freshFolder();
        QString path;
        if (choice == "file")
            path = writePicture(folder, "only.png", 30);
        else if (choice == "broken")
            path = writePicture(folder, "only.png", 0);
        else if (choice == "missing")
            path = folder + "/gone.png";
        else if (choice == "folder1")
            path = QFileInfo(writePicture(folder, "only.png", 30)).absolutePath();
        else if (choice == "folder0")
            path = folder;
        else if (choice == "folder1broken")
            path = QFileInfo(writePicture(folder, "only.png", 0)).absolutePath();
        store(path);
        LogCapture log;
        BackgroundImageRotator rotator;
        QSignalSpy pictures(&rotator, &BackgroundImageRotator::imageChanged);
        rotator.reload();
        QCOMPARE(shownWidths(pictures), shown);
        QVERIFY(!rotator.isRotating());
        rotator.setPaused(true);
        rotator.setPaused(false);
        QVERIFY(!rotator.isRotating());
        if (logLine.isEmpty())
            QVERIFY(log.texts().isEmpty());
        else
            QVERIFY(log.contains(spdlog::level::warn, logLine + path));
    }

    void pausingStopsAndRestartsTheTimer()
    {
        const QString folder = TestSupport::freshFolder();
        writePicture(folder, "a.png", 10);
        writePicture(folder, "b.png", 20);
        store(folder, 30);
        BackgroundImageRotator rotator;
        QSignalSpy shown(&rotator, &BackgroundImageRotator::imageChanged);
        rotator.setPaused(true);
        // Reloading while paused still shows the first picture, but the timer waits for
        // setPaused(false). Repeating either call must leave the state as it is.
        rotator.reload();
        QVERIFY(!rotator.isRotating());
        rotator.setPaused(true);
        QVERIFY(!rotator.isRotating());
        rotator.setPaused(false);
        QVERIFY(rotator.isRotating());
        QCOMPARE(rotator.intervalMs(), 30000);
        rotator.setPaused(false);
        QVERIFY(rotator.isRotating());
        rotator.setPaused(true);
        QVERIFY(!rotator.isRotating());
        // Pausing and resuming emit nothing, so the one picture from reload() is still the current
        // one.
        QCOMPARE(shownWidths(shown), (QList<int> {10}));
        QCOMPARE(rotator.currentPixmap().width(), 10);
    }

    void supportedPatterns()
    {
        // The comparison covers the order of the patterns as well as their presence.
        QCOMPARE(BackgroundImageRotator::supportedImageFilters(),
                 (QStringList {"*.png", "*.jpg", "*.jpeg", "*.bmp", "*.gif", "*.webp"}));
    }
};

// The class is declared in a .cpp file, so the moc output has to be included after it for its
// slots to be found and run.
TUNEMILL_TEST_MAIN(TestBackgroundImageRotator)
#include "tst_backgroundimagerotator.moc"
