#pragma once

#include <QString>
#include <QStringList>

#include "requests/RemotePlaybackControls.h"

namespace TestSupport {

// Playback callbacks that note what they are asked, one "name(arguments)" line per call, in
// place of the main window's. The callbacks that can fail answer `answer`; `status` is what the
// status callback reports. The recorder must outlive the controls it hands out.
struct PlaybackRecorder {
    QStringList calls;
    QString answer;
    RemotePlaybackStatus status;

    RemotePlaybackControls controls()
    {
        const auto flag = [](bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); };
        RemotePlaybackControls c;
        c.playNext = [this](int id) { return note(QStringLiteral("playNext(%1)").arg(id)); };
        c.stop = [this] { note(QStringLiteral("stop()")); };
        c.togglePause = [this] { note(QStringLiteral("togglePause()")); };
        c.setVolume = [this](int v) { note(QStringLiteral("setVolume(%1)").arg(v)); };
        c.setBackgroundMusicVolume = [this](int v) { note(QStringLiteral("setBackgroundMusicVolume(%1)").arg(v)); };
        c.setSpotifyVolume = [this](int v) { note(QStringLiteral("setSpotifyVolume(%1)").arg(v)); };
        c.setBackgroundMusicEnabled = [this, flag](bool on) {
            return note(QStringLiteral("setBackgroundMusicEnabled(%1)").arg(flag(on)));
        };
        c.skipBackgroundMusic = [this] { note(QStringLiteral("skipBackgroundMusic()")); };
        c.setSpotifyEnabled = [this, flag](bool on) { return note(QStringLiteral("setSpotifyEnabled(%1)").arg(flag(on))); };
        c.skipSpotify = [this] { note(QStringLiteral("skipSpotify()")); };
        c.chooseSpotifyPlaylist = [this](const QString &uri) {
            return note(QStringLiteral("chooseSpotifyPlaylist(%1)").arg(uri));
        };
        c.chooseSpotifyDevice = [this](const QString &id) { return note(QStringLiteral("chooseSpotifyDevice(%1)").arg(id)); };
        c.refreshSpotifyDevices = [this] { note(QStringLiteral("refreshSpotifyDevices()")); };
        c.status = [this] { return status; };
        return c;
    }

private:
    QString note(const QString &call)
    {
        calls.append(call);
        return answer;
    }
};

} // namespace TestSupport
