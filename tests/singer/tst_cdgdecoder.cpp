/*
 * Tests CdgDecoder against two kinds of truth: ffmpeg's pictures of long seeded streams, and
 * hand-built streams whose pixels can be worked out on paper. A test builds its bytes with
 * CdgStreamBuilder, hands them to setData(), moves with seekToMs() and then reads the screen, the
 * colours, the changed area or an image. The screen holds one colour index per byte, 300 by 216,
 * row by row, and turns into RGB only through the colour table. Qt Test runs each function ending
 * in _data first, then calls the test of the same name once for each row. The ffmpeg comparison
 * needs the ffprobe and ffmpeg programs to be startable by name.
 */
#include <QtTest>

#include <QProcess>
#include <QRandomGenerator>

#include "singer/CdgDecoder.h"
#include "support/CdgStreamBuilder.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

using TestSupport::CdgStreamBuilder;
using TestSupport::randomTileRows;
using TestSupport::cdgMsForPacket;

namespace {

// 194400 bytes, the size of one rgb24 picture. decodeWithFfmpeg() cuts ffmpeg's raw output into
// pieces of this size, and rgbOf() builds pictures of the same size.
constexpr int frameBytes = 300 * 216 * 3;

// Kinds of packets a generated stream may hold.
enum Ops : unsigned {
    // Each kind is one bit so that a test row can combine them with |. generatedStream() walks the
    // bits from 1 up to Idle, so a new kind must go below Idle or that loop must change.
    Tiles = 1 << 0,
    XorTiles = 1 << 1,
    Presets = 1 << 2,
    Palettes = 1 << 3,
    HorizontalScrolls = 1 << 4,
    VerticalScrolls = 1 << 5,
    Idle = 1 << 6,
};

// The bound is exclusive, so each colour lies between 0x000 and 0xFFF: four bits each for red,
// green and blue.
std::array<quint16, 8> randomColours(QRandomGenerator &random)
{
    std::array<quint16, 8> colours;
    for (quint16 &c : colours)
        c = quint16(random.bounded(0x1000));
    return colours;
}

// A seeded stream of `packets` packets drawn from the allowed kinds. It starts by loading both
// halves of the colour table so every colour index has a visible colour.
QByteArray generatedStream(quint32 seed, unsigned ops, int packets)
{
    // The whole stream follows from the seed and the sequence of draws. Adding, removing or
    // reordering a draw gives every existing seed a different stream.
    QRandomGenerator random(seed);
    CdgStreamBuilder b;
    b.colourTable(false, randomColours(random)).colourTable(true, randomColours(random));
    QList<unsigned> kinds;
    // Turns the mask into a list so each allowed kind is equally likely. At least one bit must be
    // set, because the draw below indexes into this list.
    for (unsigned bit = 1; bit <= Idle; bit <<= 1) {
        if (ops & bit)
            kinds.append(bit);
    }
    // The two colour table packets above count towards the total, so asking for 3000 packets gives
    // 2998 random ones and 72000 bytes.
    while (b.packetCount() < packets) {
        const unsigned kind = kinds.at(random.bounded(int(kinds.size())));
        // Never returns NoMove, so each generated scroll really shifts the picture along the axis
        // its kind names.
        const auto move = [&] { return random.bounded(2) ? CdgStreamBuilder::Forward : CdgStreamBuilder::Backward; };
        switch (kind) {
        case Tiles:
        case XorTiles:
            // The bounds keep row and column on the screen, which is 18 tiles high and 50 wide.
            // Tiles outside it are covered by edgeCases() instead.
            b.tile(random.bounded(16), random.bounded(16), random.bounded(18), random.bounded(50), randomTileRows(random),
                   kind == XorTiles);
            break;
        case Presets:
            if (random.bounded(2))
                b.memoryPreset(random.bounded(16));
            else
                b.borderPreset(random.bounded(16));
            break;
        case Palettes:
            b.colourTable(random.bounded(2), randomColours(random));
            break;
        case HorizontalScrolls:
            // The first argument picks between a copying scroll, which wraps the pixels that
            // leave, and a preset scroll, which fills the gap with the given colour.
            b.scroll(random.bounded(2), random.bounded(16), move(), CdgStreamBuilder::NoMove);
            break;
        case VerticalScrolls:
            b.scroll(random.bounded(2), random.bounded(16), CdgStreamBuilder::NoMove, move());
            break;
        case Idle:
            b.idle();
            break;
        }
    }
    return b.bytes();
}

// Looks up each screen byte in the colour table and writes three bytes for it, in the order of
// ffmpeg's rgb24 format, so that both pictures compare byte for byte.
QByteArray rgbOf(const CdgDecoder &decoder)
{
    QByteArray rgb(frameBytes, '\0');
    const QByteArray &screen = decoder.screen();
    for (int i = 0; i < screen.size(); ++i) {
        // char may be signed, so the cast keeps the index from turning negative.
        const QRgb c = decoder.colours()[quint8(screen[i])];
        rgb[3 * i] = char(qRed(c));
        rgb[3 * i + 1] = char(qGreen(c));
        rgb[3 * i + 2] = char(qBlue(c));
    }
    return rgb;
}

// ffmpeg's pictures of the stream after the given packets. ffmpeg makes one frame for each
// graphics packet, stamped with the packet's index; only the frames needed are written out.
bool decodeWithFfmpeg(const QString &path, const QList<int> &packets, QHash<int, QByteArray> *out)
{
    QProcess ffprobe;
    // With csv=p=0 ffprobe prints only the values, without a section name, so each line that is
    // not empty is one frame's stamp.
    ffprobe.start(QStringLiteral("ffprobe"),
                  {"-v", "error", "-f", "cdg", "-show_entries", "frame=pts", "-of", "csv=p=0", path});
    // waitForFinished() also returns false when the program could not be started, so a machine
    // without ffprobe ends up here too.
    if (!ffprobe.waitForFinished(60000) || ffprobe.exitCode() != 0)
        return false;
    QList<int> stamps;
    for (const QByteArray &line : ffprobe.readAllStandardOutput().split('\n')) {
        if (!line.trimmed().isEmpty())
            stamps.append(line.trimmed().toInt());
    }

    // The frame shown after packet n is the last one stamped n or earlier; before it, black.
    QMap<int, int> frameForPacket;
    for (int n : packets) {
        // upper_bound needs ascending stamps and finds the first one greater than n; the frame
        // before it is the one on show. With stamps 0, 1, 3 and n = 2 it stops at index 2, so
        // frame 1 is used. If even the first stamp is greater than n, the result is -1, meaning no
        // picture yet.
        const auto after = std::upper_bound(stamps.cbegin(), stamps.cend(), n);
        frameForPacket[n] = int(after - stamps.cbegin()) - 1;
    }
    QList<int> frames;
    // Several packets can share one frame, for example when only idle packets lie between them.
    // Such a frame is requested once, and -1 is not requested at all.
    for (int frame : frameForPacket) {
        if (frame >= 0 && !frames.contains(frame))
            frames.append(frame);
    }
    // ffmpeg writes the selected frames in stream order whatever the order of the terms, so the
    // list must be sorted for a frame's place in it to match its place in the output.
    std::sort(frames.begin(), frames.end());
    QStringList picks;
    // The terms are joined with + below, which acts as "or" because any nonzero sum selects the
    // frame. The comma is escaped because commas otherwise separate filters.
    for (int frame : frames)
        picks.append(QStringLiteral("eq(n\\,%1)").arg(frame));

    QByteArray video;
    if (!frames.isEmpty()) {
        QProcess ffmpeg;
        // Passthrough keeps ffmpeg from repeating or dropping frames to hold a steady rate, which
        // would shift every later picture in the raw output.
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-v", "error", "-f", "cdg", "-i", path, "-vf", QStringLiteral("select='%1'").arg(picks.join('+')),
                      "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
        if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
            return false;
        video = ffmpeg.readAllStandardOutput();
        // Raw video has no headers, so the total size is the only sign that a frame is missing or
        // extra.
        if (video.size() != frames.size() * qsizetype(frameBytes))
            return false;
    }
    for (auto it = frameForPacket.cbegin(); it != frameForPacket.cend(); ++it) {
        // A frame of -1 is never in the list, so indexOf() gives -1 and the packet gets a black
        // picture.
        const qsizetype slot = frames.indexOf(it.value());
        out->insert(it.key(), slot < 0 ? QByteArray(frameBytes, '\0') : video.mid(slot * frameBytes, frameBytes));
    }
    return true;
}

// Returns an empty string for equal pictures, otherwise the place and both colours of the first
// pixel that differs. Byte offset 1803 is pixel 601, reported as column 1, row 2.
QString firstDifference(const QByteArray &ours, const QByteArray &theirs)
{
    if (ours == theirs)
        return {};
    for (int i = 0; i < ours.size(); i += 3) {
        if (ours.mid(i, 3) != theirs.mid(i, 3)) {
            return QStringLiteral("pixel (%1, %2): ours %3, ffmpeg %4")
                .arg(i / 3 % 300)
                .arg(i / 3 / 300)
                .arg(QString::fromLatin1(ours.mid(i, 3).toHex()), QString::fromLatin1(theirs.mid(i, 3).toHex()));
        }
    }
    return {};
}

// A rectangle of the screen that must hold one colour index.
struct Region {
    // In pixels, not tiles. The areas of one test row may overlap when they expect the same index.
    QRect area;
    int index;
};

// Stricter than comparing pictures: two screens that look alike but use different indices or
// colour tables count as different.
bool screensEqual(const CdgDecoder &a, const CdgDecoder &b)
{
    return a.screen() == b.screen() && a.colours() == b.colours();
}

// Tile patterns of 12 rows with six pixels each. Bit 0x20 is the leftmost pixel and 0x01 the
// rightmost; a set bit takes the tile's second colour, a clear bit the first. In checkerRows, 0x2A
// is 101010 and 0x15 is 010101.
const std::array<quint8, 12> solidRows = {0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F};
const std::array<quint8, 12> leftColumnRows = {0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20};
const std::array<quint8, 12> rightColumnRows = {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01};
const std::array<quint8, 12> checkerRows = {0x2A, 0x15, 0x2A, 0x15, 0x2A, 0x15, 0x2A, 0x15, 0x2A, 0x15, 0x2A, 0x15};

} // namespace

// Lets a list of regions be a test data column. The macro specialises a global template, so it
// must stand outside the namespace.
Q_DECLARE_METATYPE(QList<Region>)

class TestCdgDecoder : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every row includes plain tiles, so that presets and scrolls have a picture to act on. The
    // column names and types must match the QFETCH lines of the test.
    void matchesFfmpeg_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<unsigned>("ops");
        QTest::addColumn<int>("packets");
        QTest::newRow("tiles and colour tables") << 11u << unsigned(Tiles | Palettes | Idle) << 3000;
        QTest::newRow("xor tiles") << 12u << unsigned(Tiles | XorTiles) << 3000;
        QTest::newRow("memory and border presets") << 13u << unsigned(Tiles | Presets) << 1500;
        QTest::newRow("horizontal scrolls") << 14u << unsigned(Tiles | HorizontalScrolls) << 2000;
        QTest::newRow("vertical scrolls") << 15u << unsigned(Tiles | VerticalScrolls) << 2000;
        QTest::newRow("everything together")
            << 16u << unsigned(Tiles | XorTiles | Presets | Palettes | HorizontalScrolls | VerticalScrolls | Idle)
            << 6000;
    }

    // The same picture as an independent decoder at positions across the stream, whether the
    // decoder gets there moving forward or jumping back.
    void matchesFfmpeg()
    {
        QFETCH(quint32, seed);
        QFETCH(unsigned, ops);
        QFETCH(int, packets);
        const QByteArray stream = generatedStream(seed, ops, packets);
        const QString path = TestSupport::freshFolder(QStringLiteral("cdg")) + QStringLiteral("/stream.cdg");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(stream);
        // Closing flushes the data, so the ffprobe and ffmpeg processes see the whole stream.
        file.close();

        const int last = int(stream.size() / 24) - 1;
        // The order must be ascending, since the first decoder below walks it forward and the
        // second walks it in reverse. For 3000 packets these are 0, 1, 7, 374, 999, 1499, 2249,
        // 2998 and 2999.
        const QList<int> positions = {0, 1, 7, last / 8, last / 3, last / 2, (last * 3) / 4, last - 1, last};
        QHash<int, QByteArray> reference;
        QVERIFY2(decodeWithFfmpeg(path, positions, &reference), "ffmpeg could not decode the generated stream");
        CdgDecoder forward;
        forward.setData(stream);
        for (int n : positions) {
            forward.seekToMs(cdgMsForPacket(n));
            // Makes sure that the time chosen for packet n lands exactly on n; otherwise a picture
            // mismatch could come from rounding and not from drawing.
            QCOMPARE(forward.lastAppliedPacket(), n);
            const QString diff = firstDifference(rgbOf(forward), reference.value(n));
            QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("forward to packet %1: %2").arg(n).arg(diff)));
        }
        CdgDecoder backward;
        backward.setData(stream);
        // The first seek jumps over the whole stream at once, and each later one goes to an
        // earlier packet, so the decoder has to rebuild its screen every time.
        for (auto it = positions.crbegin(); it != positions.crend(); ++it) {
            backward.seekToMs(cdgMsForPacket(*it));
            const QString diff = firstDifference(rgbOf(backward), reference.value(*it));
            QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("back to packet %1: %2").arg(*it).arg(diff)));
        }
    }

    // A firstMs of -1 means no earlier seek, and an empty reference means the screen is checked by
    // its regions only.
    void edgeCases_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<qint64>("firstMs");
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QByteArray>("reference");
        QTest::addColumn<QList<Region>>("regions");
        const QRect screen(0, 0, 300, 216);
        const qint64 none = -1;

        {
            // 100 packets and one stray byte: the last packet is a memory preset.
            const QByteArray stream = CdgStreamBuilder().idle(99).memoryPreset(5).rawBytes("\x09").bytes();
            QCOMPARE(stream.size(), 2401);
            // Packets play at 300 a second: 329 ms is 98.7 packets, so packet 98 is the last one
            // applied, while 330 ms is exactly packet 99, the preset.
            QTest::newRow("2401 bytes, 329 ms is packet 98")
                << stream << none << qint64(329) << QByteArray() << QList<Region> {{screen, 0}};
            QTest::newRow("2401 bytes, 330 ms is packet 99")
                << stream << none << qint64(330) << QByteArray() << QList<Region> {{screen, 5}};
            QTest::newRow("2401 bytes, far past the end")
                << stream << none << qint64(3600000) << QByteArray() << QList<Region> {{screen, 5}};
            // Multiplying this position by a packet rate would overflow qint64, so this row guards
            // the conversion from time to packet.
            QTest::newRow("2401 bytes, the largest position")
                << stream << none << std::numeric_limits<qint64>::max() << QByteArray() << QList<Region> {{screen, 5}};
        }
        // 1000 seconds, far longer than the hand-built streams, so a seek here applies all their
        // packets.
        const qint64 end = 1000000;
        // Tiles are 6 by 12 pixels, so column 49 starts at x = 294 and row 17 at y = 204. The
        // other two areas cover the rest of the screen.
        QTest::newRow("tile at column field 49, row field 17")
            << CdgStreamBuilder().tile(0, 7, 17, 49, solidRows).bytes() << none << end << QByteArray()
            << QList<Region> {{QRect(294, 204, 6, 12), 7}, {QRect(0, 0, 294, 216), 0}, {QRect(294, 0, 6, 204), 0}};
        // Both colours are 7, so a single pixel drawn by mistake would show, whether its bit is
        // set or clear.
        QTest::newRow("tile at column field 50 draws nothing")
            << CdgStreamBuilder().tile(7, 7, 0, 50, solidRows).bytes() << none << end << QByteArray()
            << QList<Region> {{screen, 0}};
        QTest::newRow("tile at row field 18 draws nothing")
            << CdgStreamBuilder().tile(7, 7, 18, 0, solidRows).bytes() << none << end << QByteArray()
            << QList<Region> {{screen, 0}};
        QTest::newRow("tile bits, leftmost first")
            << CdgStreamBuilder().tile(1, 2, 0, 0, checkerRows).bytes() << none << end << QByteArray()
            << QList<Region> {{QRect(0, 0, 1, 1), 2}, {QRect(1, 0, 1, 1), 1}, {QRect(5, 0, 1, 1), 1},
                              {QRect(0, 1, 1, 1), 1}, {QRect(5, 1, 1, 1), 2}};
        {
            CdgStreamBuilder before;
            before.memoryPreset(3).tile(1, 9, 4, 10, checkerRows);
            CdgStreamBuilder twice = before;
            twice.tile(2, 13, 4, 10, leftColumnRows, true).tile(2, 13, 4, 10, leftColumnRows, true);
            QTest::newRow("xor tile twice restores the screen")
                << twice.bytes() << none << end << before.bytes() << QList<Region> {};
            CdgStreamBuilder once = before;
            once.tile(2, 13, 4, 10, leftColumnRows, true);
            // The tile starts at x = 60, y = 48, where the checker has 9 and then 1. The left
            // column is mixed with 13 and the rest with 2, giving 4 and 3.
            QTest::newRow("xor tile once mixes the colours")
                << once.bytes() << none << end << QByteArray()
                << QList<Region> {{QRect(60, 48, 1, 1), 9 ^ 13}, {QRect(61, 48, 1, 1), 1 ^ 2}};
        }
        {
            CdgStreamBuilder marked;
            // Marks only the outermost columns: colour 7 at x = 299 and colour 4 at x = 0. A
            // scroll moves by 6 pixels, so going right takes 299 to 305, which wraps to 5, and 0
            // to 6; going left takes 0 to 294 and 299 to 293.
            marked.tile(0, 7, 0, 49, rightColumnRows).tile(0, 4, 0, 0, leftColumnRows);
            QTest::newRow("scroll copy right wraps column 299 to 5")
                << CdgStreamBuilder(marked).scroll(true, 9, CdgStreamBuilder::Forward, CdgStreamBuilder::NoMove).bytes()
                << none << end << QByteArray()
                << QList<Region> {{QRect(5, 0, 1, 12), 7}, {QRect(6, 0, 1, 12), 4}, {QRect(0, 0, 5, 12), 0}};
            QTest::newRow("scroll preset right fills columns 0-5")
                << CdgStreamBuilder(marked).scroll(false, 9, CdgStreamBuilder::Forward, CdgStreamBuilder::NoMove).bytes()
                << none << end << QByteArray()
                << QList<Region> {{QRect(0, 0, 6, 216), 9}, {QRect(6, 0, 1, 12), 4}, {QRect(299, 0, 1, 12), 0}};
            QTest::newRow("scroll copy left wraps column 0 to 294")
                << CdgStreamBuilder(marked).scroll(true, 9, CdgStreamBuilder::Backward, CdgStreamBuilder::NoMove).bytes()
                << none << end << QByteArray()
                << QList<Region> {{QRect(294, 0, 1, 12), 4}, {QRect(293, 0, 1, 12), 7}, {QRect(299, 0, 1, 12), 0}};
            QTest::newRow("scroll copy down wraps the bottom rows to the top")
                << CdgStreamBuilder().tile(0, 6, 17, 3, solidRows)
                       .scroll(true, 9, CdgStreamBuilder::NoMove, CdgStreamBuilder::Forward)
                       .bytes()
                << none << end << QByteArray()
                << QList<Region> {{QRect(18, 0, 6, 12), 6}, {QRect(18, 12, 6, 204), 0}};
            // The tile leaves at the top and must not come back at the bottom, where the fill
            // colour 9 takes its place.
            QTest::newRow("scroll preset up fills the bottom rows")
                << CdgStreamBuilder().tile(0, 6, 0, 3, solidRows)
                       .scroll(false, 9, CdgStreamBuilder::NoMove, CdgStreamBuilder::Backward)
                       .bytes()
                << none << end << QByteArray()
                << QList<Region> {{QRect(0, 204, 300, 12), 9}, {QRect(18, 0, 6, 12), 0}};
            QTest::newRow("scroll with both moves, horizontal first")
                << CdgStreamBuilder().tile(0, 6, 0, 0, solidRows)
                       .scroll(false, 9, CdgStreamBuilder::Forward, CdgStreamBuilder::Forward)
                       .bytes()
                << none << end << QByteArray()
                << QList<Region> {{QRect(6, 12, 6, 12), 6}, {QRect(0, 0, 300, 12), 9}, {QRect(0, 0, 6, 216), 9},
                                  {QRect(12, 12, 288, 12), 0}};
            // 0x17 holds the move to the right in its upper two bits and a fine offset of 7 below
            // them; 0x0F holds no vertical move and an offset of 15. The result must equal a
            // scroll without offsets.
            QTest::newRow("fine scroll offsets are not used")
                << CdgStreamBuilder(marked).packet(24, {0, 0x17, 0x0F}).bytes() << none << end
                << CdgStreamBuilder(marked).scroll(true, 0, CdgStreamBuilder::Forward, CdgStreamBuilder::NoMove).bytes()
                << QList<Region> {};
        }
        {
            // 3300 packets last 11 seconds, so both seeks, to packet 3000 and back to 1500, land
            // inside the stream.
            const QByteArray stream = generatedStream(
                21, Tiles | XorTiles | Presets | Palettes | HorizontalScrolls | VerticalScrolls, 3300);
            QTest::newRow("backward seek equals a fresh seek")
                << stream << qint64(10000) << qint64(5000) << stream << QList<Region> {};
        }
        // Only a preset with repeat 0 clears the screen; later repeats are ignored, so colour 2
        // stays.
        QTest::newRow("memory preset with repeat 3 changes nothing")
            << CdgStreamBuilder().memoryPreset(2).memoryPreset(8, 3).bytes() << none << end << QByteArray()
            << QList<Region> {{screen, 2}};
        QTest::newRow("memory preset with repeat 0 clears the screen")
            << CdgStreamBuilder().tile(0, 7, 3, 3, solidRows).memoryPreset(8).bytes() << none << end << QByteArray()
            << QList<Region> {{screen, 8}};
        QTest::newRow("border preset")
            << CdgStreamBuilder().memoryPreset(1).borderPreset(4).bytes() << none << end << QByteArray()
            << QList<Region> {{QRect(0, 0, 300, 12), 4}, {QRect(0, 204, 300, 12), 4}, {QRect(0, 0, 6, 216), 4},
                              {QRect(294, 0, 6, 216), 4}, {QRect(6, 12, 288, 192), 1}};
        // Only the low six bits of the command byte count: 0x49 masked is 0x09, the graphics
        // command. In the next row, 0x0A and 0x00 are different commands even after masking.
        QTest::newRow("command 0x49 is graphics")
            << CdgStreamBuilder().packet(1, {3, 0}, 0x49).bytes() << none << end << QByteArray()
            << QList<Region> {{screen, 3}};
        QTest::newRow("commands 0x0A and 0x00 change nothing")
            << CdgStreamBuilder().packet(1, {3, 0}, 0x0A).packet(1, {3, 0}, 0x00).bytes()
            << none << end << QByteArray() << QList<Region> {{screen, 0}};
        // 0xC3 masks to colour 3 and 0xC0 to repeat 0. An unmasked repeat would not be zero, and
        // the preset would be ignored.
        QTest::newRow("data bytes are masked to six bits")
            << CdgStreamBuilder().packet(1, {0xC3, 0xC0}).bytes() << none << end
            << QByteArray() << QList<Region> {{screen, 3}};
        QTest::newRow("define transparent colour changes nothing")
            << CdgStreamBuilder().tile(1, 9, 4, 10, checkerRows).defineTransparent(9).bytes() << none << end
            << CdgStreamBuilder().tile(1, 9, 4, 10, checkerRows).bytes() << QList<Region> {};
        QTest::newRow("unknown instructions change nothing")
            << CdgStreamBuilder().memoryPreset(2).packet(5, {7}).packet(63, {7}).bytes() << none
            << end << QByteArray() << QList<Region> {{screen, 2}};
        QTest::newRow("an empty stream stays black")
            << QByteArray() << none << end << QByteArray() << QList<Region> {};
    }

    void edgeCases()
    {
        QFETCH(QByteArray, stream);
        QFETCH(qint64, firstMs);
        QFETCH(qint64, ms);
        QFETCH(QByteArray, reference);
        QFETCH(QList<Region>, regions);

        CdgDecoder decoder;
        decoder.setData(stream);
        if (firstMs >= 0)
            decoder.seekToMs(firstMs);
        decoder.seekToMs(ms);
        QCOMPARE(decoder.screen().size(), 64800);
        for (const Region &region : regions) {
            // QRect's bottom() and right() are the last row and column inside the area, hence <=
            // in both loops.
            for (int y = region.area.top(); y <= region.area.bottom(); ++y) {
                for (int x = region.area.left(); x <= region.area.right(); ++x) {
                    const int index = quint8(decoder.screen()[y * 300 + x]);
                    if (index != region.index)
                        QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) is %3, expected %4")
                                             .arg(x)
                                             .arg(y)
                                             .arg(index)
                                             .arg(region.index)));
                }
            }
        }
        // The reference stream goes to the same time in a single seek on a new decoder, so nothing
        // left over from an earlier position can be in it.
        if (!reference.isEmpty()) {
            CdgDecoder fresh;
            fresh.setData(reference);
            fresh.seekToMs(ms);
            QVERIFY(screensEqual(decoder, fresh));
        }
        // The row with an empty stream has neither regions nor a reference, so its black screen is
        // checked here.
        if (stream.isEmpty())
            QCOMPARE(decoder.screen(), QByteArray(64800, '\0'));
    }

    // Each row gives the packets that follow a fixed start and the one rectangle they should mark;
    // a null QRect means nothing to repaint.
    void changedArea_data()
    {
        QTest::addColumn<QByteArray>("packets");
        QTest::addColumn<QRect>("changed");
        const QRect screen(0, 0, 300, 216);
        const auto stream = [] { return CdgStreamBuilder(); };
        QTest::newRow("idle packets change nothing") << stream().idle(5).bytes() << QRect();
        QTest::newRow("a tile marks its tile") << stream().tile(0, 1, 4, 10, checkerRows).bytes()
                                               << QRect(60, 48, 6, 12);
        QTest::newRow("an xor tile in the bottom right corner")
            << stream().tile(0, 1, 17, 49, checkerRows, true).bytes() << QRect(294, 204, 6, 12);
        // The tiles cover x 18 to 23, y 24 to 35 and x 30 to 35, y 36 to 47. One rectangle round
        // both is 18 wide and 24 high, including corners that did not change.
        QTest::newRow("two tiles mark the rectangle round both")
            << stream().tile(0, 1, 2, 3, checkerRows).idle().tile(0, 1, 3, 5, checkerRows).bytes()
            << QRect(18, 24, 18, 24);
        QTest::newRow("tiles beyond the screen change nothing")
            << stream().tile(7, 7, 0, 50, solidRows).tile(7, 7, 18, 0, solidRows).bytes() << QRect();
        QTest::newRow("memory preset with repeat 3 changes nothing") << stream().memoryPreset(8, 3).bytes() << QRect();
        QTest::newRow("define transparent colour changes nothing") << stream().defineTransparent(9).bytes() << QRect();
        QTest::newRow("memory preset") << stream().memoryPreset(8).bytes() << screen;
        QTest::newRow("border preset") << stream().borderPreset(4).bytes() << screen;
        QTest::newRow("scroll") << stream().scroll(true, 0, CdgStreamBuilder::NoMove, CdgStreamBuilder::Forward).bytes()
                                << screen;
        // No index on the screen changes here, but any pixel may now have another colour, so the
        // whole screen counts as changed.
        QTest::newRow("colour table") << stream().colourTable(true, {0xFFF}).bytes() << screen;
    }

    // What the render widget repaints after a position update.
    void changedArea()
    {
        QFETCH(QByteArray, packets);
        QFETCH(QRect, changed);
        const QByteArray start = CdgStreamBuilder().memoryPreset(2).tile(0, 1, 9, 9, solidRows).bytes();
        CdgDecoder decoder;
        decoder.setData(start + packets);
        // New data marks the whole screen even before any packet is applied.
        QCOMPARE(decoder.takeChangedArea(), QRect(0, 0, 300, 216));
        decoder.seekToMs(cdgMsForPacket(1));
        // The start is two packets, 0 and 1. Taking the area here drops their marks, so the next
        // take shows only what the tested packets changed.
        decoder.takeChangedArea();
        decoder.seekToMs(1000000);
        QCOMPARE(decoder.takeChangedArea(), changed);
        // Taking the area also resets it, so a second call without a seek gives a null rectangle.
        QCOMPARE(decoder.takeChangedArea(), QRect());
        // A backward seek replays the stream from a black screen.
        decoder.seekToMs(0);
        QCOMPARE(decoder.takeChangedArea(), QRect(0, 0, 300, 216));
    }

    // The two data bytes hold six bits each: four of red and two of green, then two of green and
    // four of blue. For 0x02 and 0x10, green is binary 10 and 01, which makes 9. Each four-bit
    // value is doubled into a byte, so 9 becomes 0x99.
    void colourTable_data()
    {
        QTest::addColumn<int>("hi");
        QTest::addColumn<int>("lo");
        QTest::addColumn<uint>("expected");
        QTest::newRow("white") << 0x3F << 0x3F << 0xFFFFFFFFu;
        QTest::newRow("black") << 0x00 << 0x00 << 0xFF000000u;
        QTest::newRow("red 15") << 0x3C << 0x00 << 0xFFFF0000u;
        QTest::newRow("green split over both bytes") << 0x02 << 0x10 << 0xFF009900u;
        QTest::newRow("blue, top bits masked") << 0xC0 << 0xC5 << 0xFF000055u;
    }

    void colourTable()
    {
        QFETCH(int, hi);
        QFETCH(int, lo);
        QFETCH(uint, expected);
        // Instruction 30 loads entries 0 to 7 and 31 loads entries 8 to 15. Only the fourth entry
        // of the half is given a colour.
        for (const bool high : {false, true}) {
            QByteArray d;
            for (int k = 0; k < 8; ++k)
                d.append(k == 3 ? char(hi) : '\0').append(k == 3 ? char(lo) : '\0');
            CdgDecoder decoder;
            decoder.setData(CdgStreamBuilder().packet(high ? 31 : 30, d).bytes());
            decoder.seekToMs(100);
            const int first = high ? 8 : 0;
            QCOMPARE(decoder.colours()[first + 3], QRgb(expected));
            QCOMPARE(decoder.colours()[first + 2], QRgb(0xFF000000u));
            // This is the first entry of the other half, index 8 after a low load and 0 after a
            // high one, which must stay untouched.
            QCOMPARE(decoder.colours()[8 - first], QRgb(0xFF000000u));
        }
    }

    void seeksApplyOnlyNewPackets()
    {
        CdgDecoder decoder;
        // 21 packets, with the XOR tile at index 10. The seeks below go past it, stay beyond it
        // and then return to before it.
        decoder.setData(CdgStreamBuilder().idle(10).tile(0, 1, 0, 0, checkerRows, true).idle(10).bytes());
        decoder.seekToMs(-50);
        QCOMPARE(decoder.lastAppliedPacket(), -1);
        decoder.seekToMs(cdgMsForPacket(15));
        QCOMPARE(decoder.lastAppliedPacket(), 15);
        const QByteArray once = decoder.screen();
        // The XOR tile would undo itself if the same position applied it again.
        decoder.seekToMs(cdgMsForPacket(15));
        decoder.seekToMs(cdgMsForPacket(20));
        QCOMPARE(decoder.screen(), once);
        decoder.seekToMs(cdgMsForPacket(5));
        QCOMPARE(decoder.lastAppliedPacket(), 5);
        QCOMPARE(decoder.screen(), QByteArray(64800, '\0'));
        // Valid indices are 0 to 20, so both calls fall just outside the stream and must do
        // nothing.
        decoder.applyPacket(-1);
        decoder.applyPacket(21);
        QCOMPARE(decoder.screen(), QByteArray(64800, '\0'));
    }

    void imageCopiesScreenAndPalette()
    {
        // A decoder that was never given data must still produce a full-size image of index 0.
        CdgDecoder fresh;
        const QImage blank = fresh.toImage();
        QCOMPARE(blank.size(), QSize(300, 216));
        QCOMPARE(blank.pixelIndex(299, 215), 0);

        CdgDecoder decoder;
        // The high half starts at index 8, so its seventh colour, 0xF80, is index 14, the tile's
        // second colour. Doubling each digit gives FF, 88, 00.
        decoder.setData(CdgStreamBuilder()
                            .colourTable(true, {0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0xF80, 0x000})
                            .tile(3, 14, 17, 49, checkerRows)
                            .bytes());
        decoder.seekToMs(1000);
        const QImage image = decoder.toImage();
        QCOMPARE(image.format(), QImage::Format_Indexed8);
        QCOMPARE(image.colorCount(), 16);
        // The bottom right tile starts at (294, 204), and the checker's first row begins with a
        // set bit and then a clear one, hence 14 followed by 3.
        QCOMPARE(image.pixelIndex(294, 204), 14);
        QCOMPARE(image.pixelIndex(295, 204), 3);
        QCOMPARE(image.pixel(294, 204), qRgb(0xFF, 0x88, 0x00));
        QCOMPARE(image.pixel(0, 0), qRgb(0, 0, 0));
    }
};

// The moc file included below holds the code for the Q_OBJECT class above. It must come after the
// class, because the class is defined in this source file and not in a header.
TUNEMILL_TEST_GUILESS_MAIN(TestCdgDecoder)
#include "tst_cdgdecoder.moc"
