#include <sys/file.h>
#include <unistd.h>

#include <QtTest>

#include <QLockFile>
#include <QProcess>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>

#include "program/ProgramStartup.h"
#include "core/Logging.h"
#include "support/FileSizeLimit.h"
#include "support/TestMain.h"

namespace {

// Gives an empty string for a file that can't be opened, so a test can poll a log before the
// program has made it. A missing file and an empty one look the same here.
QString readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Replaces what the file held, and counts a short write as a failure. The parent folder must exist
// already. Empty bytes still make a file, which the empty library in databaseMove relies on.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// One run of the real program under its own home folder, on the offscreen platform.
class ProgramRun {
public:
    // Returns without waiting for the program to come up, so callers poll output() or log() before
    // they check anything.
    explicit ProgramRun(const QString &home, const QStringList &arguments = {})
        : home(home)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With the XDG variables gone, data, settings and cache fall back to places under HOME.
        // Left in, they could lead the program to the real files of whoever runs the tests.
        for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_DIRS", "DISPLAY",
                                 "WAYLAND_DISPLAY"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("TMPDIR"), home);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Ranks steer GStreamer's automatic choice: the fake audio sink comes first, so no sound
        // device is needed, and dfbvideosink is passed over.
        env.insert(QStringLiteral("GST_PLUGIN_FEATURE_RANK"), QStringLiteral("dfbvideosink:none,fakeaudiosink:max"));
        process.setProcessEnvironment(env);
        // Standard error joins standard output, so output() finds a line whichever of the two it
        // was written to.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(TUNEMILL_BINARY), arguments);
    }
    // A failed check returns early from its test, and this still ends the program. It is killed
    // rather than asked to close, so it gets no chance to tidy up its files.
    ~ProgramRun()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }

    QString dataFolder() const { return home + QStringLiteral("/.local/share/Tunemill/Tunemill"); }
    QString log() const { return readAll(dataFolder() + QStringLiteral("/logs/tunemill.log")); }
    // Reading drains the process's buffer, so the text is gathered in printed. Without that, a
    // line seen by one poll would be gone for the next check.
    QString output()
    {
        printed += QString::fromUtf8(process.readAll());
        return printed;
    }

    QString home;
    QProcess process;
    QString printed;
};

} // namespace

class TestProgramStartup : public QObject {
    Q_OBJECT

    // A home folder that has run the program once: a library file with the schema in it.
    void makeLibraryWithProgram(QString *db)
    {
        // The program is killed when run goes out of scope, so nothing holds the library open once
        // this returns. The folder stays, which keeps the path in db usable. A timeout here leaves
        // only this helper, so the caller has to check for failure itself.
        const QString home = TestSupport::freshFolder(QStringLiteral("maker"));
        ProgramRun run(home);
        *db = run.dataFolder() + QStringLiteral("/tunemill.db");
        // The window is up (waiting at the checklist) once the library opened.
        QTRY_VERIFY_WITH_TIMEOUT(run.output().contains(QStringLiteral("[Database] Opened")), 30000);
    }

private Q_SLOTS:
    void settingsCopy_data()
    {
        QTest::addColumn<QStringList>("formerKeys");
        QTest::addColumn<QStringList>("currentKeys");
        QTest::addColumn<int>("copied");
        QTest::newRow("first start after the rename")
            << QStringList{"theme/name", "requestServer/port", "ticker/customMessage"} << QStringList{} << 3;
        // The key in the new store is not one of the former keys, so this is no clash over a
        // single name: one key of any kind stops the whole copy, and the count is 0 rather than 2.
        QTest::newRow("new store already has a key") << QStringList{"requestServer/port", "ticker/customMessage"}
                                                     << QStringList{"theme/name"} << 0;
        QTest::newRow("nothing under the former name") << QStringList{} << QStringList{} << 0;
    }

    void settingsCopy()
    {
        QFETCH(QStringList, formerKeys);
        QFETCH(QStringList, currentKeys);
        QFETCH(int, copied);
        const QString folder = TestSupport::freshFolder(QStringLiteral("settings"));
        QSettings former(folder + QStringLiteral("/Zelk.conf"), QSettings::IniFormat);
        QSettings current(folder + QStringLiteral("/Tunemill.conf"), QSettings::IniFormat);
        for (const QString &key : formerKeys)
            former.setValue(key, QStringLiteral("former ") + key);
        for (const QString &key : currentKeys)
            current.setValue(key, QStringLiteral("kept"));

        QCOMPARE(ProgramStartup::copyFormerSettings(former, current), copied);
        if (copied > 0) {
            for (const QString &key : formerKeys)
                QCOMPARE(current.value(key).toString(), QStringLiteral("former ") + key);
        } else {
            // The number of keys is compared, so a former key that slipped in would show: in the
            // second row it must stay 1.
            QCOMPARE(current.allKeys().size(), currentKeys.size());
        }
        // The settings are copied, not moved, so the former store keeps its keys.
        QCOMPARE(former.allKeys().size(), formerKeys.size());

        // A later start copies nothing, even after the former store changed.
        if (copied > 0) {
            // The current store holds keys by now, which is the state of the second row, so this
            // new key must stay behind.
            former.setValue(QStringLiteral("rotation/autoRotate"), false);
            QCOMPARE(ProgramStartup::copyFormerSettings(former, current), 0);
            QVERIFY(!current.contains(QStringLiteral("rotation/autoRotate")));
        }
    }

    void databaseMove()
    {
        const QString former = TestSupport::freshFolder(QStringLiteral("former"));
        // The last part of this path doesn't exist yet, so the move has to make the folder itself.
        const QString target = TestSupport::freshFolder(QStringLiteral("new")) + QStringLiteral("/Tunemill");
        QVERIFY(writeFile(former + QStringLiteral("/zelk.db"), "library bytes"));
        // SQLite keeps recent changes in the -wal file until they are merged into the main one.
        // Copying the library without it could lose them, so both must arrive, under matching new
        // names.
        QVERIFY(writeFile(former + QStringLiteral("/zelk.db-wal"), "log bytes"));
        QString problem;
        QCOMPARE(ProgramStartup::moveFormerDatabase(former, target, &problem), ProgramStartup::DatabaseMove::Copied);
        QCOMPARE(readAll(target + QStringLiteral("/tunemill.db")), QStringLiteral("library bytes"));
        QCOMPARE(readAll(target + QStringLiteral("/tunemill.db-wal")), QStringLiteral("log bytes"));
        QCOMPARE(readAll(former + QStringLiteral("/zelk.db")), QStringLiteral("library bytes"));
        // The .part file stands for a copy under way and must be gone once the move reports
        // Copied.
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/tunemill.db.part")));

        // An existing library, even an empty file, is never replaced.
        const QString other = TestSupport::freshFolder(QStringLiteral("other"));
        QVERIFY(writeFile(other + QStringLiteral("/tunemill.db"), ""));
        QCOMPARE(ProgramStartup::moveFormerDatabase(former, other, &problem), ProgramStartup::DatabaseMove::NotNeeded);
        QCOMPARE(QFileInfo(other + QStringLiteral("/tunemill.db")).size(), 0);

        // The same folder: nothing made, nothing copied.
        const QString same = TestSupport::freshFolder(QStringLiteral("same")) + QStringLiteral("/missing");
        // Both arguments name one missing folder. The call must see there is nothing to do before
        // it makes the target.
        QCOMPARE(ProgramStartup::moveFormerDatabase(same, same, &problem), ProgramStartup::DatabaseMove::NotNeeded);
        QVERIFY(!QFileInfo::exists(same));
    }

    void failedDatabaseMoveLeavesNoLibraryBehind()
    {
        const QString former = TestSupport::freshFolder(QStringLiteral("former"));
        const QString target = TestSupport::freshFolder(QStringLiteral("blocked"));
        // A folder under the .part name can't be opened as a file, so the copy fails whatever
        // rights the test runs with.
        QVERIFY(writeFile(former + QStringLiteral("/zelk.db"), "library bytes"));
        // Something in the way of the copy.
        QVERIFY(QDir().mkpath(target + QStringLiteral("/tunemill.db.part")));
        QString problem;
        QCOMPARE(ProgramStartup::moveFormerDatabase(former, target, &problem), ProgramStartup::DatabaseMove::Failed);
        QVERIFY(!problem.isEmpty());
        // A partial library under the final name would count as an existing one at the next start,
        // as databaseMove shows, and the former songs would never be copied.
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/tunemill.db")));
        QCOMPARE(readAll(former + QStringLiteral("/zelk.db")), QStringLiteral("library bytes"));
    }

    void pluginFolderBesideTheExecutable()
    {
        // The environment belongs to the whole process, so the value is kept here and put back at
        // the end for the tests that follow.
        const QByteArray before = qgetenv("GST_PLUGIN_PATH");
        const QString bare = TestSupport::freshFolder(QStringLiteral("bin"));
        // Without a gstreamer-plugins folder inside, the answer is an empty string and the
        // variable keeps its value. An unknown program folder, passed as an empty string, gets the
        // same answer.
        QCOMPARE(ProgramStartup::pointGStreamerAtBundledPlugins(bare), QString());
        QCOMPARE(qgetenv("GST_PLUGIN_PATH"), before);
        QCOMPARE(ProgramStartup::pointGStreamerAtBundledPlugins(QString()), QString());

        const QString bundled = TestSupport::freshFolder(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bundled + QStringLiteral("/gstreamer-plugins")));
        QCOMPARE(ProgramStartup::pointGStreamerAtBundledPlugins(bundled), bundled + QStringLiteral("/gstreamer-plugins"));
        QCOMPARE(QString::fromUtf8(qgetenv("GST_PLUGIN_PATH")), bundled + QStringLiteral("/gstreamer-plugins"));
        qputenv("GST_PLUGIN_PATH", before);
    }

    void loggingToTheRotatingFile()
    {
        const QString folder = TestSupport::freshFolder(QStringLiteral("data"));
        QVERIFY(ProgramStartup::setUpLogging(folder));
        spdlog::warn("[Test] written at once");
        // The file is read straight after the warning with no flush in between, so a warning has
        // to reach the disk at once.
        QVERIFY(readAll(folder + QStringLiteral("/logs/tunemill.log")).contains(QStringLiteral("[Test] written at once")));
        QCOMPARE(QString::fromStdString(spdlog::default_logger()->name()), QStringLiteral("tunemill"));

        // A log folder that can't be made: the program goes on with the console.
        const QString blocked = TestSupport::freshFolder(QStringLiteral("data"));
        // A plain file called logs takes the name the log folder needs.
        QVERIFY(writeFile(blocked + QStringLiteral("/logs"), "not a folder"));
        QVERIFY(!ProgramStartup::setUpLogging(blocked));
        // False means only that there is no log file; the default logger must still carry the
        // program's name.
        QCOMPARE(QString::fromStdString(spdlog::default_logger()->name()), QStringLiteral("tunemill"));
        spdlog::info("[Test] still logging");
    }

    void instanceLock()
    {
        using Outcome = ProgramStartup::InstanceLock::Outcome;
        const QString folder = TestSupport::freshFolder(QStringLiteral("data"));
        ProgramStartup::InstanceLock first = ProgramStartup::takeInstanceLock(folder);
        QCOMPARE(first.outcome, Outcome::Taken);
        QVERIFY(first.lock);
        // Two attempts within one process compete just as two copies of the program would, so no
        // second process is needed here.
        const ProgramStartup::InstanceLock second = ProgramStartup::takeInstanceLock(folder);
        QCOMPARE(second.outcome, Outcome::HeldByAnotherCopy);
        QVERIFY(!second.lock);
        // Dropping the lock object releases the lock, so whoever takes it must keep the object for
        // as long as the folder is in use.
        first.lock.reset();
        QCOMPARE(ProgramStartup::takeInstanceLock(folder).outcome, Outcome::Taken);
    }

    void lockThatCannotBeWritten_data()
    {
        QTest::addColumn<QString>("inTheWay");
        QTest::addColumn<QString>("dataBelow");
        // inTheWay is made as a file under the base folder, and dataBelow is added to its path to
        // give the data folder. In the third row the file is base/share and the data folder
        // base/share/Tunemill/Tunemill, so the obstacle lies two levels up.
        QTest::newRow("the data folder's parent is a file") << QStringLiteral("Tunemill") << QStringLiteral("/Tunemill");
        QTest::newRow("the data folder is a file") << QStringLiteral("Tunemill") << QString();
        QTest::newRow("a file two levels up") << QStringLiteral("share") << QStringLiteral("/Tunemill/Tunemill");
    }

    void lockThatCannotBeWritten()
    {
        QFETCH(QString, inTheWay);
        QFETCH(QString, dataBelow);
        const QString base = TestSupport::freshFolder(QStringLiteral("home"));
        const QString file = base + QLatin1Char('/') + inTheWay;
        QVERIFY(writeFile(file, "not a folder"));
        const QString data = file + dataBelow;
        const ProgramStartup::InstanceLock attempt = ProgramStartup::takeInstanceLock(data);
        QCOMPARE(attempt.outcome, ProgramStartup::InstanceLock::Outcome::CannotWrite);
        QVERIFY(!attempt.lock);
        QCOMPARE(attempt.folder, data);
        // The reason names the file that blocks the path, which may lie above the data folder; the
        // folder field keeps the path that was asked for.
        QCOMPARE(attempt.reason, QStringLiteral("%1 is a file, not a folder.").arg(file));
        const QString message = ProgramStartup::cannotWriteLockMessage(attempt);
        QVERIFY(message.contains(QStringLiteral("Folder: ") + data));
        QVERIFY(message.contains(QStringLiteral("Reason: ") + attempt.reason));
        // A lock that can't be written must not be told as a second copy, or the user would look
        // for a program that isn't running.
        QVERIFY(!message.contains(QStringLiteral("already running")));
    }

    // Finding out why the lock can't be taken leaves nothing behind, so the next start, once the
    // cause is gone, takes the lock.
    void lockFileThatCannotBeWritten_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::newRow("full disk") << "full";
        QTest::newRow("a folder in its place") << "folder";
    }
    void lockFileThatCannotBeWritten()
    {
        using Outcome = ProgramStartup::InstanceLock::Outcome;
        QFETCH(QString, cause);
        const QString folder = TestSupport::freshFolder(QStringLiteral("data"));
        const QString lockPath = folder + QStringLiteral("/tunemill.lock");
        const auto entries = [&folder] {
            return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        };
        ProgramStartup::InstanceLock attempt;
        if (cause == "full") {
            // A file can still be made, but nothing written into it.
            TestSupport::FileSizeLimit full(0);
            QVERIFY(full.active());
            attempt = ProgramStartup::takeInstanceLock(folder);
        } else {
            QVERIFY(QDir().mkpath(lockPath));
            attempt = ProgramStartup::takeInstanceLock(folder);
        }
        QCOMPARE(attempt.outcome, Outcome::CannotWrite);
        QVERIFY(!attempt.lock);
        QCOMPARE(attempt.folder, folder);
        if (cause == "full") {
            QCOMPARE(entries(), QStringList());
            QVERIFY2(!attempt.reason.contains(QStringLiteral("couldn't be taken")), qPrintable(attempt.reason));
        } else {
            QCOMPARE(attempt.reason, QStringLiteral("%1 is a folder, not a file.").arg(lockPath));
            QCOMPARE(entries(), QStringList{"tunemill.lock"});
            QVERIFY(QDir().rmdir(lockPath));
        }
        QVERIFY(!ProgramStartup::cannotWriteLockMessage(attempt).contains(QStringLiteral("already running")));
        QCOMPARE(ProgramStartup::takeInstanceLock(folder).outcome, Outcome::Taken);
    }

    // An empty lock file names no owner. One that no process holds and that is older than a copy
    // takes to write its owner is an older version's leftover, and is taken over.
    void emptyLockFile_data()
    {
        QTest::addColumn<int>("ageSeconds");
        QTest::addColumn<bool>("held");
        QTest::addColumn<bool>("taken");
        QTest::newRow("left by an older version") << 3600 << false << true;
        QTest::newRow("just made") << 0 << false << false;
        QTest::newRow("held by a process") << 3600 << true << false;
    }
    void emptyLockFile()
    {
        using Outcome = ProgramStartup::InstanceLock::Outcome;
        QFETCH(int, ageSeconds);
        QFETCH(bool, held);
        QFETCH(bool, taken);
        const QString folder = TestSupport::freshFolder(QStringLiteral("data"));
        QFile empty(folder + QStringLiteral("/tunemill.lock"));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        QVERIFY(empty.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime));
        if (held)
            QCOMPARE(::flock(empty.handle(), LOCK_EX | LOCK_NB), 0);
        else
            empty.close();
        ProgramStartup::InstanceLock attempt = ProgramStartup::takeInstanceLock(folder);
        QCOMPARE(attempt.outcome, taken ? Outcome::Taken : Outcome::HeldByAnotherCopy);
        QCOMPARE(QFileInfo(empty.fileName()).size() > 0, taken);
    }

    void dataFolderThatCannotBeMade()
    {
        const QString home = TestSupport::freshFolder(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(home + QStringLiteral("/.local/share")));
        const QString inTheWay = home + QStringLiteral("/.local/share/Tunemill");
        QVERIFY(writeFile(inTheWay, "not a folder"));
        ProgramRun run(home);
        // The console output is searched, not log(), because the log file's own folder lies below
        // the blocking file.
        QTRY_VERIFY_WITH_TIMEOUT(run.output().contains(QStringLiteral("Couldn't make or write the data folder")), 30000);
        const QString out = run.output();
        QVERIFY2(out.contains(inTheWay + QStringLiteral("/Tunemill")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("%1 is a file, not a folder.").arg(inTheWay)), qPrintable(out));
        QVERIFY(!out.contains(QStringLiteral("Another copy")));
        // It stops at its box and never gets as far as the TLS choice.
        QTest::qWait(300);
        // Absence can't be waited for, so the pause gives the program time to go wrong before its
        // output is read again.
        QVERIFY(!run.output().contains(QStringLiteral("Secure connections use")));
    }

    void firstRunAndAKilledCopy()
    {
        const QString home = TestSupport::freshFolder(QStringLiteral("home"));
        QString lockPath;
        {
            ProgramRun run(home);
            QTRY_VERIFY_WITH_TIMEOUT(run.output().contains(QStringLiteral("[Database] Opened")), 30000);
            const QString out = run.output();
            QVERIFY(out.contains(QStringLiteral("[Main] Tunemill 0.3.6 starting")));
            QVERIFY(out.contains(QStringLiteral("[Main] Secure connections use: openssl")));
            QVERIFY(QFileInfo::exists(run.dataFolder() + QStringLiteral("/tunemill.db")));
            QVERIFY(QFileInfo::exists(run.dataFolder() + QStringLiteral("/logs/tunemill.log")));
            lockPath = run.dataFolder() + QStringLiteral("/tunemill.lock");
            QVERIFY(QFileInfo::exists(lockPath));
            // A kill leaves no time for cleaning up, as in a crash, so the lock file stays on
            // disk.
            run.process.kill();
            // Waiting also clears the ended process from the system. Until then its process id
            // would still exist, and the lock could pass for one that is held.
            QVERIFY(run.process.waitForFinished(10000));
        }
        // The killed copy left its lock behind; it does not block the next start.
        QVERIFY(QFileInfo::exists(lockPath));
        ProgramRun again(home);
        QTRY_VERIFY_WITH_TIMEOUT(again.output().contains(QStringLiteral("[Database] Opened")), 30000);
        QVERIFY(!again.output().contains(QStringLiteral("Another copy")));
    }

    void checklistConfirmedForUnattendedRuns()
    {
        // The checklist saves what it shows when confirmed; until then the ticker key is absent.
        const QString home = TestSupport::freshFolder(QStringLiteral("home"));
        // On Linux the native settings format is a text file under .config, so the test can read
        // what the program saves.
        const QString settingsPath = home + QStringLiteral("/.config/Tunemill/Tunemill.conf");
        {
            ProgramRun waiting(home);
            QTRY_VERIFY_WITH_TIMEOUT(waiting.output().contains(QStringLiteral("[Database] Opened")), 30000);
            // Half a second for a save that must not happen; without it the next check could pass
            // merely by being early.
            QTest::qWait(500);
            QVERIFY(!QSettings(settingsPath, QSettings::NativeFormat).contains(QStringLiteral("ticker/customMessage")));
        }
        // The first copy was killed at the end of its block, so this one finds the same home with
        // no rival for the lock.
        ProgramRun run(home, {QStringLiteral("--confirm-startup-checklist")});
        // A new QSettings for each poll picks up what the other process has written since the last
        // one.
        QTRY_VERIFY_WITH_TIMEOUT(QSettings(settingsPath, QSettings::NativeFormat)
                                     .contains(QStringLiteral("ticker/customMessage")),
                                 30000);
        QCOMPARE(QSettings(settingsPath, QSettings::NativeFormat).value(QStringLiteral("requestServer/port")).toInt(),
                 8080);
        // Confirming the checklist must let the program carry on, not end it.
        QCOMPARE(run.process.state(), QProcess::Running);
    }

    void secondCopyLeavesTheLibraryAlone()
    {
        const QString home = TestSupport::freshFolder(QStringLiteral("home"));
        const QString data = home + QStringLiteral("/.local/share/Tunemill/Tunemill");
        QVERIFY(QDir().mkpath(data));
        // This process plays the running copy.
        QLockFile running(data + QStringLiteral("/tunemill.lock"));
        // The lock is held by a live process, unlike the one a killed copy leaves behind. It is
        // declared before second, so it is released after that program has been killed and can't
        // come free under it.
        QVERIFY(running.tryLock(0));
        ProgramRun second(home);
        // The line is looked for in the log file, so logging must be set up before the program
        // gives way to the other copy.
        QTRY_VERIFY_WITH_TIMEOUT(
            second.log().contains(QStringLiteral("[Main] Another copy of Tunemill is already running - exiting")), 30000);
        // The lock has to be settled before the library is touched, or two copies could work on
        // one database.
        QVERIFY(!QFileInfo::exists(data + QStringLiteral("/tunemill.db")));
        // It waits on its "already running" box, and never gets as far as the TLS choice.
        QTest::qWait(300);
        QVERIFY(!second.output().contains(QStringLiteral("Secure connections use")));
    }

    void moveFromTheFormerName()
    {
        QString madeLibrary;
        makeLibraryWithProgram(&madeLibrary);
        // A failed check inside the helper doesn't stop this test, and madeLibrary may not name a
        // usable file then.
        if (QTest::currentTestFailed())
            return;
        const QString home = TestSupport::freshFolder(QStringLiteral("home"));
        const QString formerData = home + QStringLiteral("/.local/share/Zelk/Zelk");
        QVERIFY(QDir().mkpath(formerData));
        QVERIFY(QFile::copy(madeLibrary, formerData + QStringLiteral("/zelk.db")));
        // The killed run left part of its library in the write-ahead log; that moves over too.
        if (QFileInfo::exists(madeLibrary + QStringLiteral("-wal")))
            QVERIFY(QFile::copy(madeLibrary + QStringLiteral("-wal"), formerData + QStringLiteral("/zelk.db-wal")));
        {
            // The connection has its own name, and the block ends the database and query objects
            // before removeDatabase, which needs the connection to be out of use.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("former"));
            db.setDatabaseName(formerData + QStringLiteral("/zelk.db"));
            QVERIFY(db.open());
            QSqlQuery insert(db);
            // One recognisable singer, looked for again in the moved library, shows that the data
            // came across and not just a file.
            QVERIFY(insert.exec(QStringLiteral("INSERT INTO singers (name, is_regular) VALUES ('Moved Marta', 1)")));
            insert.finish();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("former"));
        QVERIFY(QDir().mkpath(home + QStringLiteral("/.config/Zelk")));
        {
            // QSettings writes to disk at the latest when it is destroyed, so the block makes sure
            // the file is complete before the program starts.
            QSettings former(home + QStringLiteral("/.config/Zelk/Zelk.conf"), QSettings::NativeFormat);
            former.setValue(QStringLiteral("ticker/customMessage"), QStringLiteral("Welcome back"));
            former.setValue(QStringLiteral("requestServer/port"), 9123);
        }

        ProgramRun run(home);
        QTRY_VERIFY_WITH_TIMEOUT(run.output().contains(QStringLiteral("[Database] Opened")), 30000);
        QSettings moved(home + QStringLiteral("/.config/Tunemill/Tunemill.conf"), QSettings::NativeFormat);
        // There is no polling here: the settings must already be copied and saved when the library
        // is reported open.
        QCOMPARE(moved.value(QStringLiteral("ticker/customMessage")).toString(), QStringLiteral("Welcome back"));
        QCOMPARE(moved.value(QStringLiteral("requestServer/port")).toInt(), 9123);
        QVERIFY(QFileInfo::exists(formerData + QStringLiteral("/zelk.db")));
        // The program is ended first, so the test reads the moved library with no other process
        // using it.
        run.process.kill();
        QVERIFY(run.process.waitForFinished(10000));

        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("moved"));
        db.setDatabaseName(run.dataFolder() + QStringLiteral("/tunemill.db"));
        QVERIFY(db.open());
        {
            QSqlQuery names(db);
            QVERIFY(names.exec(QStringLiteral("SELECT name FROM singers")));
            QVERIFY(names.next());
            QCOMPARE(names.value(0).toString(), QStringLiteral("Moved Marta"));
        }
        db.close();
        // This handle would still count as a use of the connection, so it is emptied before the
        // name is removed.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("moved"));
    }

    void failedMoveKeepsTheLibraryClosed()
    {
        const QString home = TestSupport::freshFolder(QStringLiteral("home"));
        const QString formerData = home + QStringLiteral("/.local/share/Zelk/Zelk");
        const QString data = home + QStringLiteral("/.local/share/Tunemill/Tunemill");
        QVERIFY(QDir().mkpath(formerData));
        QVERIFY(writeFile(formerData + QStringLiteral("/zelk.db"), "the host's songs"));
        // The same obstacle as in failedDatabaseMoveLeavesNoLibraryBehind, this time met by the
        // whole program.
        QVERIFY(QDir().mkpath(data + QStringLiteral("/tunemill.db.part")));

        ProgramRun run(home);
        QTRY_VERIFY_WITH_TIMEOUT(run.log().contains(QStringLiteral("[Main] Couldn't copy the song library from")), 30000);
        const QString log = run.log();
        QVERIFY(log.contains(formerData + QStringLiteral("/zelk.db")));
        QVERIFY(log.contains(data + QStringLiteral("/tunemill.db")));
        // The host is told in a box; nothing has made a new, empty library in its place.
        QTest::qWait(300);
        // Opening a SQLite database normally creates a missing file, so the program has to stop
        // before that step. An empty library here would also keep the next start from trying the
        // copy again.
        QVERIFY(!QFileInfo::exists(data + QStringLiteral("/tunemill.db")));
        QCOMPARE(readAll(formerData + QStringLiteral("/zelk.db")), QStringLiteral("the host's songs"));
    }
};

TUNEMILL_TEST_MAIN(TestProgramStartup)
#include "tst_programstartup.moc"
