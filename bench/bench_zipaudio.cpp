// Taking a huge audio entry out of a karaoke zip pack, as a song start does: how long it takes,
// the longest the event loop was held meanwhile, how long deleting the file holds the thread that
// deletes it (the playback controller does that on a worker thread), and what happens to an
// entry over the limit.
//
//   build/bench/bench_zipaudio                  # a 2,000,000,000-byte entry, then a 3,000,000,000-byte one
//   build/bench/bench_zipaudio --megabytes 500
#include <algorithm>
#include <cstdio>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include "playback/KaraokeZipPack.h"
#include "support/ZipFixture.h"

namespace {

struct Run {
    bool ok = false;
    QString error;
    qint64 fileBytes = 0;
    qint64 elapsedMs = 0;
    qint64 longestBlockMs = 0;
    qint64 deleteMs = -1;
};

Run takeOut(const QString &pack)
{
    Run run;
    QElapsedTimer sinceTick;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { run.longestBlockMs = std::max(run.longestBlockMs, sinceTick.restart()); });
    tick.start(5);
    sinceTick.start();
    QElapsedTimer clock;
    clock.start();
    QString temp;
    run.ok = KaraokeZipPack::extractAudio(pack, QStringLiteral("song.mp3"), &temp, &run.error);
    run.elapsedMs = clock.elapsed();
    // The tick after the call closes the gap it may have held.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 20)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (run.ok) {
        run.fileBytes = QFileInfo(temp).size();
        QElapsedTimer deleting;
        deleting.start();
        if (QFile::remove(temp))
            run.deleteMs = deleting.elapsed();
    }
    return run;
}

// Counts matching files in the shared temp folder, including those from earlier runs. takeOut()
// has already deleted its own result, so a clean folder gives 0 after success and refusal alike.
int leftovers()
{
    return int(QDir(QDir::tempPath()).entryList({QStringLiteral("tunemill-zipplay-*")}, QDir::Files).size());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    QCommandLineOption megabytes(QStringLiteral("megabytes"), QStringLiteral("Size of the entry under the limit, in MB."),
                                 QStringLiteral("n"), QStringLiteral("2000"));
    parser.addOption(megabytes);
    parser.addHelpOption();
    parser.process(app);

    QTemporaryDir work;
    const qint64 under = parser.value(megabytes).toLongLong() * 1000 * 1000;
    const qint64 over = 3000LL * 1000 * 1000;
    std::printf("Audio taken out of a zip pack (limit %llu bytes)\n", static_cast<unsigned long long>(KaraokeZipPack::maxAudioBytes));
    for (const qint64 size : {under, over}) {
        const QString pack = work.filePath(QStringLiteral("pack-%1.zip").arg(size));
        TestSupport::ZipEntry audio{QStringLiteral("song.mp3"), {}};
        audio.zeroBytes = size;
        if (!TestSupport::writeZip(pack, {{QStringLiteral("song.cdg"), QByteArray(24 * 300, '\0')}, audio})) {
            std::printf("  couldn't write the pack\n");
            return 1;
        }
        const Run run = takeOut(pack);
        std::printf("  %lld-byte entry in a %.1f MB pack: %s in %lld ms; longest loop block %lld ms; %s; leftover files %d\n",
                    static_cast<long long>(size), double(QFileInfo(pack).size()) / 1e6, run.ok ? "taken out" : "refused",
                    static_cast<long long>(run.elapsedMs), static_cast<long long>(run.longestBlockMs),
                    run.ok ? qPrintable(QStringLiteral("%1 bytes written").arg(run.fileBytes)) : qPrintable(run.error),
                    leftovers());
        if (run.deleteMs >= 0)
            std::printf("    deleting the taken-out file held the deleting thread for %lld ms\n",
                        static_cast<long long>(run.deleteMs));
        QFile::remove(pack);
    }
    return 0;
}
