/*
 * Runs YtdlpManager's process handling against shell scripts installed as yt-dlp and a local
 * release server, so exact arguments, output, exit codes and hangs can be staged. Qt Test calls
 * init() before every test function and every data row, and a function ending in _data supplies
 * the rows for the test of the same name. A typical test installs a script body, calls one manager
 * method, then compares the returned result, the arguments the script recorded, the log lines and
 * the files left on disk. The process limits are static state in YtdlpManager, so init() puts them
 * back before a test may shorten them.
 */
#include <QProcess>
#include <QSettings>
#include <QtTest>

#include "FakeYtdlp.h"
#include "ReleaseServer.h"
#include "ToolFixtures.h"
#include "download/DownloadCancel.h"
#include "download/YtdlpManager.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

using namespace ToolFixtures;

namespace {

// Doubles as input and as expected value: tests look for it unchanged as the last recorded
// argument and inside log lines.
const QString videoLink = QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ");

// Limits for runs that never end on their own; the others keep the real ones, so a slow machine
// cannot trip them.
YtdlpManager::Limits shortLimits()
{
    // The hanging scripts sleep for 20 seconds, so 400 ms is reached long before they could end by
    // themselves, yet leaves a shell time to start and print its first line.
    YtdlpManager::Limits l;
    l.versionMs = 400;
    l.infoMs = 400;
    l.downloadStallMs = 400;
    l.terminateWaitMs = 300;
    return l;
}

// Runs a script under waitForProcess and hands back its reason code: 0 when the process ended by
// itself, 1 for the overall limit, 2 for the no-output limit. The negative values are this
// helper's own, so a failed start or a process left running cannot be mistaken for one of those
// reasons.
int runShell(const QString &script, int overallMs, int stallMs)
{
    QProcess p;
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
    if (!p.waitForStarted(5000))
        return -1;
    const int reason = YtdlpManager::waitForProcess(p, overallMs, stallMs);
    // waitForProcess must not only report a limit but also have stopped the process by the time it
    // returns. Without this check a row expecting 1 or 2 would pass with the sleep still running.
    if (p.state() != QProcess::NotRunning)
        return -2;
    return reason;
}

} // namespace

// One server and one manager serve the whole run, so a test must not rely on what an earlier one
// left behind. What the tests vary lives in the settings, the tools folder, the server's files and
// the static limits.
class TestYtdlpRunner : public QObject {
    Q_OBJECT

    ReleaseServer server;
    YtdlpManager manager;

private Q_SLOTS:
    void initTestCase()
    {
        // The server has to be listening before the first init(), which points the publisher
        // addresses at it.
        QVERIFY(server.listen());
        QVERIFY(QFile::exists(FakeYtdlp::sampleMp4()));
    }

    void init()
    {
        // Starts each row from nothing installed. Removing the tools folder is what lets
        // updateCheckNeedsYtdlp see a missing yt-dlp, and setting the limits again undoes
        // shortLimits() from an earlier row. Only terminateWaitMs differs from the defaults, so
        // that a process ignoring terminate is killed after 300 ms.
        QSettings().clear();
        pointPublishersAt(server);
        QDir(YtdlpManager::toolsFolder()).removeRecursively();
        YtdlpManager::Limits limits;
        limits.terminateWaitMs = 300;
        YtdlpManager::setLimits(limits);
    }

    // Shortens the limits when the stand-in is one that hangs.
    static void shortenIfHanging(const QString &body)
    {
        // The match is on the literal text "sleep 20", so a new hanging script must contain it or
        // the test waits for the real limits. cancelStopsTheRun uses "sleep 30" and therefore
        // keeps the normal stall limit, leaving the cancel as the thing that ends it. Qt Test does
        // not run this slot as a test because it takes an argument.
        if (body.contains(QStringLiteral("sleep 20")))
            YtdlpManager::setLimits(shortLimits());
    }

    void safeBaseNames_data()
    {
        // The rows pin a one-for-one replacement: ASCII letters, digits, '-' and '_' stay, and
        // each other character becomes one underscore. In "../../etc/passwd" the six leading
        // characters give six underscores and the later slash one more. An empty name becomes
        // "video", so there is always a base name to build a path from.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("safe");
        QTest::newRow("video id") << "dQw4w9WgXcQ-_Z9" << "dQw4w9WgXcQ-_Z9";
        QTest::newRow("space slash dot") << "a b/c.d" << "a_b_c_d";
        QTest::newRow("accent") << QString::fromUtf8("caf\u00e9") << "caf_";
        QTest::newRow("climbing out") << "../../etc/passwd" << "______etc_passwd";
        QTest::newRow("option-like") << "--exec" << "--exec";
        QTest::newRow("empty") << "" << "video";
    }

    void safeBaseNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, safe);
        QCOMPARE(YtdlpManager::safeBaseName(name), safe);
    }

    void onlyWebLinksAreAccepted_data()
    {
        // Accepted text must start with http or https and name a host. The two rows that begin
        // with a dash matter because the link ends up on yt-dlp's command line, where such text
        // could be read as an option.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("https") << videoLink << true;
        QTest::newRow("http short") << "http://youtu.be/abc" << true;
        QTest::newRow("option") << "--exec=rm -rf ~" << false;
        QTest::newRow("dash link") << "-https://youtu.be/abc" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("plain words") << "never gonna give you up" << false;
        QTest::newRow("no host") << "https://" << false;
    }

    void onlyWebLinksAreAccepted()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QCOMPARE(YtdlpManager::isAcceptableLink(text), accepted);
    }

    void waitsWithLimits_data()
    {
        // A limit of 0 switches that limit off, so each row exercises one limit at a time. The
        // exec makes sleep take over the shell's own process, so stopping the process stops the
        // sleep too instead of leaving a child behind.
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("overallMs");
        QTest::addColumn<int>("stallMs");
        QTest::addColumn<int>("reason");
        QTest::newRow("finishes") << "echo done" << 5000 << 0 << 0;
        QTest::newRow("overall limit") << "exec sleep 20" << 300 << 0 << 1;
        QTest::newRow("silent") << "exec sleep 20" << 0 << 300 << 2;
        // Twelve ticks 0.2 s apart last about 2.4 s, longer than the 1.5 s no-output limit. The
        // expected 0 is reached only if each piece of output restarts that limit; the next row
        // demands the same of error output.
        QTest::newRow("output keeps it alive")
            << "i=0; while [ $i -lt 12 ]; do echo tick; sleep 0.2; i=$((i+1)); done" << 0 << 1500 << 0;
        QTest::newRow("error output keeps it alive")
            << "i=0; while [ $i -lt 12 ]; do echo tick >&2; sleep 0.2; i=$((i+1)); done" << 0 << 1500 << 0;
    }

    void waitsWithLimits()
    {
        QFETCH(QString, script);
        QFETCH(int, overallMs);
        QFETCH(int, stallMs);
        QFETCH(int, reason);
        QCOMPARE(runShell(script, overallMs, stallMs), reason);
    }

    void waitUnderAnotherWaitIsNotTimedOut_data()
    {
        QTest::addColumn<int>("overallMs");
        QTest::addColumn<int>("stallMs");
        QTest::newRow("overall limit") << 500 << 0;
        QTest::newRow("no-output limit") << 0 << 500;
    }

    // The first process ends while a second wait, started inside the first one's event loop,
    // outlasts the first one's limit.
    void waitUnderAnotherWaitIsNotTimedOut()
    {
        QFETCH(int, overallMs);
        QFETCH(int, stallMs);
        // The outer shell loops until this file appears, which lets the test decide the moment it
        // ends.
        const QString go = TestSupport::freshFolder(QStringLiteral("nested")) + QStringLiteral("/go");
        QProcess outer;
        outer.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("while [ ! -f '%1' ]; do sleep 0.02; done").arg(go)});
        QVERIFY(outer.waitForStarted(5000));
        int inner = -1;
        // A zero timer fires only once an event loop runs, so the lambda starts inside the outer
        // wait below. The nested wait then holds that outer wait up for about 1.5 s, three times
        // its 500 ms limit.
        QTimer::singleShot(0, this, [&] {
            QProcess second;
            second.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 1.5")});
            if (!second.waitForStarted(5000))
                return;
            // Written only after the second process is running, so the outer one ends during the
            // nested wait. A failed check here leaves just the lambda; inner then stays -1 and the
            // comparison below fails the test.
            QVERIFY(writeFile(go, "go"));
            inner = YtdlpManager::waitForProcess(second, 0, 0);
        });
        // When control comes back to the outer wait, its limit has passed but its process has
        // already ended. The end must win: the reason is 0, and the normal exit status shows the
        // process was not killed.
        QCOMPARE(YtdlpManager::waitForProcess(outer, overallMs, stallMs), 0);
        QCOMPARE(inner, 0);
        QCOMPARE(outer.exitStatus(), QProcess::NormalExit);
        QCOMPARE(outer.exitCode(), 0);
    }

    void waitingForAStoppedProcessAnswersAtOnce()
    {
        // A process that was never started is in the NotRunning state, so there is no finish to
        // wait for. The result has to be 0, not a timeout after 10 ms.
        QProcess p;
        QCOMPARE(YtdlpManager::waitForProcess(p, 10, 10), 0);
    }

    void updateCheck_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("updated");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("error");
        // Answers --version and exits, so whatever a row appends runs for the -U call alone. The
        // "no version afterwards" row does without this prefix to show that a failing version
        // query leaves the update ok, with an empty version.
        const QString version = QStringLiteral("if [ \"$1\" = --version ]; then echo 2025.01.01; exit 0; fi\n");
        QTest::newRow("up to date")
            << version + "echo 'Latest version: stable@2025.01.01 from yt-dlp/yt-dlp'\n"
                         "echo 'yt-dlp is up to date (stable@2025.01.01 from yt-dlp/yt-dlp)'"
            << true << false << "2025.01.01" << "";
        QTest::newRow("up to date in capitals") << version + "echo 'YT-DLP IS UP TO DATE'" << true << false << "2025.01.01" << "";
        QTest::newRow("no version afterwards")
            << QString("if [ \"$1\" = --version ]; then exit 1; fi; echo 'yt-dlp is up to date'") << true << false << "" << "";
        QTest::newRow("failure with output")
            << version + "echo 'ERROR: Unable to write to yt-dlp' >&2; exit 1" << false << false << ""
            << "ERROR: Unable to write to yt-dlp";
        QTest::newRow("failure without output") << version + "exit 2" << false << false << ""
                                                << "yt-dlp's self-update failed, with no further detail.";
        QTest::newRow("hangs") << version + "exec sleep 20" << false << false << ""
                               << "yt-dlp's self-update check took too long and was skipped.";
    }

    void updateCheck()
    {
        QFETCH(QString, body);
        QFETCH(bool, ok);
        QFETCH(bool, updated);
        QFETCH(QString, version);
        QFETCH(QString, error);
        QVERIFY(FakeYtdlp::install(body));
        shortenIfHanging(body);
        TestSupport::LogCapture log;
        const YtdlpUpdateResult r = manager.checkForUpdate();
        QCOMPARE(r.error, error);
        QCOMPARE(r.ok, ok);
        QCOMPARE(r.updated, updated);
        QCOMPARE(r.version, version);
        // The script's last run shows the order of calls: after a successful -U the manager asks
        // for --version, while after a failure or timeout it stops at -U, which is why those rows
        // expect an empty version.
        QCOMPARE(FakeYtdlp::lastArgs().first(), ok ? QStringLiteral("--version") : QStringLiteral("-U"));
        // The timeout message is expected to say 15000ms even though the hanging row runs with a
        // 400 ms limit, so that text does not follow the limits set here.
        if (ok)
            QVERIFY(log.contains(spdlog::level::info, QStringLiteral("[YtdlpManager] Update check complete (updated=false): ")));
        else if (error.contains(QStringLiteral("too long")))
            QVERIFY(log.contains(spdlog::level::warn, QStringLiteral("[YtdlpManager] Update check timed out after 15000ms - skipped")));
        else
            QVERIFY(log.contains(spdlog::level::err, QStringLiteral("[YtdlpManager] Update check failed: ") + error));
        // No backup copy may remain beside the executable, whichever way the check ended.
        QVERIFY(!QFile::exists(YtdlpManager::executablePath() + QStringLiteral(".previous")));
    }

    void updateCheckNeedsYtdlp()
    {
        // The first call relies on init() having emptied the tools folder. Installing with false
        // then gives a file that exists but cannot be started, which must produce a different
        // message and an empty version.
        QCOMPARE(manager.checkForUpdate().error, QStringLiteral("yt-dlp isn't installed yet."));
        QVERIFY(FakeYtdlp::install(QStringLiteral("exit 0"), false));
        QCOMPARE(manager.checkForUpdate().error, QStringLiteral("Could not start yt-dlp to check for updates."));
        QVERIFY(manager.installedVersion().isEmpty());
    }

    // A self-update is kept only when the new file matches the published list; otherwise the
    // previous copy is put back and the update reported as failed.
    void selfUpdateIsVerified_data()
    {
        QTest::addColumn<QString>("listing"); // "right", "wrong", "missing", "unreachable"
        QTest::addColumn<QString>("error");
        QTest::newRow("verified") << "right" << "";
        QTest::newRow("mismatch") << "wrong"
                                  << "yt-dlp updated itself, but the new copy didn't match its published checksum, "
                                     "so the previous version was put back.";
        QTest::newRow("entry missing")
            << "missing"
            << "yt-dlp updated itself, but the new copy couldn't be checked against its published checksum, so the "
               "previous version was put back.\n\nThe checksum list didn't include yt-dlp_linux, so the download "
               "couldn't be verified.";
        QTest::newRow("list unreachable") << "unreachable" << "*couldn't be checked";
    }

    void selfUpdateIsVerified()
    {
        QFETCH(QString, listing);
        QFETCH(QString, error);
        // The new copy prints 2025.02.02 whatever its arguments, so a version of 2025.02.02 in the
        // result can only come from running the replaced file.
        const QString next = TestSupport::freshFolder(QStringLiteral("next")) + QStringLiteral("/yt-dlp");
        const QByteArray nextScript = FakeYtdlp::scriptText(QStringLiteral("echo 2025.02.02")).toUtf8();
        QVERIFY(writeFile(next, nextScript));
        // Called with -U, the script replaces itself by moving a finished copy over its own path.
        // The shell may still be reading the script, and a rename leaves it the old file, whereas
        // copying over it would change the text being run.
        QVERIFY(FakeYtdlp::install(QStringLiteral("if [ \"$1\" = --version ]; then echo 2025.01.01; exit 0; fi\n"
                                                  "cp '%1' \"$0.tmp\" && chmod 755 \"$0.tmp\" && mv \"$0.tmp\" \"$0\"\n"
                                                  "echo 'Updating to stable@2025.02.02 from yt-dlp/yt-dlp ...'\n"
                                                  "echo 'Updated yt-dlp to stable@2025.02.02 from yt-dlp/yt-dlp'")
                                       .arg(next)));
        // Read before the update so that the failing rows can check the restored file byte for
        // byte.
        const QByteArray original = readFile(YtdlpManager::executablePath());
        // "wrong" publishes the new script with the hash of other text. "missing" lists the
        // correct hash but under yt-dlp.exe, so the entry has to be found by its file name, not by
        // its hash. The last case removes the list altogether.
        if (listing == QLatin1String("right"))
            publishYtdlp(server, nextScript);
        else if (listing == QLatin1String("wrong"))
            publishYtdlp(server, nextScript, sha256Hex("something else"));
        else if (listing == QLatin1String("missing"))
            server.serveFile(QStringLiteral("/ytdlp/SHA2-256SUMS"), (sha256Hex(nextScript) + "  yt-dlp.exe\n").toUtf8());
        else
            server.remove(QStringLiteral("/ytdlp/SHA2-256SUMS"));

        TestSupport::LogCapture log;
        const YtdlpUpdateResult r = manager.checkForUpdate();
        // A leading '*' means the rest need only occur somewhere in the error, for the row whose
        // full text also carries details of the failed request.
        if (error.startsWith(QLatin1Char('*')))
            QVERIFY2(r.error.contains(error.mid(1)), qPrintable(r.error));
        else
            QCOMPARE(r.error, error);
        QCOMPARE(r.ok, error.isEmpty());
        QCOMPARE(r.updated, error.isEmpty());
        QCOMPARE(r.version, error.isEmpty() ? QStringLiteral("2025.02.02") : QString());
        QCOMPARE(readFile(YtdlpManager::executablePath()), error.isEmpty() ? nextScript : original);
        QVERIFY(QFileInfo(YtdlpManager::executablePath()).isExecutable());
        QVERIFY(!QFile::exists(YtdlpManager::executablePath() + QStringLiteral(".previous")));
        if (!error.isEmpty()) {
            // Besides matching bytes, the restored copy must still run and report the old version.
            QVERIFY(log.contains(spdlog::level::err, QStringLiteral("[YtdlpManager] Update check failed: yt-dlp updated itself")));
            QCOMPARE(manager.installedVersion(), QStringLiteral("2025.01.01"));
        }
    }

    void installedVersionFailures()
    {
        // A version that was printed does not count when the exit code is not zero. The second
        // half covers a script that never answers, which must also give an empty version plus a
        // warning in the log.
        QVERIFY(FakeYtdlp::install(QStringLiteral("echo 2025.01.01; exit 3")));
        QVERIFY(manager.installedVersion().isEmpty());
        QVERIFY(FakeYtdlp::install(QStringLiteral("exec sleep 20")));
        shortenIfHanging(QStringLiteral("sleep 20"));
        TestSupport::LogCapture log;
        QVERIFY(manager.installedVersion().isEmpty());
        QVERIFY(log.contains(spdlog::level::warn, QStringLiteral("[YtdlpManager] yt-dlp --version didn't answer within 15000ms")));
    }

    void readsVideoFacts_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("title");
        QTest::addColumn<qint64>("durationMs");
        QTest::addColumn<QString>("error");
        // Far longer than an ordinary title, to show that fetchInfo returns it uncut.
        const QString longTitle = QString(10000, QLatin1Char('x'));
        QTest::newRow("real shaped")
            << R"J(echo '{"id": "dQw4w9WgXcQ", "title": "Song (Karaoke Version)", "duration": 185, "uploader": "Sing King", "formats": [{"format_id": "18"}], "webpage_url": "https://www.youtube.com/watch?v=dQw4w9WgXcQ"}')J"
            << true << "dQw4w9WgXcQ" << "Song (Karaoke Version)" << qint64(185000) << "";
        // Seconds become whole milliseconds by dropping the remainder: 0.2509 s is 250.9 ms and
        // must give 250, not 251.
        QTest::newRow("fraction of a millisecond") << R"J(echo '{"id":"a","title":"t","duration":0.2509}')J" << true
                                                   << "a" << "t" << qint64(250) << "";
        // Valid JSON that is an object counts as success even when keys are missing or have the
        // wrong type; those fields come back empty or 0. Text that is not JSON, or a JSON array,
        // is a failure.
        QTest::newRow("keys missing") << R"J(echo '{"uploader":"x"}')J" << true << "" << "" << qint64(0) << "";
        QTest::newRow("wrong types") << R"J(echo '{"id":5,"title":["x"],"duration":"long"}')J" << true << "" << ""
                                     << qint64(0) << "";
        QTest::newRow("long title with control characters")
            << QStringLiteral("printf '{\"id\":\"a\",\"title\":\"%1\\\\u0007\\\\n<b>x</b>\"}'").arg(longTitle) << true << "a"
            << longTitle + QStringLiteral("\a\n<b>x</b>") << qint64(0) << "";
        QTest::newRow("garbage") << "echo 'WARNING: not json at all'" << false << "" << "" << qint64(0)
                                 << "yt-dlp returned something Tunemill didn't understand.";
        QTest::newRow("json array") << "echo '[1,2]'" << false << "" << "" << qint64(0)
                                    << "yt-dlp returned something Tunemill didn't understand.";
        // The newline at the end is part of the expected error: yt-dlp's error output is passed on
        // as it came.
        QTest::newRow("rejected link")
            << "echo 'ERROR: [youtube] dQw4w9WgXcQ: Video unavailable' >&2; exit 1" << false << "" << "" << qint64(0)
            << "ERROR: [youtube] dQw4w9WgXcQ: Video unavailable\n";
        QTest::newRow("silent failure") << "exit 1" << false << "" << "" << qint64(0) << "yt-dlp could not read that link.";
        QTest::newRow("hangs") << "exec sleep 20" << false << "" << "" << qint64(0)
                               << "yt-dlp took more than 60 seconds to read that link and was stopped. Check the "
                                  "internet connection, or try again.";
    }

    void readsVideoFacts()
    {
        QFETCH(QString, body);
        QFETCH(bool, ok);
        QFETCH(QString, id);
        QFETCH(QString, title);
        QFETCH(qint64, durationMs);
        QFETCH(QString, error);
        QVERIFY(FakeYtdlp::install(body));
        shortenIfHanging(body);
        TestSupport::LogCapture log;
        const VideoInfo info = manager.fetchInfo(videoLink);
        QCOMPARE(info.error, error);
        QCOMPARE(info.ok, ok);
        QCOMPARE(info.id, id);
        QCOMPARE(info.title, title);
        QCOMPARE(info.durationMs, durationMs);
        // The "--" ends option parsing, so yt-dlp takes what follows as a link whatever it starts
        // with.
        QCOMPARE(FakeYtdlp::lastArgs(), (QStringList{QStringLiteral("--dump-json"), QStringLiteral("--no-playlist"),
                                                     QStringLiteral("--no-warnings"), QStringLiteral("--"), videoLink}));
        // Compares both ways: the warning must appear in the hanging row and must be absent from
        // the others.
        QCOMPARE(log.contains(spdlog::level::warn, QStringLiteral("[YtdlpManager] fetchInfo timed out for ") + videoLink),
                 error.contains(QStringLiteral("60 seconds")));
    }

    void refusedLinksStartNothing()
    {
        QVERIFY(FakeYtdlp::install(QStringLiteral("echo '{}'")));
        for (const QString &text : {QStringLiteral("--exec=touch /tmp/x"), QStringLiteral("file:///etc/passwd")}) {
            QCOMPARE(manager.fetchInfo(text).error, YtdlpManager::notALinkText());
            const VideoDownloadResult r = manager.downloadVideo(text, TestSupport::freshFolder(), QStringLiteral("a"), {});
            QCOMPARE(r.error, YtdlpManager::notALinkText());
        }
        // The script records its arguments whenever it runs, so no such file means that neither
        // fetchInfo nor downloadVideo started it for a refused link.
        QVERIFY(!QFile::exists(FakeYtdlp::argsPath()));
    }

    void notStartingIsReported()
    {
        QVERIFY(FakeYtdlp::install(QStringLiteral("exit 0"), false));
        QCOMPARE(manager.fetchInfo(videoLink).error, QStringLiteral("Could not start yt-dlp."));
        QCOMPARE(manager.downloadVideo(videoLink, TestSupport::freshFolder(), QStringLiteral("a"), {}).error,
                 QStringLiteral("Could not start yt-dlp."));
    }

    void downloadsWithProgress()
    {
        QVERIFY(FakeYtdlp::install(FakeYtdlp::downloadBody(FakeYtdlp::sampleMp4())));
        // The folder does not exist yet, so the download succeeds only if its missing parents get
        // created too.
        const QString folder = TestSupport::freshFolder(QStringLiteral("dl")) + QStringLiteral("/not/yet");
        QStringList lines;
        const VideoDownloadResult r =
            manager.downloadVideo(videoLink, folder, QStringLiteral("dQw4w9WgXcQ"), [&](const QString &l) { lines << l; });
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(r.filePath, folder + QStringLiteral("/dQw4w9WgXcQ.mp4"));
        QVERIFY(r.createdByRun);
        QCOMPARE(readFile(r.filePath), readFile(FakeYtdlp::sampleMp4()));
        // Each output line reaches the callback separately and without its line ending, with the
        // inner spacing kept.
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines.at(0), QStringLiteral("[youtube] Extracting URL: ") + videoLink);
        QCOMPARE(lines.at(3), QStringLiteral("[download]  12.5% of  240.00KiB at  1.20MiB/s ETA 00:01"));
        QCOMPARE(lines.last(), QStringLiteral("[download] 100% of  240.00KiB in 00:00:00 at 2.10MiB/s"));
        // The extension is left as %(ext)s for yt-dlp to fill in, so the manager has to find the
        // finished file afterwards. --newline makes yt-dlp print each progress update on its own
        // line, which the line callback needs.
        QCOMPARE(FakeYtdlp::lastArgs(),
                 (QStringList{QStringLiteral("-f"),
                              QStringLiteral("best[vcodec^=avc1][ext=mp4]/bestvideo[vcodec^=avc1]+bestaudio[acodec^=mp4a]/"
                                             "best[ext=mp4]/bestvideo[ext=mp4]+bestaudio[ext=m4a]/best"),
                              QStringLiteral("--merge-output-format"), QStringLiteral("mp4"),
                              QStringLiteral("--ffmpeg-location"), YtdlpManager::toolsFolder(), QStringLiteral("-o"),
                              folder + QStringLiteral("/dQw4w9WgXcQ.%(ext)s"), QStringLiteral("--no-playlist"),
                              QStringLiteral("--newline"), QStringLiteral("--"), videoLink}));
    }

    void everyRunFindsTheInstalledDeno_data()
    {
        QTest::addColumn<QString>("job");
        QTest::addColumn<QString>("firstArgument");
        QTest::newRow("version") << "version" << "--version";
        QTest::newRow("self-update") << "update" << "-U";
        QTest::newRow("link read") << "info" << "--dump-json";
        QTest::newRow("download") << "download" << "-f";
    }

    void everyRunFindsTheInstalledDeno()
    {
        QFETCH(QString, job);
        QFETCH(QString, firstArgument);
        QVERIFY(FakeYtdlp::installDeno());
        // The lookup comes before the case, so it is recorded for whichever job runs. The last
        // branch catches the download, whose first argument is -f.
        const QString body = FakeYtdlp::denoLookup()
                             + QStringLiteral("case \"$1\" in\n"
                                              "--version) echo 2025.01.01 ;;\n"
                                              "-U) echo 'yt-dlp is up to date' ;;\n"
                                              "--dump-json) echo '{\"id\":\"a\",\"title\":\"t\"}' ;;\n"
                                              "*) %1 ;;\n"
                                              "esac")
                                   .arg(FakeYtdlp::downloadBody(FakeYtdlp::sampleMp4()));
        QVERIFY(FakeYtdlp::install(body));
        if (job == QLatin1String("version"))
            QCOMPARE(manager.installedVersion(), QStringLiteral("2025.01.01"));
        else if (job == QLatin1String("update"))
            QVERIFY(manager.checkForUpdate().ok);
        else if (job == QLatin1String("info"))
            QVERIFY(manager.fetchInfo(videoLink).ok);
        else
            QVERIFY(manager.downloadVideo(videoLink, TestSupport::freshFolder(QStringLiteral("dl")), "a", {}).ok);
        // An update check runs the script twice, -U and then --version, so the first recorded
        // lookup is the one that belongs to the job. The tab separates the run's first argument
        // from the deno path it found.
        QCOMPARE(FakeYtdlp::denoLookups().first(), firstArgument + QLatin1Char('\t') + YtdlpManager::denoPath());
    }

    void hostileIdStaysInTheFolder()
    {
        QVERIFY(FakeYtdlp::install(FakeYtdlp::downloadBody(FakeYtdlp::sampleMp4())));
        const QString folder = TestSupport::freshFolder(QStringLiteral("dl"));
        const VideoDownloadResult r = manager.downloadVideo(videoLink, folder, QStringLiteral("../../x"), {});
        QVERIFY2(r.ok, qPrintable(r.error));
        // "../../x" turns into six underscores and an x, so the id cannot lead out of the folder.
        // The listing of the parent folder confirms that no mp4 landed there.
        QCOMPARE(r.filePath, folder + QStringLiteral("/______x.mp4"));
        QCOMPARE(QDir(folder + QStringLiteral("/..")).entryList({QStringLiteral("*.mp4")}, QDir::Files), QStringList());
    }

    void downloadFailures_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("error");
        QTest::newRow("many lines")
            << "for i in 1 2 3 4 5 6 7 8; do echo \"line $i\"; echo; done; echo 'ERROR: fragment 9 not found' >&2; exit 1"
            << "line 4\nline 5\nline 6\nline 7\nline 8\nERROR: fragment 9 not found";
        QTest::newRow("few lines") << "echo 'ERROR: Private video'; exit 1" << "ERROR: Private video";
        QTest::newRow("no output") << "exit 1" << "yt-dlp reported an error partway through, with no further detail.";
        QTest::newRow("no file") << "echo '[download] 100%'" << "yt-dlp finished, but the downloaded file couldn't be found afterward.";
        // The script exits with 0 but leaves only .part and .ytdl files, which must not pass for a
        // finished download.
        QTest::newRow("only a partial file")
            << "echo x > \"$OUT.part\"; echo x > \"${OUT%.mp4}.f137.mp4.ytdl\"; echo '[download] 100%'"
            << "yt-dlp finished, but the downloaded file couldn't be found afterward.";
        QTest::newRow("stalls") << "echo '[download]   1.0% of 3.00MiB'; exec sleep 20"
                                << "The download stopped making progress for 2 minutes and was cancelled. Check the "
                                   "internet connection, or try again.";
        // The shell kills itself with a signal, so there is no ordinary exit code; the last output
        // still serves as the error.
        QTest::newRow("crashes") << "echo '[download]   1.0%'; kill -SEGV $$" << "[download]   1.0%";
    }

    void downloadFailures()
    {
        QFETCH(QString, body);
        QFETCH(QString, error);
        QVERIFY(FakeYtdlp::install(body));
        shortenIfHanging(body);
        TestSupport::LogCapture log;
        const VideoDownloadResult r = manager.downloadVideo(videoLink, TestSupport::freshFolder(), QStringLiteral("id"), {});
        QVERIFY(!r.ok);
        QCOMPARE(r.error, error);
        if (error.contains(QStringLiteral("2 minutes")))
            QVERIFY(log.contains(spdlog::level::err, QStringLiteral("[YtdlpManager] Download stalled and was stopped: ") + videoLink));
        else if (!error.startsWith(QStringLiteral("yt-dlp finished")))
            QVERIFY(log.contains(spdlog::level::err, QStringLiteral("[YtdlpManager] Download failed for %1: %2").arg(videoLink, error)));
    }

    // Cancel stops yt-dlp (terminate, then kill when it ignores that) and removes only the files
    // this run made; a finished file from an earlier run stays.
    void cancelStopsTheRun_data()
    {
        QTest::addColumn<QString>("ending");
        // Because exec keeps the process id, the number the script wrote with $$ is also that of
        // the sleep. The second row ignores the terminate signal, so it ends only through the kill
        // that follows terminateWaitMs.
        QTest::newRow("obeys terminate") << "exec sleep 30";
        QTest::newRow("ignores terminate") << "trap '' TERM; while :; do sleep 0.1; done";
    }

    void cancelStopsTheRun()
    {
        QFETCH(QString, ending);
        const QString folder = TestSupport::freshFolder(QStringLiteral("cancel"));
        // Two files the cleanup must spare: one shares the base name "abc" but was there before
        // the run, the other is a partial file under a different name.
        QVERIFY(writeFile(folder + QStringLiteral("/abc.webm"), "earlier download"));
        QVERIFY(writeFile(folder + QStringLiteral("/other.mp4.part"), "someone else's"));
        // Kept outside the download folder so that it does not show up in the final listing.
        const QString pidFile = folder + QStringLiteral("/../pid");
        QVERIFY(FakeYtdlp::install(QStringLiteral("echo $$ > '%1'\n"
                                                  "echo partial > \"$OUT.part\"; echo partial > \"${OUT%.mp4}.f137.mp4.ytdl\"\n"
                                                  "echo '[download]  10.0% of 3.00MiB'\n%2")
                                       .arg(pidFile, ending)));
        DownloadCancel cancel;
        // The cancel is requested from inside the progress callback. The script prints the 10.0%
        // line after writing both partial files, so there is something to clean up by then.
        const VideoDownloadResult r = manager.downloadVideo(videoLink, folder, QStringLiteral("abc"), [&](const QString &line) {
            if (line.contains(QStringLiteral("10.0%")))
                cancel.request();
        }, &cancel);
        QVERIFY(!r.ok);
        QVERIFY(r.cancelled);
        const QString pid = QString::fromLatin1(readFile(pidFile)).trimmed();
        QVERIFY(!pid.isEmpty());
        // A process has an entry under /proc for as long as it exists, so its disappearance proves
        // yt-dlp really ended. The wait allows up to 5 seconds for that.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(QStringLiteral("/proc/") + pid), 5000);
        QStringList left = QDir(folder).entryList(QDir::Files);
        left.sort();
        QCOMPARE(left, (QStringList{QStringLiteral("abc.webm"), QStringLiteral("other.mp4.part")}));
    }

    void finishedFileIsChosenOverPartialOnes()
    {
        const QString folder = TestSupport::freshFolder(QStringLiteral("pieces"));
        QVERIFY(writeFile(folder + QStringLiteral("/abc.f137.mp4.part"), "left over"));
        QVERIFY(writeFile(folder + QStringLiteral("/abc.f140.m4a.part"), "left over"));
        // The run itself also leaves abc.temp.mp4, which ends in .mp4 like the real result.
        // Choosing by extension alone could return it, so the test demands exactly abc.mp4.
        QVERIFY(FakeYtdlp::install(QStringLiteral("echo x > \"${OUT%.mp4}.temp.mp4\"; cp '%1' \"$OUT\"").arg(FakeYtdlp::sampleMp4())));
        const VideoDownloadResult r = manager.downloadVideo(videoLink, folder, QStringLiteral("abc"), {});
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(r.filePath, folder + QStringLiteral("/abc.mp4"));
    }

    void alreadyDownloadedFileIsNotNew()
    {
        const QString folder = TestSupport::freshFolder(QStringLiteral("again"));
        QVERIFY(writeFile(folder + QStringLiteral("/abc.mp4"), "in the library"));
        // The script reports the file as present and writes nothing. That is still a success with
        // a path, but createdByRun must be false, unlike in downloadsWithProgress, because the
        // file was there before the run.
        QVERIFY(FakeYtdlp::install(QStringLiteral("echo \"[download] $OUT has already been downloaded\"")));
        const VideoDownloadResult r = manager.downloadVideo(videoLink, folder, QStringLiteral("abc"), {});
        QVERIFY(r.ok);
        QCOMPARE(r.filePath, folder + QStringLiteral("/abc.mp4"));
        QVERIFY(!r.createdByRun);
    }
};

// The test class uses Q_OBJECT inside a .cpp file, so the matching moc file has to be included
// below for its slots to be found and linked.
TUNEMILL_TEST_GUILESS_MAIN(TestYtdlpRunner)
#include "tst_ytdlprunner.moc"
