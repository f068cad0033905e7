/*
 * Appends packets to one growing byte stream, and each call returns the builder so calls can be
 * chained. The graphics methods only arrange data bytes and hand them to packet(), which fixes the
 * layout.
 */
#include "support/CdgStreamBuilder.h"

namespace TestSupport {

CdgStreamBuilder &CdgStreamBuilder::packet(quint8 instruction, const QByteArray &dataBytes, quint8 command)
{
    // Data sits in bytes 4 to 19; bytes 2, 3 and 20 to 23 stay zero. Data past sixteen bytes is
    // dropped.
    QByteArray p(24, '\0');
    p[0] = char(command);
    p[1] = char(instruction);
    for (int i = 0; i < 16 && i < dataBytes.size(); ++i)
        p[4 + i] = dataBytes[i];
    stream.append(p);
    return *this;
}

CdgStreamBuilder &CdgStreamBuilder::packet(quint8 instruction, std::initializer_list<int> dataBytes, quint8 command)
{
    QByteArray d;
    for (int b : dataBytes)
        d.append(char(b));
    return packet(instruction, d, command);
}

CdgStreamBuilder &CdgStreamBuilder::idle(int count)
{
    stream.append(QByteArray(24 * count, '\0'));
    return *this;
}

CdgStreamBuilder &CdgStreamBuilder::memoryPreset(int colour, int repeat)
{
    return packet(1, {colour, repeat});
}

CdgStreamBuilder &CdgStreamBuilder::borderPreset(int colour)
{
    return packet(2, {colour});
}

CdgStreamBuilder &CdgStreamBuilder::tile(int colour0, int colour1, int rowField, int columnField,
                                         const std::array<quint8, 12> &rows, bool xorMode)
{
    // Four header bytes and twelve rows fill the sixteen data bytes exactly.
    QByteArray d;
    for (int b : {colour0, colour1, rowField, columnField})
        d.append(char(b));
    for (quint8 row : rows)
        d.append(char(row));
    return packet(xorMode ? 38 : 6, d);
}

CdgStreamBuilder &CdgStreamBuilder::scroll(bool copyMode, int fill, ScrollMove horizontal, ScrollMove vertical)
{
    return packet(copyMode ? 24 : 20, {fill, horizontal, vertical});
}

CdgStreamBuilder &CdgStreamBuilder::colourTable(bool high, const std::array<quint16, 8> &rgb)
{
    QByteArray d;
    for (quint16 colour : rgb) {
        // Green is split across both bytes: 0xA7C has r=10, g=7, b=12 and gives 0x29, 0x3C.
        const int r = (colour >> 8) & 0xF, g = (colour >> 4) & 0xF, b = colour & 0xF;
        d.append(char((r << 2) | (g >> 2)));
        d.append(char(((g & 0x3) << 4) | b));
    }
    return packet(high ? 31 : 30, d);
}

CdgStreamBuilder &CdgStreamBuilder::defineTransparent(int colour)
{
    return packet(28, {colour});
}

CdgStreamBuilder &CdgStreamBuilder::rawBytes(const QByteArray &bytes)
{
    stream.append(bytes);
    return *this;
}

std::array<quint8, 12> randomTileRows(QRandomGenerator &random)
{
    std::array<quint8, 12> rows;
    for (quint8 &row : rows)
        row = quint8(random.bounded(64));
    return rows;
}

qint64 cdgMsForPacket(int packet)
{
    // Rounds up at 300 packets a second: packet 1 gives 4 ms, as 3 ms would still fall in packet
    // 0. Widening first keeps the product from overflowing int.
    return (qint64(packet) * 1000 + 299) / 300;
}

} // namespace TestSupport
