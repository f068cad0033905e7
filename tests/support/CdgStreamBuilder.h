#pragma once

#include <array>
#include <initializer_list>

#include <QByteArray>
#include <QRandomGenerator>

namespace TestSupport {

// Writes CD+G packet streams for tests and benchmarks: 24-byte packets, command 9 for graphics.
class CdgStreamBuilder {
public:
    enum ScrollMove : quint8 { NoMove = 0x00, Forward = 0x10, Backward = 0x20 };

    // A raw packet; bytes beyond the sixteen data bytes stay zero.
    CdgStreamBuilder &packet(quint8 instruction, const QByteArray &dataBytes, quint8 command = 9);
    CdgStreamBuilder &packet(quint8 instruction, std::initializer_list<int> dataBytes, quint8 command = 9);
    // A packet that is not graphics (command 0).
    CdgStreamBuilder &idle(int count = 1);
    CdgStreamBuilder &memoryPreset(int colour, int repeat = 0);
    CdgStreamBuilder &borderPreset(int colour);
    // rows: twelve 6-bit rows, bit 0x20 leftmost.
    CdgStreamBuilder &tile(int colour0, int colour1, int rowField, int columnField,
                           const std::array<quint8, 12> &rows, bool xorMode = false);
    // Horizontal moves: Forward = right; vertical moves: Forward = down.
    CdgStreamBuilder &scroll(bool copyMode, int fill, ScrollMove horizontal, ScrollMove vertical);
    // Eight 12-bit colours 0xRGB into entries 0-7 (low) or 8-15 (high).
    CdgStreamBuilder &colourTable(bool high, const std::array<quint16, 8> &rgb);
    CdgStreamBuilder &defineTransparent(int colour);
    CdgStreamBuilder &rawBytes(const QByteArray &bytes);

    const QByteArray &bytes() const { return stream; }
    int packetCount() const { return int(stream.size() / 24); }

private:
    QByteArray stream;
};

// Twelve random 6-bit tile rows.
std::array<quint8, 12> randomTileRows(QRandomGenerator &random);

// Milliseconds at which a seek lands exactly on the given packet.
qint64 cdgMsForPacket(int packet);

} // namespace TestSupport
