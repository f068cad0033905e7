// Start-up of the real program over a library of 100,000 songs: time from process start to the
// main window built with the library table filled, and the resident memory then, next to
// Database::karaokeSongList alone on the same file; and, in this process, the window built and
// shown on screen.

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "BenchSupport.h"
#include "core/Logging.h"
#include "db/Database.h"
#include "ui/MainWindow.h"

using namespace BenchSupport;

namespace {

// Reads the resident size from Linux's /proc. A line such as "VmRSS:   123456 kB" loses its
// six-character label, is trimmed and split at the space, and gives 123456. The answer is -1 when
// the file cannot be opened, as for a process that is gone, or has no such line.
long residentKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Both fields start at -1 for "not measured". A negative ms is how startProgram tells main that
// the program never reported its library.
struct ProgramStart {
    double ms = -1;
    long rssKb = -1;
};

// Runs the program until its library is loaded (it then waits at the start-up checklist).
ProgramStart startProgram(const QString &home)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With the XDG variables gone, the program falls back to folders under HOME and so finds the
    // generated library. If they stayed, a user who has them set would have the program open the
    // real one. Removing the display variables keeps it off the desktop.
    for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("GST_PLUGIN_FEATURE_RANK"), QStringLiteral("dfbvideosink:none,fakeaudiosink:max"));
    process.setProcessEnvironment(env);
    // Both output streams land in one buffer, so the log line is found whichever stream the logger
    // writes to.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The run before this one ended with kill, which gives the program no chance to remove its own
    // lock file. On the first run there is nothing to remove and the call merely returns false.
    QFile::remove(home + QStringLiteral("/.local/share/Tunemill/Tunemill/tunemill.lock"));
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral(TUNEMILL_BINARY), {});
    QByteArray output;
    ProgramStart result;
    // The loop ends at the log line, after 60 s, or when the program exits by itself. Output is
    // gathered over all the reads because the line may arrive in two pieces. The 5 ms wait returns
    // early when data comes, so it adds little to the time.
    while (clock.elapsed() < 60000 && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(5);
        output += process.readAll();
        // The measurement hangs on this exact log text. If the program's wording changes, each
        // start runs into the time limit and counts as failed.
        if (output.contains("[MainWindow] Library loaded")) {
            result.ms = clock.nsecsElapsed() / 1e6;
            // The time is already stored, so this pause only lets the memory settle before it is
            // read. The process must still be running then, which is why the kill comes after.
            QTest::qWait(200);
            result.rssKb = residentKb(process.processId());
            break;
        }
    }
    process.kill();
    // Waiting for the end matters because the next run uses the same home folder and database
    // file.
    process.waitForFinished(10000);
    if (result.ms < 0)
        std::fprintf(stderr, "The program did not load its library:\n%s\n", output.constData());
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // These names are the program's own, unlike in the search-box benchmark, and match the
    // Tunemill/Tunemill folders in the data path built below.
    QApplication::setOrganizationName(QStringLiteral("Tunemill"));
    QApplication::setApplicationName(QStringLiteral("Tunemill"));
    Logging::ensureDefaultLogger()->set_level(spdlog::level::warn);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Main window start-up benchmark"));
    parser.addHelpOption();
    QCommandLineOption songsOption(QStringLiteral("songs"), QStringLiteral("Songs in the library."), QStringLiteral("n"),
                                   QStringLiteral("100000"));
    QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Runs of each figure."), QStringLiteral("n"),
                                  QStringLiteral("5"));
    parser.addOptions({songsOption, runsOption});
    parser.process(app);
    const int songCount = parser.value(songsOption).toInt();
    const int runs = std::max(1, parser.value(runsOption).toInt());

    QTemporaryDir home;
    // This is where Qt puts application data on Linux for that organization and application name
    // when HOME is the temporary folder. The started program finds the library there without being
    // given a path.
    const QString data = home.path() + QStringLiteral("/.local/share/Tunemill/Tunemill");
    QDir().mkpath(data);
    const QString path = data + QStringLiteral("/tunemill.db");
    QList<double> queryMs;
    {
        // The Database lives only in this block, so its connection is closed before the program is
        // started on the same file.
        Database db;
        if (!db.open(path))
            return 1;
        const QList<Song> songs = generatedLibrary(songCount);
        db.beginBulkOperation();
        for (const Song &s : songs)
            db.addSong(s);
        db.commitBulkOperation();
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer clock;
            clock.start();
            const QList<SongListItem> list = db.karaokeSongList();
            queryMs << clock.nsecsElapsed() / 1e6;
            // The program's start is later judged against this query, so a list of any other
            // length than the library stops the benchmark instead of giving a false base.
            if (list.size() != songCount)
                return 1;
        }
    }

    QList<double> startMs;
    QList<double> rssMb;
    for (int i = 0; i < runs; ++i) {
        const ProgramStart start = startProgram(home.path());
        if (start.ms < 0)
            return 1;
        startMs << start.ms;
        rssMb << start.rssKb / 1024.0;
    }

    // In this process: the window built over the same library, then shown.
    qputenv("HOME", home.path().toUtf8());
    QList<double> shownMs;
    for (int i = 0; i < runs; ++i) {
        // The clock covers building the window, waiting until it is exposed and handling the
        // events left over from showing it. Each pass destroys its window at the closing brace,
        // after the time is stored.
        QElapsedTimer clock;
        clock.start();
        MainWindowOptions options;
        options.dataFolder = data;
        MainWindow window(options);
        window.resize(1400, 800);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            return 1;
        QApplication::processEvents();
        shownMs << clock.nsecsElapsed() / 1e6;
    }

    // The query's median is the base of both ratios: a query of 150 ms and a start of 420 ms print
    // as 2.80x. The targets are only printed, and missing them does not change the exit code.
    const double query = median(queryMs);
    const double start = median(startMs);
    std::printf("library of %d songs, median of %d runs\n", songCount, runs);
    std::printf("%-44s %9.1f ms\n", "karaokeSongList alone", query);
    std::printf("%-44s %9.1f ms   (%.2fx the query; target under 2000 ms and within 3x)\n",
                "program start to window built, library filled", start, start / query);
    std::printf("%-44s %9.1f ms   (%.2fx the query)\n", "window built and shown, in process", median(shownMs),
                median(shownMs) / query);
    std::printf("%-44s %9.1f MB   (target under 300 MB)\n", "resident memory after start-up", median(rssMb));
    return 0;
}
