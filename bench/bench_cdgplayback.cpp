// CPU cost of CD+G playback in a full-HD singer window, and the regularity of the 40 ms poll.
// Prints its figures; run through bench/run-cdg-playback (see README.md).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include "../tests/playback/PlaybackFixtures.h"
#include "core/Logging.h"
#include "playback/PlaybackController.h"
#include "singer/SingerWindow.h"

namespace {

double cpuSeconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// A busy CD+G stream: a colour table, then a tile block in every packet, sweeping the screen,
// with an XOR pass and a scroll now and then, so each tick has a dozen packets of real work.
QByteArray busyCdg(int seconds)
{
    const int packets = seconds * 300;
    QByteArray data(packets * 24, '\0');
    for (int i = 0; i < packets; ++i) {
        char *p = data.data() + i * 24;
        p[0] = 9;
        if (i % 3000 == 0) {
            p[1] = 30;
            for (int k = 0; k < 16; ++k)
                p[4 + k] = char((k * 11 + i / 3000) & 0x3F);
        } else if (i % 600 == 599) {
            p[1] = 24;
            p[4] = 0;
            p[5] = 0x10;
            p[6] = 0x20;
        } else {
            p[1] = (i % 7 == 0) ? 38 : 6;
            p[4] = char(i % 16);
            p[5] = char((i / 16) % 16);
            p[6] = char((i / 50) % 18);
            p[7] = char(i % 50);
            for (int j = 0; j < 12; ++j)
                p[8 + j] = char((i * 5 + j * 13) & 0x3F);
        }
    }
    return data;
}

// A lyric page as a karaoke track draws it: every 16 s the screen is cleared and four lines of
// two tile rows are drawn, each line at once at the start of its 4 s and then highlighted as it
// is sung by XOR tiles spread over those 4 s. Nine packets in ten are idle.
QByteArray lyricCdg(int seconds)
{
    constexpr int linePackets = 4 * 300;
    constexpr int lineColumns = 30;
    const int packets = seconds * 300;
    QByteArray data(packets * 24, '\0');
    const auto graphics = [&data](int i, char instruction) {
        char *p = data.data() + i * 24;
        p[0] = 9;
        p[1] = instruction;
        return p + 4;
    };
    const auto tile = [&](int i, bool xorMode, int row, int column) {
        char *d = graphics(i, xorMode ? 38 : 6);
        d[0] = xorMode ? 0 : 2;
        d[1] = xorMode ? 3 : 1;
        d[2] = char(row);
        d[3] = char(column);
        for (int j = 0; j < 12; ++j)
            d[4 + j] = char((row * 7 + column * 3 + j * 13) & 0x3F);
    };
    for (int start = 0; start + linePackets <= packets; start += linePackets) {
        const int line = (start / linePackets) % 4;
        int i = start;
        if (line == 0) {
            char *colours = graphics(i++, 30);
            for (int k = 0; k < 16; ++k)
                colours[k] = char((k * 11) & 0x3F);
            graphics(i++, 1);
        }
        const int row = 3 + line * 4;
        for (int k = 0; k < 2 * lineColumns; ++k)
            tile(i++, false, row + k / lineColumns, 10 + k % lineColumns);
        const int sung = i;
        for (int k = 0; k < 2 * lineColumns; ++k)
            tile(sung + k * (start + linePackets - sung) / (2 * lineColumns), true, row + k % 2, 10 + k / 2);
    }
    return data;
}

double percentile(QList<double> values, double q)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const int index = std::clamp(int(std::ceil(q * values.size())) - 1, 0, int(values.size()) - 1);
    return values[index];
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Logging::ensureDefaultLogger();
    spdlog::set_level(spdlog::level::warn);

    int seconds = 60;
    const QStringList args = app.arguments();
    const int at = args.indexOf(QStringLiteral("--seconds"));
    if (at >= 0 && at + 1 < args.size())
        seconds = std::max(2, args[at + 1].toInt());
    QSize size(1920, 1080);
    const int sizeAt = args.indexOf(QStringLiteral("--size"));
    if (sizeAt >= 0 && sizeAt + 1 < args.size()) {
        const QStringList wh = args[sizeAt + 1].split(QLatin1Char('x'));
        if (wh.size() == 2)
            size = QSize(wh[0].toInt(), wh[1].toInt());
    }

    const bool lyrics = args.contains(QStringLiteral("--lyrics"));

    QTemporaryDir dir;
    const QString audio = dir.filePath(QStringLiteral("song.mp3"));
    const QString cdg = dir.filePath(QStringLiteral("song.cdg"));
    const QByteArray graphics = lyrics ? lyricCdg(seconds) : busyCdg(seconds);
    if (!PlaybackFixtures::makeTone(audio, seconds * 1000) || !PlaybackFixtures::writeFile(cdg, graphics)) {
        std::fprintf(stderr, "couldn't make the test song\n");
        return 1;
    }

    SingerWindow window;
    window.resize(size);
    window.show();
    PlaybackController controller(&window, nullptr);

    QElapsedTimer wall;
    QList<qint64> tickNs;
    QObject::connect(&controller, &PlaybackController::positionChanged, &controller,
                     [&](qlonglong) { tickNs.append(wall.nsecsElapsed()); });
    double processStart = 0, threadStart = 0, processEnd = 0, threadEnd = 0;
    qint64 wallNs = 0;
    QObject::connect(&controller, &PlaybackController::playbackStopped, &app, [&] {
        processEnd = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        threadEnd = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        wallNs = wall.nsecsElapsed();
        app.quit();
    });

    QString error;
    wall.start();
    processStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    threadStart = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    if (!controller.play(PlaybackFixtures::cdgSong(audio, cdg), &error)) {
        std::fprintf(stderr, "play failed: %s\n", qPrintable(error));
        return 1;
    }
    app.exec();

    const double wallSeconds = double(wallNs) / 1e9;
    std::printf("CD+G playback, singer window %dx%d, song of %d s (played %.1f s), %s stream\n", window.width(),
                window.height(), seconds, wallSeconds, lyrics ? "lyric" : "busy");
    std::printf("  CPU, whole process:  %.2f%% of one core (%.3f s CPU per s of song)\n",
                100.0 * (processEnd - processStart) / wallSeconds, (processEnd - processStart) / wallSeconds);
    std::printf("  CPU, GUI thread:     %.2f%% of one core (decoder, poll and paint)\n",
                100.0 * (threadEnd - threadStart) / wallSeconds);

    // Each tick against the 40 ms grid started by the first one, and against the tick before.
    QList<double> offSchedule, offInterval;
    for (int k = 1; k < tickNs.size(); ++k) {
        offSchedule << std::abs(double(tickNs[k] - tickNs[0]) / 1e6 - 40.0 * k);
        offInterval << std::abs(double(tickNs[k] - tickNs[k - 1]) / 1e6 - 40.0);
    }
    std::printf("  poll ticks: %lld\n", qint64(tickNs.size()));
    std::printf("  off schedule (ms): p50 %.2f  p99 %.2f  max %.2f\n", percentile(offSchedule, 0.5),
                percentile(offSchedule, 0.99), percentile(offSchedule, 1.0));
    std::printf("  interval - 40 ms (ms): p50 %.2f  p99 %.2f  max %.2f\n", percentile(offInterval, 0.5),
                percentile(offInterval, 0.99), percentile(offInterval, 1.0));
    std::printf("  targets: CPU under 10%% of one core; p99 off schedule under 10 ms\n");
    return 0;
}
