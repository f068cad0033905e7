#pragma once

#include <array>

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QRgb>

// Interprets a CD+G packet stream into a 300 x 216 picture of 16 colours. The decoder has no
// clock of its own: the caller moves it to a song position and it applies every packet before it.
class CdgDecoder {
public:
    static constexpr int screenWidth = 300;
    static constexpr int screenHeight = 216;
    static constexpr int packetSize = 24;
    static constexpr int packetsPerSecond = 300;

    // Keeps the stream and resets the screen. A trailing partial packet is never applied.
    void setData(const QByteArray &bytes);
    // Black screen, opaque black palette, nothing applied.
    void reset();
    // Brings the screen to the song position. Moving forward applies only the new packets;
    // moving backward replays the stream from its first packet.
    void seekToMs(qint64 ms);
    // Applies one packet; indices outside the stream are ignored.
    void applyPacket(int index);
    // A fresh indexed copy of the screen with the current palette (black before any data).
    QImage toImage() const;

    int packetCount() const { return int(data.size() / packetSize); }
    int lastAppliedPacket() const { return lastApplied; }
    const QByteArray &screen() const { return pixels; }
    const std::array<QRgb, 16> &colours() const { return palette; }
    // The part of the screen (in screen pixels) that may look different since the last call, and
    // forgets it: a tile write gives its tile, anything else that can alter the picture (a reset,
    // a preset, a scroll, a colour table) the whole screen. Empty when nothing visible changed.
    QRect takeChangedArea();

private:
    using DataBytes = std::array<quint8, 16>;

    void tileBlock(const DataBytes &d, bool xorMode);
    void scroll(const DataBytes &d, bool copyMode);
    // Shifts are signed and at most one tile: 6 pixels across, 12 down.
    void scrollHorizontal(int shift, bool copyMode, quint8 fill);
    void scrollVertical(int shift, bool copyMode, quint8 fill);
    void loadColourTable(const DataBytes &d, int first);
    void markChanged(const QRect &area) { changed |= area; }
    void markAllChanged() { changed = wholeScreen(); }
    static constexpr QRect wholeScreen() { return QRect(0, 0, screenWidth, screenHeight); }

    QByteArray data;
    QByteArray pixels;
    std::array<QRgb, 16> palette {};
    int lastApplied = -1;
    QRect changed;
};
