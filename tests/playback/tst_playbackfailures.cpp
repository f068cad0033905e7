#include <QtTest>

#include <memory>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSemaphore>
#include <QThreadPool>

#include <gst/gst.h>

#include "PlaybackFixtures.h"
#include "playback/PlaybackController.h"
#include "singer/SingerMonitorWidget.h"
#include "singer/SingerWindow.h"
#include "support/CdgStreamBuilder.h"
#include "support/LogCapture.h"
#include "support/TestMain.h"

using namespace PlaybackFixtures;
using TestSupport::CdgStreamBuilder;
using TestSupport::LogCapture;

namespace {

// Set only in the child's environment. Without it the child functions skip, as the plug-ins they
// expect to be missing would be there.
const char *childVariable = "TUNEMILL_PLAYBACK_CHILD";

// Runs one test function of this executable again in a child process whose GStreamer sees
// every installed plug-in but the excluded ones, through a private registry.
QString runWithoutPlugins(const QString &function, const QStringList &excludedFiles)
{
    // The core plug-in serves only to find the folder where plug-ins are installed. The lookup
    // returns a reference, and the file name belongs to the plug-in, so the path is copied into a
    // QString before the reference is dropped.
    GstPlugin *core = gst_registry_find_plugin(gst_registry_get(), "coreelements");
    if (!core)
        return QStringLiteral("coreelements plug-in not found");
    const QString pluginDir = QFileInfo(QString::fromUtf8(gst_plugin_get_filename(core))).absolutePath();
    gst_object_unref(core);

    // The child gets a folder of links to all the .so files except the excluded ones, so the
    // installed plug-ins themselves stay untouched.
    const QString farm = TestSupport::freshFolder(QStringLiteral("plugins"));
    const QStringList plugins = QDir(pluginDir).entryList({QStringLiteral("*.so")}, QDir::Files);
    for (const QString &file : plugins) {
        if (!excludedFiles.contains(file) && !QFile::link(pluginDir + '/' + file, farm + '/' + file))
            return QStringLiteral("couldn't link %1").arg(file);
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // These variables add further plug-in folders, which could bring an excluded plug-in back. The
    // system path set below replaces the default folders.
    env.remove(QStringLiteral("GST_PLUGIN_PATH"));
    env.remove(QStringLiteral("GST_PLUGIN_PATH_1_0"));
    env.insert(QStringLiteral("GST_PLUGIN_SYSTEM_PATH_1_0"), farm);
    // With its own registry file the child neither reads a cached list that still names the
    // excluded plug-ins nor writes its short list into the cache other programs use.
    env.insert(QStringLiteral("GST_REGISTRY_1_0"), farm + QStringLiteral("/registry.bin"));
    env.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));

    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The function name as argument makes QtTest run that function alone, together with
    // initTestCase and cleanup.
    child.start(QCoreApplication::applicationFilePath(), {function});
    if (!child.waitForFinished(90000))
        return QStringLiteral("child did not finish");
    const QString output = QString::fromUtf8(child.readAll());
    // The exit code counts failures, so a skipped function also ends with 0. Looking for the PASS
    // line makes sure the child function really ran to its end.
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 || !output.contains("PASS   : TestPlaybackFailures::" + function + "()"))
        return output;
    // Empty means success. Every other return carries a reason or the child's whole output, which
    // the caller's QCOMPARE then prints.
    return QString();
}

// Holds every worker of the global thread pool until release() (or its end), so work handed
// to the pool meanwhile waits. Made only once every worker is held, and gone only once every
// worker has let go, so no worker touches it after its end.
class PoolHold {
public:
    PoolHold()
    {
        QThreadPool *pool = QThreadPool::globalInstance();
        workers = pool->maxThreadCount();
        for (int i = 0; i < workers; ++i) {
            pool->start([this] {
                held.release();
                gate.acquire();
                done.release();
            });
        }
        held.acquire(workers);
    }
    ~PoolHold()
    {
        release();
        done.acquire(released);
    }
    PoolHold(const PoolHold &) = delete;
    PoolHold &operator=(const PoolHold &) = delete;
    void release()
    {
        gate.release(workers);
        released += workers;
        workers = 0;
    }

private:
    QSemaphore held;
    QSemaphore gate;
    QSemaphore done;
    int workers = 0;
    int released = 0;
};

} // namespace

class TestPlaybackFailures : public QObject {
    Q_OBJECT

    QString folder;
    QString tone;
    QString longTone;
    QString cdg;
    QString garbage;
    // A CD+G stream that shows red from its first packets on, alone and in a zip pack with the long tone.
    QString redCdg;
    QString redZip;
    const QRgb red = qRgb(255, 0, 0);

private Q_SLOTS:
    void initTestCase()
    {
        useFakeVideoSinks();
        folder = TestSupport::freshFolder(QStringLiteral("media"));
        tone = folder + "/tone.wav";
        longTone = folder + "/long.mp3";
        cdg = folder + "/song.cdg";
        garbage = folder + "/noise.mp3";
        QVERIFY(makeTone(tone, 1500));
        QVERIFY(makeTone(longTone, 20000));
        QVERIFY(writeFile(cdg, secondsCdg(20)));
        QByteArray noise(64 * 1024, '\0');
        for (int i = 0; i < noise.size(); ++i)
            noise[i] = char((i * 7919 + 13) % 251);
        QVERIFY(writeFile(garbage, noise));
        const QByteArray redStream =
            CdgStreamBuilder().colourTable(false, {0x000, 0xF00, 0, 0, 0, 0, 0, 0}).memoryPreset(1).bytes();
        redCdg = folder + "/red.cdg";
        QVERIFY(writeFile(redCdg, redStream));
        QFile longToneFile(longTone);
        QVERIFY(longToneFile.open(QIODevice::ReadOnly));
        redZip = folder + "/red.zip";
        QVERIFY(makeZip(redZip, {{"Red/Song.cdg", redStream}, {"Red/Song.mp3", longToneFile.readAll()}}));
    }

    void cleanup() { QTRY_VERIFY_WITH_TIMEOUT(zipPlayFiles().isEmpty(), 5000); }

    void refusedSongs_data()
    {
        QTest::addColumn<bool>("zipPlaying");
        QTest::addColumn<Song>("song");
        QTest::addColumn<QString>("expected");
        // An error line the refusal logs, or empty.
        QTest::addColumn<QString>("logged");

        const QString notZip = folder + "/not-a-zip.zip";
        QVERIFY(writeFile(notZip, "this is plain text, not an archive"));
        const QString goneCdg = folder + "/gone.cdg";
        const QString goneAudio = folder + "/gone.mp3";
        const QString goneVideo = folder + "/gone.mp4";
        const QString refused = QStringLiteral("GStreamer couldn't start playing this file - check the log for details.");

        for (const bool zipPlaying : {false, true}) {
            const char *playing = zipPlaying ? "zip pack playing" : "song playing";
            QTest::addRow("%s, zip song without archive", playing) << zipPlaying << zipSong(QString())
                << "This song is missing its source file - check the log for details."
                << "[PlaybackController] Song Test Song (id 1) needs zip extraction but has no archivePath";
            QTest::addRow("%s, unreadable zip", playing) << zipPlaying << zipSong(notZip)
                << "Couldn't get this song ready to play from its zip file:\nCould not open as a zip file.\n\nOriginal file: "
                       + notZip
                << QString();
            QTest::addRow("%s, no graphics path", playing) << zipPlaying << cdgSong(tone, QString())
                << "This song doesn't have a CDG graphics file to play." << QString();
            QTest::addRow("%s, graphics file missing", playing) << zipPlaying << cdgSong(tone, goneCdg)
                << "Couldn't read the CDG graphics file:\nCould not open " + goneCdg << QString();
            QTest::addRow("%s, audio file missing", playing) << zipPlaying << cdgSong(goneAudio, cdg) << refused
                << "[PlaybackController] Couldn't open " + goneAudio + " to play it";
            QTest::addRow("%s, audio path is a folder", playing) << zipPlaying << cdgSong(folder, cdg) << refused
                << "[PlaybackController] Couldn't open " + folder + " to play it";
            QTest::addRow("%s, video file missing", playing) << zipPlaying << videoSong(goneVideo) << refused
                << "[PlaybackController] Couldn't open " + goneVideo + " to play it";
        }
    }

    // A start that fails leaves the song that plays exactly as it was: its sound, its temporary
    // file and its picture on the singer window and the monitor.
    void refusedSongs()
    {
        QFETCH(bool, zipPlaying);
        QFETCH(Song, song);
        QFETCH(QString, expected);
        QFETCH(QString, logged);

        Stage stage;
        QVERIFY(QTest::qWaitForWindowExposed(&stage.window));
        QVERIFY(QTest::qWaitForWindowExposed(&stage.monitor));
        PlaybackController &c = *stage.controller;
        QString error;
        QVERIFY2(c.play(zipPlaying ? zipSong(redZip) : cdgSong(longTone, redCdg), &error), qPrintable(error));
        const QStringList tempFiles = zipPlayFiles();
        QCOMPARE(tempFiles.size(), zipPlaying ? 1 : 0);
        QSignalSpy stopped(&c, &PlaybackController::playbackStopped);
        QSignalSpy started(&c, &PlaybackController::playbackStarted);
        QSignalSpy positions(&c, &PlaybackController::positionChanged);
        QTRY_VERIFY_WITH_TIMEOUT(positions.count() >= 2, 5000);
        QCOMPARE(centreColour(&stage.window), red);
        QCOMPARE(centreColour(&stage.monitor), red);

        LogCapture log;
        QVERIFY(!c.play(song, &error));
        QCOMPARE(error, expected);
        QCOMPARE(started.count(), 0);
        if (!logged.isEmpty())
            QVERIFY2(log.contains(spdlog::level::err, logged), qPrintable(log.texts().join('\n')));

        positions.clear();
        QCOMPARE(stopped.count(), 0);
        QVERIFY(c.isPlaying());
        QCOMPARE(c.loadedSong().cdgPath, zipPlaying ? QString() : redCdg);
        QTRY_VERIFY_WITH_TIMEOUT(positions.count() >= 3, 3000);
        QVERIFY(positions.last().first().toLongLong() > positions.first().first().toLongLong());
        QCOMPARE(centreColour(&stage.window), red);
        QCOMPARE(centreColour(&stage.monitor), red);
        // Whatever was handed to the pool for removal has run by now.
        QThreadPool::globalInstance()->waitForDone();
        QCOMPARE(zipPlayFiles(), tempFiles);
        c.stop();
    }

    // Here play() succeeds, because the content is only found unusable once the pipeline works on
    // it. The failure therefore arrives later as one playbackError and one playbackStopped, not as
    // a return value.
    void unplayableFileEndsTheSongWithError()
    {
        Stage stage;
        PlaybackController &c = *stage.controller;
        QSignalSpy stopped(&c, &PlaybackController::playbackStopped);
        QSignalSpy errors(&c, &PlaybackController::playbackError);
        LogCapture log;
        QString error;
        QVERIFY2(c.play(cdgSong(garbage, cdg), &error), qPrintable(error));
        QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 10000);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().first().toString(),
                 QStringLiteral("This song stopped and couldn't keep playing. Most often this means the file itself "
                                "uses a video/audio format Tunemill can't play, even though the file isn't damaged - try "
                                "downloading it again, since a re-download sometimes grabs a different, playable format."));
        QVERIFY(log.contains(spdlog::level::err, "[PlaybackController] GStreamer error: "));
        QVERIFY(!c.isPlaying());
        QCoreApplication::processEvents();
        QCOMPARE(stopped.count(), 1);
    }

    // One row for each way a zip song can end, as each has to remove the unpacked audio.
    void zipPackAudioLivesWhileItPlays_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("song ends") << "end";
        QTest::newRow("host stops") << "stop";
        QTest::newRow("playback error") << "error";
        QTest::newRow("next song starts") << "next";
    }

    void zipPackAudioLivesWhileItPlays()
    {
        QFETCH(QString, ending);
        QFile audioFile(ending == "error" ? garbage : tone);
        QVERIFY(audioFile.open(QIODevice::ReadOnly));
        const QString zip = TestSupport::freshFolder(QStringLiteral("zip")) + "/pack.zip";
        QVERIFY(makeZip(zip, {{"Pack/Song.cdg", secondsCdg(2)}, {"Pack/Song.mp3", audioFile.readAll()}}));

        Stage stage;
        PlaybackController &c = *stage.controller;
        QSignalSpy stopped(&c, &PlaybackController::playbackStopped);
        QSignalSpy positions(&c, &PlaybackController::positionChanged);
        QString error;
        QVERIFY2(c.play(zipSong(zip), &error), qPrintable(error));
        const QStringList during = zipPlayFiles();
        QCOMPARE(during.size(), 1);
        QVERIFY(during.first().endsWith(".mp3"));

        // The file is removed off this thread: while every worker of the pool is held it stays.
        PoolHold hold;
        if (ending == "stop") {
            QTRY_VERIFY_WITH_TIMEOUT(positions.count() >= 2, 5000);
            c.stop();
        } else if (ending == "next") {
            QVERIFY2(c.play(cdgSong(tone, cdg), &error), qPrintable(error));
            QCOMPARE(zipPlayFiles(), during);
            c.stop();
        }
        QTRY_VERIFY_WITH_TIMEOUT(stopped.count() >= 1, 10000);
        QCOMPARE(zipPlayFiles(), during);
        hold.release();
        QTRY_VERIFY_WITH_TIMEOUT(zipPlayFiles().isEmpty(), 5000);
    }

    void oversizedZipGraphicsLeaveNoFile()
    {
        const QString zip = TestSupport::freshFolder(QStringLiteral("zip")) + "/huge.zip";
        QFile audioFile(tone);
        QVERIFY(audioFile.open(QIODevice::ReadOnly));
        QVERIFY(makeZip(zip, {{"huge.mp3", audioFile.readAll()}, {"huge.cdg", QByteArray(0x4000000 + 1, '\0')}}));
        Stage stage;
        QString error;
        PoolHold hold;
        QVERIFY(!stage.controller->play(zipSong(zip), &error));
        QCOMPARE(error, QStringLiteral("Couldn't get this song ready to play from its zip file:\nThe .cdg file in this "
                                       "zip is far larger than any real karaoke track, so it wasn't loaded. The zip "
                                       "may be damaged.\n\nOriginal file: ")
                     + zip);
        // The audio already taken out goes on a worker thread, held here until released.
        QCOMPARE(zipPlayFiles().size(), 1);
        hold.release();
        QTRY_VERIFY_WITH_TIMEOUT(zipPlayFiles().isEmpty(), 5000);
    }

    // The child's result is compared with an empty string so that a failure shows the child's own
    // test output here.
    void withoutPitchPlugin() { QCOMPARE(runWithoutPlugins("childWithoutPitch", {"libgstsoundtouch.so"}), QString()); }

    void withoutPlaybin() { QCOMPARE(runWithoutPlugins("childWithoutPlaybin", {"libgstplayback.so"}), QString()); }

    // Run only by withoutPitchPlugin, in a process without the soundtouch plug-in.
    void childWithoutPitch()
    {
        if (qEnvironmentVariableIsEmpty(childVariable))
            QSKIP("runs in a child process");
        // Confirms that leaving out the plug-in worked. If pitch were still found, the checks
        // below would test the wrong setup.
        QVERIFY(!gst_registry_check_feature_version(gst_registry_get(), "pitch", 1, 0, 0));
        // Has to exist before the Stage, because the message about the missing plug-in is logged
        // while the controller is being built.
        LogCapture log;
        Stage stage;
        PlaybackController &c = *stage.controller;
        QVERIFY(log.contains(spdlog::level::err, "[PlaybackController] The GStreamer 'pitch' plugin (soundtouch, part "
                                                 "of the Bad plugin set) isn't available"));
        QVERIFY(c.hasEqualizer());
        for (const char *name : {"tunemill-audio-convert-in", "tunemill-audio-convert-mid", "tunemill-eq",
                                 "tunemill-audio-convert-out"})
            QVERIFY2(filterElement(c, name), name);
        QVERIFY(!filterElement(c, "tunemill-pitch"));

        log.clear();
        // With no pitch element to act on, both calls must pass without a log entry and without
        // changing the song clock.
        c.setTempo(1.25);
        c.setKey(3);
        QVERIFY(log.texts().isEmpty());
        QSignalSpy stopped(&c, &PlaybackController::playbackStopped);
        QSignalSpy durations(&c, &PlaybackController::durationChanged);
        QSignalSpy positions(&c, &PlaybackController::positionChanged);
        QString error;
        QVERIFY2(c.play(cdgSong(tone, cdg), &error), qPrintable(error));
        QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 10000);
        QVERIFY(!durations.isEmpty());
        QVERIFY(std::abs(durations.last().first().toLongLong() - 1500) <= 30);
        // The tempo of 1.25 can't take effect here, so song time must not be scaled by it. If it
        // were, the last position would come near 1500 * 1.25 = 1875 ms.
        QVERIFY(positions.last().first().toLongLong() <= 1530);
    }

    // Run only by withoutPlaybin, in a process without the playback plug-in.
    void childWithoutPlaybin()
    {
        if (qEnvironmentVariableIsEmpty(childVariable))
            QSKIP("runs in a child process");
        LogCapture log;
        Stage stage;
        PlaybackController &c = *stage.controller;
        QVERIFY(log.contains(spdlog::level::critical, "[PlaybackController] Couldn't create a GStreamer playbin "
                                                      "element - is GStreamer actually installed and on PATH?"));
        QVERIFY(!c.pipeline());
        QSignalSpy stopped(&c, &PlaybackController::playbackStopped);
        QString error;
        QVERIFY(!c.play(cdgSong(tone, cdg), &error));
        QCOMPARE(error, QStringLiteral("GStreamer isn't available - check the log for details."));
        // Each control is called with no pipeline behind it and must do nothing. Unlike stop() on
        // an idle controller that has one, this stop() emits no playbackStopped.
        c.stop();
        c.togglePause();
        c.seek(1000);
        c.setVolume(50);
        QCOMPARE(stopped.count(), 0);
        QVERIFY(!c.isPlaying());
    }
};

// The processes started by runWithoutPlugins enter here as well, with a single function name as
// argument.
TUNEMILL_TEST_MAIN(TestPlaybackFailures)
#include "tst_playbackfailures.moc"
