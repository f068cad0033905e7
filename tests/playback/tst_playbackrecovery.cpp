#include <QtTest>

#include <QFile>

#include "PlaybackFixtures.h"
#include "playback/PlaybackController.h"
#include "support/LogCapture.h"
#include "support/TestMain.h"

using namespace PlaybackFixtures;
using TestSupport::LogCapture;

// A song that fails once it is playing leaves nothing behind for the songs after it: each good
// song after a damaged one plays from its start, with no error of the damaged one.
class TestPlaybackRecovery : public QObject {
    Q_OBJECT

    QString folder;
    Song goodCdg;
    Song goodVideo;
    Song goodZip;
    Song damagedCdg;
    Song junkVideo;
    Song damagedZip;

    // Plays the song and waits until its position has moved on, with no error.
    static bool playsThrough(PlaybackController &c, const Song &song, QString *why)
    {
        QSignalSpy started(&c, &PlaybackController::playbackStarted);
        QSignalSpy errors(&c, &PlaybackController::playbackError);
        QSignalSpy stopped(&c, &PlaybackController::playbackStopped);
        qint64 furthest = -1;
        const auto positions = connect(&c, &PlaybackController::positionChanged, &c,
                                       [&furthest](qlonglong ms) { furthest = std::max<qint64>(furthest, ms); });
        QString error;
        bool ok = c.play(song, &error);
        if (!ok)
            *why = QStringLiteral("play refused: ") + error;
        else if (started.count() != 1)
            *why = QStringLiteral("playbackStarted not emitted once");
        if (ok) {
            ok = QTest::qWaitFor([&] { return furthest >= 400 || !errors.isEmpty() || !stopped.isEmpty(); }, 10000);
            if (!errors.isEmpty())
                *why = QStringLiteral("playback error: ") + errors.first().first().toString();
            else if (!stopped.isEmpty())
                *why = QStringLiteral("stopped at %1 ms").arg(furthest);
            else if (!ok)
                *why = QStringLiteral("position stuck at %1 ms").arg(furthest);
            ok = ok && errors.isEmpty() && stopped.isEmpty() && started.count() == 1;
        }
        disconnect(positions);
        return ok;
    }

private Q_SLOTS:
    void initTestCase()
    {
        useFakeVideoSinks();
        folder = TestSupport::freshFolder(QStringLiteral("media"));
        const QString tone = folder + "/good.mp3";
        const QString cdg = folder + "/good.cdg";
        const QString video = folder + "/good.mp4";
        QVERIFY(makeTone(tone, 4000));
        QVERIFY(writeFile(cdg, secondsCdg(4)));
        QVERIFY(makeVideo(video, 4000));
        QFile toneFile(tone);
        QVERIFY(toneFile.open(QIODevice::ReadOnly));
        const QByteArray toneBytes = toneFile.readAll();
        const QString zip = folder + "/good.zip";
        QVERIFY(makeZip(zip, {{"Song.cdg", secondsCdg(4)}, {"Song.mp3", toneBytes}}));

        // Damaged audio: a megabyte of zeros where an MP3 should be.
        const QByteArray zeros(1024 * 1024, '\0');
        const QString zerosMp3 = folder + "/damaged.mp3";
        QVERIFY(writeFile(zerosMp3, zeros));
        QVERIFY(writeFile(folder + "/damaged.cdg", secondsCdg(4)));
        QByteArray junk(512 * 1024, '\0');
        for (int i = 0; i < junk.size(); ++i)
            junk[i] = char((i * 7919 + 13) % 251);
        QVERIFY(writeFile(folder + "/junk.mp4", junk));
        const QString damagedZipPath = folder + "/damaged.zip";
        QVERIFY(makeZip(damagedZipPath, {{"Song.cdg", secondsCdg(4)}, {"Song.mp3", zeros}}));

        goodCdg = cdgSong(tone, cdg);
        goodVideo = videoSong(video);
        goodZip = zipSong(zip);
        damagedCdg = cdgSong(zerosMp3, folder + "/damaged.cdg");
        junkVideo = videoSong(folder + "/junk.mp4");
        damagedZip = zipSong(damagedZipPath);
    }

    void goodSongsPlayAfterADamagedOne_data()
    {
        QTest::addColumn<QString>("damaged");
        QTest::addColumn<bool>("stopBetween");
        for (const char *kind : {"cdg", "video", "zip"}) {
            QTest::addRow("%s, then good songs", kind) << QString::fromLatin1(kind) << false;
            QTest::addRow("%s, stop, then good songs", kind) << QString::fromLatin1(kind) << true;
        }
    }

    void goodSongsPlayAfterADamagedOne()
    {
        QFETCH(QString, damaged);
        QFETCH(bool, stopBetween);
        const Song bad = damaged == "cdg" ? damagedCdg : damaged == "video" ? junkVideo : damagedZip;

        Stage stage;
        PlaybackController &c = *stage.controller;
        QSignalSpy errors(&c, &PlaybackController::playbackError);
        QSignalSpy stopped(&c, &PlaybackController::playbackStopped);
        QString error;
        QVERIFY2(c.play(bad, &error), qPrintable(error));
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 5000);
        if (stopBetween)
            c.stop();

        LogCapture log;
        const QList<QPair<const char *, Song>> good = {
            {"CD+G", goodCdg}, {"video", goodVideo}, {"zip pack", goodZip}, {"CD+G again", goodCdg}};
        for (const auto &[name, song] : good) {
            QString why;
            QVERIFY2(playsThrough(c, song, &why), qPrintable(QStringLiteral("%1: %2").arg(name, why)));
        }
        QVERIFY2(!log.contains(spdlog::level::err, "GStreamer error"), qPrintable(log.texts().join('\n')));
        c.stop();
    }
};

TUNEMILL_TEST_MAIN(TestPlaybackRecovery)
#include "tst_playbackrecovery.moc"
