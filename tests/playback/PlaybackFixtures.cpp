#include "PlaybackFixtures.h"

#include <array>
#include <memory>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>

#include <zip.h>

#include "platform/VideoSinkChooser.h"

namespace {

bool runFfmpeg(const QStringList &args)
{
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    // The -y switch overwrites an existing file; without it ffmpeg would ask or refuse. A missing
    // program, a run of over 60 seconds and a non-zero exit code all end in false.
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-loglevel", "error", "-y"} + args);
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) {
        qWarning("ffmpeg failed: %s", ffmpeg.readAll().constData());
        return false;
    }
    return true;
}

// Palette entries 1..7 of the stream: red, green, blue, yellow, magenta, cyan, white.
constexpr std::array<QRgb, 8> palette = {0xFF000000, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF,
                                         0xFFFFFF00, 0xFFFF00FF, 0xFF00FFFF, 0xFFFFFFFF};

} // namespace

namespace PlaybackFixtures {

bool makeTone(const QString &path, int ms)
{
    return runFfmpeg({"-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(ms / 1000.0),
                      "-ac", "2", path});
}

bool makeSecondsTone(const QString &path, int seconds)
{
    // At t = 2.5 the pitch is 400 + 200 * 2 = 800 Hz. Where it changes, both pitches have
    // completed whole cycles (400 and 600 at t = 1), so the wave passes through zero without a
    // click.
    return runFfmpeg({"-f", "lavfi", "-i",
                      QStringLiteral("aevalsrc=sin(2*PI*(400+200*floor(t))*t):s=44100:d=%1").arg(seconds), "-ac", "1",
                      path});
}

bool makeVideo(const QString &path, int ms)
{
    const QString seconds = QString::number(ms / 1000.0);
    // At 25 frames a second, -g 25 gives a keyframe for each second.
    return runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=640x360:rate=25:duration=" + seconds, "-f", "lavfi", "-i",
                      "sine=frequency=440:duration=" + seconds, "-c:v", "libx264", "-preset", "ultrafast", "-g", "25",
                      "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path});
}

bool makeSoundOnlyVideo(const QString &path, int ms)
{
    return runFfmpeg({"-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:duration=%1").arg(ms / 1000.0), "-c:a",
                      "aac", path});
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool makeZip(const QString &path, const QList<QPair<QString, QByteArray>> &entries)
{
    int error = 0;
    zip_t *archive = zip_open(path.toUtf8().constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return false;
    for (const auto &[name, data] : entries) {
        // libzip reads the buffers at zip_close; the list outlives it.
        zip_source_t *source = zip_source_buffer(archive, data.constData(), zip_uint64_t(data.size()), 0);
        if (!source || zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8) < 0) {
            // The archive takes over a source only when adding it succeeds, so after a failure it
            // is still ours to free. Discarding then drops the archive without writing it.
            zip_source_free(source);
            zip_discard(archive);
            return false;
        }
    }
    return zip_close(archive) == 0;
}

QByteArray secondsCdg(int seconds)
{
    // A second is 300 packets of 24 bytes. Packets left at zero do nothing and only take up time.
    // At least one second is needed, as packets 0 and 1 are written in any case.
    QByteArray data(seconds * 300 * 24, '\0');
    auto packet = [&data](int index, int instruction, const QList<int> &bytes) {
        char *p = data.data() + index * 24;
        p[0] = 9;
        p[1] = char(instruction);
        for (int i = 0; i < bytes.size(); ++i)
            p[4 + i] = char(bytes[i]);
    };
    QList<int> table;
    for (QRgb c : palette) {
        // Channels shrink from 8 to 4 bits (255 / 17 = 15) and are packed into two 6-bit values,
        // with green split between them. Yellow, 15/15/0, becomes 63 and 48.
        const int r = qRed(c) / 17, g = qGreen(c) / 17, b = qBlue(c) / 17;
        table << ((r << 2) | (g >> 2)) << (((g & 3) << 4) | b);
    }
    packet(0, 30, table);
    packet(1, 1, {1, 0});
    // The colour index runs from 1 to 7 and starts over: second 6 gives 7, second 7 gives 1 again.
    // secondsCdgColourAt has to use the same formula.
    for (int s = 1; s < seconds; ++s)
        packet(s * 300, 1, {1 + s % 7, 0});
    return data;
}

QRgb secondsCdgColourAt(qint64 ms)
{
    // The first fill is packet 1, so the screen is still black while only packet 0 is due: 3 ms
    // gives 900 / 1000 = 0, 4 ms gives 1.
    return ms * 300 / 1000 < 1 ? palette[0] : palette[1 + (ms / 1000) % 7];
}

QRgb centreColour(QWidget *widget)
{
    const QImage image = widget->grab().toImage();
    return image.pixel(image.width() / 2, image.height() / 2) | 0xFF000000;
}

QStringList zipPlayFiles()
{
    return QDir(QDir::tempPath()).entryList({QStringLiteral("tunemill-zipplay-*")}, QDir::Files);
}

Song cdgSong(const QString &audioPath, const QString &cdgPath)
{
    Song song;
    song.id = 1;
    song.title = QStringLiteral("Test Song");
    song.mediaType = MediaType::Cdg;
    song.filePath = audioPath;
    song.cdgPath = cdgPath;
    return song;
}

Song zipSong(const QString &archivePath)
{
    Song song = cdgSong(QString(), QString());
    song.archivePath = archivePath;
    song.needsZipExtraction = true;
    return song;
}

Song videoSong(const QString &path)
{
    Song song;
    song.id = 2;
    song.title = QStringLiteral("Test Video");
    song.mediaType = MediaType::Video;
    song.filePath = path;
    return song;
}

void useFakeVideoSinks()
{
    gst_init(nullptr, nullptr);
    VideoSinkChooser::setCandidateFactories({"fakevideosink"}, false);
}

// The controller gets plain pointers to both widgets, so they are declared before it in the struct
// and outlive it on destruction.
Stage::Stage()
{
    window.show();
    monitor.resize(320, 180);
    monitor.show();
    controller = std::make_unique<PlaybackController>(&window, &monitor);
}

GstElement *filterElement(PlaybackController &controller, const char *name)
{
    GstElement *bin = nullptr;
    g_object_get(controller.pipeline(), "audio-filter", &bin, nullptr);
    if (!bin)
        return nullptr;
    GstElement *element = gst_bin_get_by_name(GST_BIN(bin), name);
    // Both the property read and the lookup by name return a new reference. Each is dropped here,
    // so the caller gets a borrowed pointer that must not be unreferenced.
    gst_object_unref(bin);
    if (element)
        gst_object_unref(element);
    return element;
}

} // namespace PlaybackFixtures
