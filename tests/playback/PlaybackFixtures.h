#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QRgb>
#include <QString>
#include <QStringList>

#include <memory>

#include <gst/gst.h>

#include "playback/PlaybackController.h"
#include "singer/SingerMonitorWidget.h"
#include "singer/SingerWindow.h"

#include "core/LibraryRecords.h"

// Media for the playback tests, made on the spot with ffmpeg and libzip.
namespace PlaybackFixtures {

// A sine tone of the given length; the suffix of path (".wav", ".mp3") picks the format.
bool makeTone(const QString &path, int ms);
// A tone whose frequency tells the second it belongs to: secondTone(n) Hz throughout second n.
bool makeSecondsTone(const QString &path, int seconds);
constexpr int secondTone(int second) { return 400 + 200 * second; }
// An H.264 MP4 test picture with a tone, a keyframe every 25 frames.
bool makeVideo(const QString &path, int ms);
// An MP4 holding only an AAC tone, no picture.
bool makeSoundOnlyVideo(const QString &path, int ms);
bool writeFile(const QString &path, const QByteArray &bytes);
// A zip holding the given entries (name, data), deflated.
bool makeZip(const QString &path, const QList<QPair<QString, QByteArray>> &entries);

// A CD+G stream of the given length whose whole screen changes colour at every full second.
QByteArray secondsCdg(int seconds);
// The colour that stream shows at a song position.
QRgb secondsCdgColourAt(qint64 ms);

// The colour at the centre of what the widget shows, opaque.
QRgb centreColour(QWidget *widget);

// Temporary audio files of zip-pack playback now in the temporary folder.
QStringList zipPlayFiles();

Song cdgSong(const QString &audioPath, const QString &cdgPath);
Song zipSong(const QString &archivePath);
Song videoSong(const QString &path);

// Initialises GStreamer and has the controller's video go to fake sinks, for runs without a display.
void useFakeVideoSinks();

// A shown singer window, a monitor and the controller that draws into both.
struct Stage {
    SingerWindow window;
    SingerMonitorWidget monitor{nullptr};
    std::unique_ptr<PlaybackController> controller;
    Stage();
};

// An element of the controller's audio filter by name, or null; the pipeline keeps owning it.
GstElement *filterElement(PlaybackController &controller, const char *name);

} // namespace PlaybackFixtures
