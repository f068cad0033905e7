/*
 * Replays graphics packets onto a screen held as one byte per pixel, row after row, each byte
 * being a palette index. seekToMs turns a time into a packet number and applies the packets after
 * lastApplied in order, because tiles, XOR and scrolls build on what earlier packets left.
 * applyPacket unpacks one packet and hands it to a helper that edits pixels or palette in place.
 * Each edit also widens the changed area, which gathers until takeChangedArea collects and clears
 * it.
 */
#include "singer/CdgDecoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace {

constexpr int screenBytes = CdgDecoder::screenWidth * CdgDecoder::screenHeight;
// Tiles of this size divide the screen into 50 columns and 18 rows.
constexpr int tileWidth = 6;
constexpr int tileHeight = 12;

enum Instruction : quint8 {
    MemoryPreset = 1,
    BorderPreset = 2,
    TileBlockNormal = 6,
    ScrollPreset = 20,
    ScrollCopy = 24,
    DefineTransparentColour = 28,
    LoadColourTableLow = 30,
    LoadColourTableHigh = 31,
    TileBlockXor = 38,
};

// Shift along the axis: +step, -step or none, from the two command bits.
int scrollShift(quint8 command, int step)
{
    // Only bits 4 and 5 count: 0x10 moves right or down, 0x20 left or up, and both or neither set
    // means no move.
    switch (command & 0x30) {
    case 0x10:
        return step;
    case 0x20:
        return -step;
    default:
        return 0;
    }
}

} // namespace

void CdgDecoder::setData(const QByteArray &bytes)
{
    data = bytes;
    reset();
}

void CdgDecoder::reset()
{
    pixels.fill('\0', screenBytes);
    palette.fill(0xFF000000u);
    // With -1 here the next seek starts at packet 0.
    lastApplied = -1;
    markAllChanged();
}

void CdgDecoder::seekToMs(qint64 ms)
{
    if (data.isEmpty())
        return;
    // Positions far beyond any song are held so the arithmetic cannot overflow.
    const qint64 heldMs = std::min<qint64>(ms, std::numeric_limits<qint64>::max() / packetsPerSecond);
    // At 300 packets a second, 10 ms gives packet 3 and 1000 ms gives packet 300. The target
    // itself is applied too, so position 0 already applies packet 0.
    qint64 target = heldMs * packetsPerSecond / 1000;
    if (target < 0)
        target = -1;
    // Stops at the last whole packet. Data shorter than one packet has a count of 0, which makes
    // the target -1 and applies nothing.
    target = std::min<qint64>(target, packetCount() - 1);
    // Packets cannot be undone, so going back means starting from a blank screen and replaying up
    // to the target.
    if (target < lastApplied)
        reset();
    for (qint64 i = lastApplied + 1; i <= target; ++i)
        applyPacket(int(i));
    lastApplied = int(std::max<qint64>(target, -1));
}

void CdgDecoder::applyPacket(int index)
{
    if (index < 0 || index >= packetCount())
        return;
    const auto *packet = reinterpret_cast<const quint8 *>(data.constData()) + qsizetype(index) * packetSize;
    // Each byte carries six useful bits, so the top two are masked off here and below. Packets
    // with another command leave the screen alone.
    if ((packet[0] & 0x3F) != 9)
        return;
    const quint8 instruction = packet[1] & 0x3F;
    DataBytes d;
    // The sixteen data bytes sit at offsets 4 to 19; the parity bytes on either side are not
    // checked.
    for (int i = 0; i < 16; ++i)
        d[i] = packet[4 + i] & 0x3F;

    auto *screen = reinterpret_cast<quint8 *>(pixels.data());
    switch (instruction) {
    case MemoryPreset:
        // The low bits of d[1] are a repeat number. Only number 0 clears the screen; the repeats
        // are skipped.
        if ((d[1] & 0x0F) == 0) {
            std::memset(screen, d[0] & 0x0F, screenBytes);
            markAllChanged();
        }
        break;
    case BorderPreset: {
        const quint8 colour = d[0] & 0x0F;
        // The border is one tile thick, 12 rows above and below and 6 columns at each side,
        // leaving the inner 288 x 192 pixels untouched.
        std::memset(screen, colour, tileHeight * screenWidth);
        std::memset(screen + (screenHeight - tileHeight) * screenWidth, colour, tileHeight * screenWidth);
        for (int row = tileHeight; row < screenHeight - tileHeight; ++row) {
            quint8 *line = screen + row * screenWidth;
            std::memset(line, colour, tileWidth);
            std::memset(line + screenWidth - tileWidth, colour, tileWidth);
        }
        markAllChanged();
        break;
    }
    case TileBlockNormal:
        tileBlock(d, false);
        break;
    case TileBlockXor:
        tileBlock(d, true);
        break;
    case ScrollPreset:
        scroll(d, false);
        break;
    case ScrollCopy:
        scroll(d, true);
        break;
    case DefineTransparentColour:
        break;
    case LoadColourTableLow:
        loadColourTable(d, 0);
        break;
    case LoadColourTableHigh:
        loadColourTable(d, 8);
        break;
    default:
        break;
    }
}

void CdgDecoder::tileBlock(const DataBytes &d, bool xorMode)
{
    const quint8 colour0 = d[0] & 0x0F;
    const quint8 colour1 = d[1] & 0x0F;
    const int y0 = (d[2] & 0x1F) * tileHeight;
    const int x0 = (d[3] & 0x3F) * tileWidth;
    // The packet can name a row up to 31 and a column up to 63, far outside the 18 x 50 grid. The
    // mark is clipped here and the loops below stop at the screen edges, so such a tile writes
    // nothing out of bounds.
    markChanged(QRect(x0, y0, tileWidth, tileHeight).intersected(wholeScreen()));
    auto *screen = reinterpret_cast<quint8 *>(pixels.data());
    for (int j = 0; j < tileHeight; ++j) {
        const int y = y0 + j;
        if (y >= screenHeight)
            break;
        const quint8 bits = d[4 + j];
        quint8 *line = screen + y * screenWidth;
        for (int i = 0; i < tileWidth; ++i) {
            const int x = x0 + i;
            if (x >= screenWidth)
                break;
            // Bit 5 is the leftmost pixel: bits 100001 give colour1 to the first and last pixel
            // and colour0 to the four between.
            const quint8 colour = (bits & (0x20 >> i)) ? colour1 : colour0;
            // XOR works on palette indices, not on colours: 5 ^ 3 gives 6. Both operands are below
            // 16, so the result is too, and drawing the same tile twice restores the pixels.
            line[x] = xorMode ? quint8(line[x] ^ colour) : colour;
        }
    }
}

void CdgDecoder::scroll(const DataBytes &d, bool copyMode)
{
    const quint8 fill = d[0] & 0x0F;
    markAllChanged();
    // Both directions can be set in one packet; the vertical move then works on the rows already
    // shifted sideways.
    scrollHorizontal(scrollShift(d[1], tileWidth), copyMode, fill);
    scrollVertical(scrollShift(d[2], tileHeight), copyMode, fill);
}

// Each row moves by itself: new[k] = old[k - shift], the vacated pixels wrapping round within the
// row (copy) or taking the fill colour (preset). The screen moves as one block; only the few
// pixels that would cross into the neighbouring row are put right afterwards.
void CdgDecoder::scrollHorizontal(int shift, bool copyMode, quint8 fill)
{
    if (shift == 0)
        return;
    const int s = std::abs(shift);
    // For a shift of 6 the pixels pushed out are columns 294 to 299 and the gap opens at column 0;
    // for -6 it is the other way round.
    const int keptOffset = shift > 0 ? screenWidth - s : 0;
    const int vacatedOffset = shift > 0 ? 0 : screenWidth - s;
    // Sized for the largest shift, 6 pixels in each of 216 rows. A larger step would overrun it.
    quint8 wrapped[screenHeight * tileWidth];
    auto *screen = reinterpret_cast<quint8 *>(pixels.data());
    if (copyMode) {
        for (int row = 0; row < screenHeight; ++row)
            std::memcpy(wrapped + row * s, screen + row * screenWidth + keptOffset, s);
    }
    // Column 299 of row 0 moves to byte 305, which is column 5 of row 1. That lies in the strip
    // the loop below overwrites.
    if (shift > 0)
        std::memmove(screen + s, screen, screenBytes - s);
    else
        std::memmove(screen, screen + s, screenBytes - s);
    for (int row = 0; row < screenHeight; ++row) {
        quint8 *vacated = screen + row * screenWidth + vacatedOffset;
        if (copyMode)
            std::memcpy(vacated, wrapped + row * s, s);
        else
            std::memset(vacated, fill, s);
    }
}

// Every column moves by the same number of rows, so whole rows move as one block; the result is
// the same as moving each column by itself.
void CdgDecoder::scrollVertical(int shift, bool copyMode, quint8 fill)
{
    if (shift == 0)
        return;
    const int bandBytes = std::abs(shift) * screenWidth;
    const int restBytes = screenBytes - bandBytes;
    // Holds one band of 12 rows, the largest vertical shift. The band must be saved before the
    // move overwrites it.
    quint8 scratch[tileHeight * screenWidth];
    auto *screen = reinterpret_cast<quint8 *>(pixels.data());
    if (shift > 0) {
        if (copyMode)
            std::memcpy(scratch, screen + restBytes, bandBytes);
        std::memmove(screen + bandBytes, screen, restBytes);
        if (copyMode)
            std::memcpy(screen, scratch, bandBytes);
        else
            std::memset(screen, fill, bandBytes);
    } else {
        if (copyMode)
            std::memcpy(scratch, screen, bandBytes);
        std::memmove(screen, screen + bandBytes, restBytes);
        if (copyMode)
            std::memcpy(screen + restBytes, scratch, bandBytes);
        else
            std::memset(screen + restBytes, fill, bandBytes);
    }
}

void CdgDecoder::loadColourTable(const DataBytes &d, int first)
{
    // Pixels store indices, so a new palette entry recolours pixels already drawn anywhere on the
    // screen.
    markAllChanged();
    for (int k = 0; k < 8; ++k) {
        const quint8 hi = d[2 * k];
        const quint8 lo = d[2 * k + 1];
        // Two six-bit bytes hold four bits each of red, green and blue, with green split across
        // them. Multiplying by 17 spreads 0 to 15 over 0 to 255. For hi 0x2D and lo 0x2A the parts
        // are 11, 6 and 10, giving 0xFFBB66AA.
        const QRgb red4 = (hi >> 2) & 0x0F;
        const QRgb green4 = ((hi & 0x03) << 2) | ((lo >> 4) & 0x03);
        const QRgb blue4 = lo & 0x0F;
        palette[first + k] = 0xFF000000u | (red4 * 17) << 16 | (green4 * 17) << 8 | (blue4 * 17);
    }
}

QRect CdgDecoder::takeChangedArea()
{
    return std::exchange(changed, QRect());
}

QImage CdgDecoder::toImage() const
{
    QImage image(screenWidth, screenHeight, QImage::Format_Indexed8);
    image.setColorTable(QList<QRgb>(palette.begin(), palette.end()));
    // There are no pixels to copy until setData or reset has run once.
    if (pixels.size() != screenBytes) {
        image.fill(0);
        return image;
    }
    const auto *screen = reinterpret_cast<const uchar *>(pixels.constData());
    for (int row = 0; row < screenHeight; ++row)
        std::memcpy(image.scanLine(row), screen + row * screenWidth, screenWidth);
    return image;
}
