#include <QtTest>

#include <atomic>
#include <unistd.h>

#include <QElapsedTimer>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>

#include "core/SettingsKeys.h"
#include "db/LibraryFixture.h"
#include "library/FolderReachabilityGuard.h"
#include "library/MissingFileCheck.h"
#include "platform/VolumeMounts.h"
#include "support/NotAsRoot.h"
#include "support/StallMeter.h"
#include "support/TestMain.h"

using Kind = FolderReachabilityGuard::FolderKind;

namespace {

// A probe that blocks (as a dead network share does) until released, for at most 20 s.
struct HungProbe {
    // Shared pointers, because the probe function holds copies of them: a probe still blocked
    // after a failed test has returned goes on using a live semaphore and counter.
    std::shared_ptr<QSemaphore> release = std::make_shared<QSemaphore>();
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    QString hungPath;

    FolderProbe::ProbeFunction function() const
    {
        // hungPath is copied here, so set it before calling function(). Other paths get a real
        // answer from the disk.
        return [release = release, calls = calls, hungPath = hungPath](const QString &path) {
            if (path != hungPath)
                return QDir(path).exists();
            // Counted before blocking, so a test can see how many probes have started while none
            // has answered.
            ++*calls;
            // The result is ignored: released or timed out, the late answer is "reachable".
            release->tryAcquire(1, 20000);
            return true;
        };
    }
};

// Turns each signal into "kind:path", for example "1:/base/songs". The tests below expect 0 for
// the download folder, 1 for a song folder and 2 for a background music folder.
QStringList reported(const QSignalSpy &spy)
{
    QStringList out;
    for (const QList<QVariant> &args : spy)
        out.append(QString::number(int(args.at(1).value<Kind>())) + ':' + args.at(0).toString());
    return out;
}

// Waits by turning the event loop, not by sleeping, so that answers and timeouts can be handled on
// this thread meanwhile.
void checkAndSettle(FolderReachabilityGuard &guard)
{
    guard.checkAll();
    QTRY_COMPARE_WITH_TIMEOUT(guard.checksInFlight(), 0, 10000);
}

} // namespace

class TestFolderReachability : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init before each test function.
    void init() { QSettings().remove(SettingsKeys::downloadFolder); }

    // Real folders that exist, vanish, are renamed away and back: each fall is reported once.
    void reportsEachFallOnce()
    {
        LibraryFixture lib;
        QVERIFY(lib.open());
        const QString base = TestSupport::freshFolder("reach");
        const QString songs = base + "/songs";
        const QString music = base + "/music";
        const QString downloads = base + "/downloads";
        const QString unlisted = base + "/unlisted";
        QVERIFY(QDir().mkpath(songs) && QDir().mkpath(music) && QDir().mkpath(downloads) && QDir().mkpath(unlisted));
        // Takes all permissions from the folder itself. Its parent stays open, so its existence
        // can still be seen.
        QFile::setPermissions(unlisted, QFileDevice::Permissions());
        QSettings().setValue(SettingsKeys::downloadFolder, downloads);
        ImportPattern pattern;
        pattern.name = "p";
        const int patternId = *lib.db.saveImportPattern(pattern);
        QVERIFY(lib.db.addSongFolder(songs, patternId));
        QVERIFY(lib.db.addSongFolder(unlisted, patternId));
        // Never created, so it is the single fall of the first check.
        QVERIFY(lib.db.addSongFolder(base + "/never-there", patternId));
        QVERIFY(lib.db.addBackgroundMusicFolder(music));

        FolderReachabilityGuard guard(&lib.db);
        QSignalSpy spy(&guard, &FolderReachabilityGuard::unreachableFolderDetected);
        checkAndSettle(guard);
        // A folder that cannot be listed still exists.
        QCOMPARE(reported(spy), QStringList{"1:" + base + "/never-there"});

        QVERIFY(QDir(music).removeRecursively());
        QVERIFY(QDir().rename(songs, songs + "-away"));
        QVERIFY(QDir().rmdir(downloads));
        checkAndSettle(guard);
        // Drops the "never-there" signal of the first check. The rest is sorted by its leading
        // kind digit, as the test does not rely on the order in which the answers arrive.
        QStringList got = reported(spy).mid(1);
        got.sort();
        QCOMPARE(got, (QStringList{"0:" + downloads, "1:" + songs, "2:" + music}));

        checkAndSettle(guard);
        // 1 signal from the first check plus 3 from the second; folders that are still missing add
        // nothing.
        QCOMPARE(spy.count(), 4);

        QVERIFY(QDir().rename(songs + "-away", songs));
        checkAndSettle(guard);
        // A return is silent, but it makes the folder reportable again: the next rename gives a
        // fifth signal, at index 4.
        QCOMPARE(spy.count(), 4);
        QVERIFY(QDir().rename(songs, songs + "-away"));
        checkAndSettle(guard);
        QCOMPARE(reported(spy).mid(4), QStringList{"1:" + songs});
    }

    // A folder inside a folder that may not be entered cannot be asked about. Asked by a user that
    // is not root, whom the folder's mode stops.
    void folderBehindAClosedParent()
    {
        const QString base = TestSupport::freshFolder("closed");
        QVERIFY(TestSupport::openToEveryone(base));
        const QByteArray where = QFile::encodeName(base);
        if (TestSupport::notAsRoot([&] { return ::access(where.constData(), X_OK) == 0 ? 0 : 1; }) != 0)
            QSKIP("Other users can't reach the test's temporary folder (a folder above it is closed to them)");
        const QString parent = base + "/parent";
        const QString inside = parent + "/inside";
        QVERIFY(QDir().mkpath(inside));
        QVERIFY(QFile::setPermissions(parent, QFileDevice::Permissions()));
        QSettings().setValue(SettingsKeys::downloadFolder, inside);

        enum { Reported, Reachable, Unsettled, ReportedOther };
        const int result = TestSupport::notAsRoot([&] {
            if (::access(QFile::encodeName(inside).constData(), F_OK) == 0)
                return int(Reachable);
            FolderReachabilityGuard guard(nullptr);
            QSignalSpy spy(&guard, &FolderReachabilityGuard::unreachableFolderDetected);
            guard.checkAll();
            if (!QTest::qWaitFor([&] { return guard.checksInFlight() == 0; }, 10000))
                return int(Unsettled);
            return reported(spy) == QStringList{"0:" + inside} ? int(Reported) : int(ReportedOther);
        });
        QVERIFY(QFile::setPermissions(parent, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        if (result == Reachable)
            QSKIP("Permissions do not stop a user that is not root from reaching the folder");
        QCOMPARE(result, int(Reported));
    }

    // Without a database only the download folder is probed (here the default one, not made yet).
    void withoutADatabase()
    {
        FolderReachabilityGuard guard(nullptr);
        QSignalSpy spy(&guard, &FolderReachabilityGuard::unreachableFolderDetected);
        checkAndSettle(guard);
        QCOMPARE(reported(spy),
                 QStringList{"0:" + QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                             "/library/downloads"});
    }

    // A probe that never answers is unreachable at the limit; the GUI keeps turning meanwhile, a
    // second check shares the blocked probe, and other folders are still answered at once.
    void hungFolderNeverBlocksTheGui()
    {
        LibraryFixture lib;
        QVERIFY(lib.open());
        const QString base = TestSupport::freshFolder("hung");
        HungProbe hung;
        // Never created on disk, which does not matter: the probe blocks on this path without
        // looking at it.
        hung.hungPath = base + "/nas";
        QSettings().setValue(SettingsKeys::downloadFolder, hung.hungPath);
        ImportPattern pattern;
        pattern.name = "p";
        QVERIFY(lib.db.addSongFolder(base + "/gone", *lib.db.saveImportPattern(pattern)));

        FolderReachabilityGuard guard(&lib.db);
        guard.folderProbe().setProbeFunction(hung.function());
        // Far below the 20 s the probe blocks for, so the limit settles the check and not the
        // probe's answer.
        guard.setProbeTimeoutMs(1500);
        QSignalSpy spy(&guard, &FolderReachabilityGuard::unreachableFolderDetected);
        TestSupport::StallMeter meter;
        QElapsedTimer clock;
        clock.start();
        guard.checkAll();
        // The bound lies under the 1500 ms limit, so a checkAll that waited for the hung folder
        // would fail here.
        QVERIFY2(clock.elapsed() < 1000, "checkAll must return without waiting for the probes");
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
        QCOMPARE(reported(spy), QStringList{"1:" + base + "/gone"});
        // Reaches 0 while the probe is still blocked: a check ends at its limit, whereas
        // folderProbe().inFlight() counts the probe until it answers.
        QTRY_COMPARE_WITH_TIMEOUT(guard.checksInFlight(), 0, 5000);
        // 100 ms of slack below the limit, as Qt's coarse timers may fire up to 5% early, which is
        // 75 ms of 1500.
        QVERIFY(clock.elapsed() >= 1400);
        QCOMPARE(reported(spy).at(1), "0:" + hung.hungPath);

        // With the first check that makes four rounds, at most about 6 s at this limit, so the
        // probe is still blocked afterwards. One probe call serves all four, and no fall is
        // reported twice.
        for (int i = 0; i < 3; ++i)
            checkAndSettle(guard);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(hung.calls->load(), 1);
        QCOMPARE(guard.folderProbe().inFlight(), 1);
        QVERIFY2(meter.longest < 500, qPrintable(QString("GUI stalled %1 ms").arg(meter.longest)));

        // The late answer decides nothing; the next check finds the folder again, and a new fall is
        // reported anew.
        hung.release->release();
        // Waits until the late answer is in; otherwise the unchanged count below would prove
        // nothing.
        QTRY_COMPARE_WITH_TIMEOUT(guard.folderProbe().inFlight(), 0, 5000);
        QCOMPARE(spy.count(), 2);
        // Answering true for both folders clears their reported state, then false makes both fall
        // again: 2 + 2 = 4 signals.
        guard.folderProbe().setProbeFunction([](const QString &) { return true; });
        checkAndSettle(guard);
        guard.folderProbe().setProbeFunction([](const QString &) { return false; });
        checkAndSettle(guard);
        QCOMPARE(spy.count(), 4);
    }

    void timerChecksOnlyWhileEnabled()
    {
        FolderReachabilityGuard guard(nullptr);
        // The timer is reached as a child object of the guard, so this finds the first QTimer in
        // its object tree.
        auto *timer = guard.findChild<QTimer *>();
        QVERIFY(timer);
        QVERIFY(!timer->isActive());
        QCOMPARE(timer->interval(), 60000);
        guard.setEnabled(true);
        QVERIFY(timer->isActive());
        QVERIFY(!timer->isSingleShot());
        // Enabling starts the timer without a check of its own; the first one is left to the
        // timer.
        QCOMPARE(guard.checksInFlight(), 0);
        QCOMPARE(guard.folderProbe().inFlight(), 0);
        guard.setEnabled(false);
        QVERIFY(!timer->isActive());
    }

    // The blocking form of the question: the caller gets a yes or no within its limit, while the
    // event loop keeps turning.
    void isFolderReachable()
    {
        HungProbe hung;
        hung.hungPath = "/srv/dead-share";
        MissingFileCheck::folderProbe().setProbeFunction(hung.function());
        // An empty path is refused before a probe is started, as the count of 0 shows.
        QVERIFY(!MissingFileCheck::isFolderReachable(QString(), 1000));
        QCOMPARE(MissingFileCheck::folderProbe().inFlight(), 0);
        QVERIFY(MissingFileCheck::isFolderReachable(TestSupport::freshFolder(), 5000));
        QVERIFY(!MissingFileCheck::isFolderReachable(TestSupport::freshFolder() + "/no", 5000));

        TestSupport::StallMeter meter;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!MissingFileCheck::isFolderReachable(hung.hungPath, 300));
        QVERIFY(clock.elapsed() >= 250);
        // Far less than the 20 s block, so the call gave up at its limit instead of waiting for
        // the answer.
        QVERIFY(clock.elapsed() < 3000);
        // Joins the probe that is already blocked, so the call count stays at 1.
        QVERIFY(!MissingFileCheck::isFolderReachable(hung.hungPath, 100));
        QCOMPARE(hung.calls->load(), 1);
        QVERIFY2(meter.longest < 500, qPrintable(QString("GUI stalled %1 ms").arg(meter.longest)));
        hung.release->release();
        QTRY_COMPARE_WITH_TIMEOUT(MissingFileCheck::folderProbe().inFlight(), 0, 5000);
        // Done once nothing is in flight, so that the hung function does not stay in the static
        // probe for later tests.
        MissingFileCheck::folderProbe().setProbeFunction({});
    }

    void volumeRoot_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("root");
        // Backslashes are turned into slashes and the root keeps its slash, while a bare "D:"
        // gains none.
        QTest::newRow("drive") << "D:\\Songs\\a.mp3" << "D:/";
        QTest::newRow("bare drive") << "D:" << "D:";
        QTest::newRow("server only") << "//server" << "//server";
        QTest::newRow("share") << "//server/share/x" << "//server/share";
        // Server and share are the first two parts of the path; the ".." further down does not
        // change them.
        QTest::newRow("share with dots") << "//nas/karaoke/pop/../song.mp4" << "//nas/karaoke";
        QTest::newRow("relative") << "songs/a.cdg" << "songs/a.cdg";
        // Answered from the mounts of the running system, so this row needs /proc to be mounted.
        QTest::newRow("mount point") << "/proc/self/status" << "/proc";
        QTest::newRow("root") << "/" << "/";
    }

    void volumeRoot()
    {
        QFETCH(QString, path);
        QFETCH(QString, root);
        QCOMPARE(MissingFileCheck::volumeRoot(path), root);
    }

    void mountPointsFromTheKernelTable()
    {
        // The mount point is the fifth field, and \040 is an octal escape for a space. "/mnt/nas"
        // and "/mnt/nas share" are both listed to tempt a plain prefix comparison.
        const QByteArray table = "28 1 254:0 / / rw - ext4 /dev/vda rw\n"
                                 "40 28 0:40 / /mnt rw - tmpfs tmpfs rw\n"
                                 "41 40 0:41 / /mnt/nas\\040share rw - cifs //nas/share rw\n"
                                 "42 40 0:42 / /mnt/nas rw - nfs nas:/x rw\n";
        const QStringList points = VolumeMounts::parseMountInfo(table);
        QCOMPARE(points, (QStringList{"/", "/mnt", "/mnt/nas share", "/mnt/nas"}));
        // The longest mount point that ends at a path separator wins: "/" and "/mnt" match too,
        // but "/mnt/nas" does not, as a space follows it in the path.
        QCOMPARE(VolumeMounts::mountPointOf("/mnt/nas share/pop/a.mp3", points), QStringLiteral("/mnt/nas share"));
        // "/mnt/nas" is a prefix of the text but not a parent folder, so the answer falls back to
        // "/mnt".
        QCOMPARE(VolumeMounts::mountPointOf("/mnt/nasty/a.mp3", points), QStringLiteral("/mnt"));
        QCOMPARE(VolumeMounts::mountPointOf("/mnt/nas", points), QStringLiteral("/mnt/nas"));
        QCOMPARE(VolumeMounts::mountPointOf("/home/kj", points), QStringLiteral("/"));
        // With no mount points known, the root is the answer.
        QCOMPARE(VolumeMounts::mountPointOf("/home/kj", {}), QStringLiteral("/"));
    }
};

TUNEMILL_TEST_MAIN(TestFolderReachability)
#include "tst_folderreachability.moc"
