// Prints how long the CD+G decoder takes to replay a whole five-minute song after a backward seek,
// and how long one paint of the render widget takes at 1920 x 1080.
//
//   build/bench/bench_cdg [--repeat N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

#include "singer/CdgDecoder.h"
#include "singer/CdgRenderWidget.h"
#include "support/CdgStreamBuilder.h"

using TestSupport::CdgStreamBuilder;
using TestSupport::randomTileRows;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int songPackets = 5 * 60 * 300;
constexpr qint64 songEndMs = 5 * 60 * 1000;
constexpr int screenBytes = 300 * 216;

// What a karaoke track mostly holds: tiles drawing lyrics, wiped now and then, the odd colour
// change, and idle packets in between.
QByteArray typicalStream()
{
    QRandomGenerator random(1);
    CdgStreamBuilder b;
    b.colourTable(false, {0x000, 0xFFF, 0x00F, 0xF00, 0x0F0, 0xFF0, 0x0FF, 0xF0F}).memoryPreset(0).borderPreset(2);
    while (b.packetCount() < songPackets) {
        const int pick = random.bounded(100);
        if (pick < 70)
            b.tile(random.bounded(16), random.bounded(16), random.bounded(18), random.bounded(50), randomTileRows(random),
                   pick < 20);
        else if (pick < 98)
            b.idle();
        else if (pick < 99)
            b.colourTable(random.bounded(2), {0x111, 0x222, 0x333, 0x444, 0x555, 0x666, 0x777, 0x888});
        else
            b.memoryPreset(random.bounded(16));
    }
    return b.bytes();
}

// The worst a stream can ask of the decoder: every packet moves or clears the whole screen.
// Returns the stream and the number of whole-screen passes its packets make.
QByteArray pathologicalStream(qint64 *screenPasses)
{
    QRandomGenerator random(2);
    CdgStreamBuilder b;
    const CdgStreamBuilder::ScrollMove moves[] = {CdgStreamBuilder::NoMove, CdgStreamBuilder::Forward,
                                                  CdgStreamBuilder::Backward};
    *screenPasses = 0;
    while (b.packetCount() < songPackets) {
        if (random.bounded(10) == 0) {
            b.memoryPreset(random.bounded(16));
            *screenPasses += 1;
            continue;
        }
        const auto horizontal = moves[random.bounded(3)];
        auto vertical = moves[random.bounded(3)];
        if (horizontal == CdgStreamBuilder::NoMove && vertical == CdgStreamBuilder::NoMove)
            vertical = CdgStreamBuilder::Forward;
        b.scroll(random.bounded(2), random.bounded(16), horizontal, vertical);
        *screenPasses += (horizontal != CdgStreamBuilder::NoMove) + (vertical != CdgStreamBuilder::NoMove);
    }
    return b.bytes();
}

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
    double best = 1e300;
    double median = 0;
};

template<typename Work>
Figures measure(int repeat, Work work)
{
    std::vector<double> times;
    for (int i = 0; i < repeat; ++i) {
        const auto start = Clock::now();
        work();
        times.push_back(millisecondsSince(start));
    }
    std::sort(times.begin(), times.end());
    return {times.front(), times[times.size() / 2]};
}

// From the end of the song back to the start and on to the end again: a full replay.
Figures replay(const QByteArray &stream, int repeat)
{
    CdgDecoder decoder;
    decoder.setData(stream);
    decoder.seekToMs(songEndMs);
    return measure(repeat, [&] {
        decoder.seekToMs(0);
        decoder.seekToMs(songEndMs);
    });
}

// memmove of the same bytes the decoder moves: one overlapping move of a whole screen a pass.
Figures plainMemmove(qint64 screenPasses, int repeat)
{
    std::vector<unsigned char> buffer(screenBytes + 3600, 1);
    volatile unsigned char sink = 0;
    const Figures figures = measure(repeat, [&] {
        for (qint64 pass = 0; pass < screenPasses; ++pass) {
            const int shift = (pass & 1) ? 3600 : 6;
            std::memmove(buffer.data() + shift, buffer.data(), screenBytes);
            buffer[pass % 97] ^= 1;
        }
        sink = buffer[screenBytes / 2];
    });
    (void)sink;
    return figures;
}

Figures paint(const QByteArray &stream, int repeat)
{
    CdgRenderWidget widget;
    widget.resize(1920, 1080);
    widget.loadFromData(stream);
    widget.setPositionMs(songEndMs / 2);
    QImage target(1920, 1080, QImage::Format_RGB32);
    // Alternating heights change the picture's size, so every paint samples the whole picture
    // afresh, as after a clear or a palette change.
    bool taller = false;
    return measure(repeat * 20, [&] {
        taller = !taller;
        widget.resize(1920, taller ? 1080 : 1079);
        QPainter painter(&target);
        widget.render(&painter);
    });
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int repeat = 15;
    const QStringList args = app.arguments();
    const qsizetype at = args.indexOf(QStringLiteral("--repeat"));
    if (at >= 0 && at + 1 < args.size())
        repeat = std::max(1, args.at(at + 1).toInt());

    const QByteArray typical = typicalStream();
    qint64 screenPasses = 0;
    const QByteArray pathological = pathologicalStream(&screenPasses);

    std::printf("CD+G decoder, five-minute streams of %d packets, %d runs each\n", songPackets, repeat);
    const Figures typicalReplay = replay(typical, repeat);
    std::printf("  typical stream, full replay:       best %8.2f ms, median %8.2f ms   (target < 20 ms)\n",
                typicalReplay.best, typicalReplay.median);
    const Figures worstReplay = replay(pathological, repeat);
    const Figures baseline = plainMemmove(screenPasses, repeat);
    std::printf("  pathological stream, full replay:  best %8.2f ms, median %8.2f ms\n", worstReplay.best,
                worstReplay.median);
    std::printf("  memmove of the same %lld screens:  best %8.2f ms, median %8.2f ms\n",
                static_cast<long long>(screenPasses), baseline.best, baseline.median);
    std::printf("  pathological / memmove:            %.2f (best), %.2f (median)   (target <= 2)\n",
                worstReplay.best / baseline.best, worstReplay.median / baseline.median);
    const Figures painting = paint(typical, repeat);
    std::printf("Render widget, one paint at 1920 x 1080: best %.3f ms, median %.3f ms   (target < 4 ms)\n",
                painting.best, painting.median);
    return 0;
}
