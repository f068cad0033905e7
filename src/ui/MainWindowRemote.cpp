#include "ui/MainWindow.h"

#include <algorithm>

#include <QComboBox>
#include <QPushButton>
#include <QSlider>

#include "db/Database.h"
#include "music/BackgroundMusicController.h"
#include "music/SpotifyController.h"
#include "playback/PlaybackController.h"
#include "requests/RemotePlaybackControls.h"
#include "requests/RequestServer.h"

namespace {

// The entries of a box whose item data is not empty, as (data, text), and the current data.
void listChoices(const QComboBox *box, QList<QPair<QString, QString>> *out, QString *current)
{
    // A box that doesn't exist leaves both outputs as they were, so the caller's empty defaults
    // stand.
    if (!box)
        return;
    for (int i = 0; i < box->count(); ++i) {
        const QString value = box->itemData(i).toString();
        // An entry without data can't be chosen by value, so it is left out: a box holding ("",
        // "Pick one") and ("a", "A") gives just ("a", "A"). If the first of these is the selected
        // one, the current value comes out empty.
        if (!value.isEmpty())
            out->append({value, box->itemText(i)});
    }
    *current = box->currentData().toString();
}

} // namespace

void MainWindow::installRemotePlaybackControls()
{
    RemotePlaybackControls controls;
    controls.playNext = [this](int rotationId) { return playNextForSingerFromRemote(rotationId); };
    controls.stop = [this] { onStopClicked(); };
    controls.togglePause = [this] { onPlayPauseClicked(); };
    controls.setVolume = [this](int percent) {
        if (volumeSlider)
            volumeSlider->setValue(percent);
    };
    controls.setBackgroundMusicVolume = [this](int percent) {
        if (backgroundMusicVolumeSlider)
            backgroundMusicVolumeSlider->setValue(percent);
    };
    controls.setSpotifyVolume = [this](int percent) {
        if (!spotifyVolumeSlider)
            return;
        spotifyVolumeSlider->setValue(percent);
        onSpotifyVolumeChanged();
    };
    controls.setBackgroundMusicEnabled = [this](bool on) -> QString {
        if (!backgroundMusicToggle)
            return tr("Background music isn't ready yet.");
        if (on && backgroundMusicController->playlist().isEmpty())
            return tr("No background music has been added yet - add some at the booth first.");
        if (backgroundMusicToggle->isChecked() != on)
            backgroundMusicToggle->setChecked(on);
        return {};
    };
    controls.skipBackgroundMusic = [this] {
        if (backgroundMusicOn && !karaokePlaying)
            backgroundMusicController->next();
    };
    controls.setSpotifyEnabled = [this](bool on) -> QString {
        if (!spotifyToggle || !spotifyController)
            return tr("Spotify isn't ready yet.");
        if (on && spotifyLoggingOut)
            return tr("Spotify is being logged out at the booth.");
        if (on && !spotifyController->isLoggedIn())
            return tr("Not signed in to Spotify - sign in at the booth first.");
        if (on && spotifyPlaylistCombo->currentData().toString().isEmpty())
            return tr("Pick a playlist first.");
        if (spotifyToggle->isChecked() != on)
            spotifyToggle->setChecked(on);
        return {};
    };
    controls.skipSpotify = [this] {
        if (spotifyOn && !karaokePlaying)
            spotifyController->next();
    };
    controls.chooseSpotifyPlaylist = [this](const QString &uri) -> QString {
        if (!spotifyPlaylistCombo)
            return tr("Spotify isn't ready yet.");
        int found = -1;
        for (int i = 0; i < spotifyPlaylistCombo->count() && found < 0; ++i) {
            if (spotifyPlaylistCombo->itemData(i).toString() == uri)
                found = i;
        }
        if (found < 0)
            return tr("That playlist isn't in the list anymore - refresh at the booth.");
        spotifyPlaylistCombo->setCurrentIndex(found);
        if (spotifyOn && !uri.isEmpty()) {
            // Never over a singer: a loaded karaoke song keeps the floor until it stops.
            if (karaokePlaying)
                spotifyPlaylistAtBreak = uri;
            else
                spotifyController->playPlaylist(uri);
        }
        return {};
    };
    controls.chooseSpotifyDevice = [this](const QString &id) -> QString {
        if (!spotifyDeviceCombo)
            return tr("Spotify isn't ready yet.");
        for (int i = 0; i < spotifyDeviceCombo->count(); ++i) {
            if (spotifyDeviceCombo->itemData(i).toString() == id) {
                spotifyDeviceCombo->setCurrentIndex(i);
                return {};
            }
        }
        return tr("That device isn't in the list anymore - refresh and try again.");
    };
    controls.refreshSpotifyDevices = [this] {
        if (spotifyController)
            spotifyController->loadDevices();
    };
    controls.status = [this] { return remotePlaybackStatus(); };
    requestServer->setRemotePlaybackControls(controls);
}

// Safe defaults come first, then each part is filled in only if its widget or controller exists,
// so this can be called while the window is still partly set up.
RemotePlaybackStatus MainWindow::remotePlaybackStatus() const
{
    RemotePlaybackStatus status;
    // Without these two, available keeps its default and no other field is filled in.
    if (!playbackController || !volumeSlider)
        return status;
    status.available = true;
    status.volume = volumeSlider->value();
    if (backgroundMusicVolumeSlider)
        status.backgroundMusicVolume = backgroundMusicVolumeSlider->value();
    if (spotifyVolumeSlider)
        status.spotifyVolume = spotifyVolumeSlider->value();
    status.spotifySignedIn = spotifyController && spotifyController->isLoggedIn();
    status.backgroundMusicOn = backgroundMusicOn;
    status.spotifyOn = spotifyOn;
    status.backgroundMusicAvailable = backgroundMusicController && !backgroundMusicController->playlist().isEmpty();
    if (status.backgroundMusicAvailable && backgroundMusicController->isPlaying()) {
        const Song track = backgroundMusicController->currentTrack();
        // The two-argument arg() fills both places in one pass, so a "%2" inside an artist's name
        // isn't replaced by the title.
        status.backgroundMusicTrack =
            track.artist.isEmpty() ? track.title : QStringLiteral("%1 - %2").arg(track.artist, track.title);
    }
    listChoices(spotifyPlaylistCombo, &status.spotifyPlaylists, &status.currentSpotifyPlaylist);
    listChoices(spotifyDeviceCombo, &status.spotifyDevices, &status.currentSpotifyDevice);
    status.playing = playbackController->isPlaying();
    // A loaded song that isn't playing is paused. After a stop karaokePlaying is false, so playing
    // and paused are both false.
    status.paused = karaokePlaying && !playbackController->isPlaying();
    if (karaokePlaying) {
        status.artist = playbackController->loadedSong().artist;
        status.title = playbackController->loadedSong().title;
        // A negative id means the song was started without a singer. If the singer has since been
        // deleted, the name is left empty.
        if (currentSingerId >= 0) {
            if (const std::optional<Singer> singer = database->findSingerById(currentSingerId))
                status.singer = singer->name;
        }
    }
    return status;
}

// Takes the id of a rotation entry, not of a singer; a negative id means whoever is first. Returns
// an empty string once the song has started, otherwise the reason for the remote to show.
QString MainWindow::playNextForSingerFromRemote(int rotationId)
{
    const QList<RotationEntry> rotation = database->activeRotation();
    if (rotation.isEmpty())
        return tr("Nobody is in the rotation.");
    RotationEntry chosen = rotation.first();
    if (rotationId >= 0) {
        auto it = std::find_if(rotation.begin(), rotation.end(),
                               [rotationId](const RotationEntry &e) { return e.id == rotationId; });
        // The remote may hold an old list, so an unknown id is refused instead of falling back to
        // the first singer.
        if (it == rotation.end())
            return tr("That singer isn't in the rotation anymore.");
        chosen = *it;
    }
    const std::optional<QueueEntry> entry = database->nextQueueEntry(chosen.singerId);
    if (!entry)
        return tr("%1 doesn't have a song queued.").arg(chosen.singerName);
    const std::optional<Song> song = database->findSongById(entry->songId);
    if (!song)
        return tr("That queued song isn't in the library anymore.");
    if (song->isBad)
        return tr("\"%1\" is marked as bad and won't play.").arg(song->title);
    QString error;
    // False means nobody at the booth is asked before a running song is replaced. Passing the
    // error pointer makes startSong report by text instead of opening a dialog.
    if (!startSong(*song, chosen.singerId, false, &error)) {
        if (error.isEmpty())
            return tr("That song couldn't be played - check the log at the booth.");
        return tr("That song couldn't be played: %1").arg(error);
    }
    // The queue and the rotation change only after the song has started, so a failed start leaves
    // the singer's turn and song in place.
    database->markQueueEntryPlayed(entry->id);
    if (autoRotate)
        database->sendRotationEntryToBack(chosen.id);
    refreshRotationPanel();
    return {};
}
