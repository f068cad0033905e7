#include "ui/MainWindow.h"

#include <utility>

#include <QComboBox>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSettings>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>

#include "core/SettingsKeys.h"
#include "db/Database.h"
#include "library/BackgroundMusicDialog.h"
#include "library/FolderReachabilityGuard.h"
#include "requests/PlainInputDialog.h"
#include "widgets/PlainMessageBox.h"
#include "music/BackgroundMusicController.h"
#include "music/SpotifyController.h"

namespace {

// How long logging out waits for Spotify to answer the pause it sends first.
constexpr int logoutPauseLimitMs = 3000;
// A keyboard or wheel change of the Spotify volume is sent once the host stops for this long.
constexpr int spotifyVolumeSettleMs = 400;

// Shared by the login button and the menu entry. It calls MainWindow::tr because a free function
// has no tr() of its own, which files the text under MainWindow for translators. Spotify accepts a
// sign-in only if the Redirect URI registered for the app matches the one sent.
QString clientIdPrompt()
{
    return MainWindow::tr("Create an app on the Spotify developer dashboard (https://developer.spotify.com/dashboard).\n"
                          "In its settings, add this Redirect URI: %1\n"
                          "Then paste the app's Client ID here - Tunemill signs in to your Spotify account with it.")
        .arg(SpotifyController::redirectUri());
}

} // namespace

void MainWindow::connectMusicControls()
{
    connect(backgroundMusicToggle, &QPushButton::toggled, this, &MainWindow::onBackgroundMusicToggled);
    connect(backgroundMusicSkipButton, &QPushButton::clicked, this, &MainWindow::onBackgroundMusicSkipClicked);
    connect(backgroundMusicManageButton, &QPushButton::clicked, this, &MainWindow::onManageBackgroundMusicClicked);
    connect(backgroundMusicVolumeSlider, &QSlider::valueChanged, this, &MainWindow::onBackgroundMusicVolumeChanged);
    connect(backgroundMusicController, &BackgroundMusicController::trackChanged, this,
            &MainWindow::onBackgroundMusicTrackChanged);
    connect(backgroundMusicController, &BackgroundMusicController::gaveUp, this,
            &MainWindow::showBackgroundMusicGaveUp);

    connect(spotifyLoginButton, &QPushButton::clicked, this, &MainWindow::onSpotifyLoginClicked);
    connect(spotifyController, &SpotifyController::loginSucceeded, this, &MainWindow::onSpotifyLoginSucceeded);
    connect(spotifyController, &SpotifyController::loginFailed, this, &MainWindow::onSpotifyLoginFailed);
    connect(spotifyController, &SpotifyController::playlistsLoaded, this, &MainWindow::onSpotifyPlaylistsLoaded);
    connect(spotifyController, &SpotifyController::devicesLoaded, this, &MainWindow::onSpotifyDevicesLoaded);
    connect(spotifyController, &SpotifyController::actionFailed, this, &MainWindow::onSpotifyActionFailed);
    connect(spotifyController, &SpotifyController::playingChanged, this, &MainWindow::showSpotifyPlaying);
    connect(spotifyPlaylistCombo, &QComboBox::currentIndexChanged, this, &MainWindow::onSpotifyPlaylistSelectionChanged);
    connect(spotifyDeviceCombo, &QComboBox::currentIndexChanged, this, &MainWindow::onSpotifyDeviceSelectionChanged);
    connect(spotifyToggle, &QPushButton::toggled, this, &MainWindow::onSpotifyToggled);
    connect(spotifySkipButton, &QPushButton::clicked, this, &MainWindow::onSpotifySkipClicked);
    connect(spotifyVolumeSlider, &QSlider::sliderReleased, this, &MainWindow::onSpotifyVolumeChanged);
    // Keys, the wheel and clicks beside the handle: one request once the host stops.
    spotifyVolumeSendTimer = new QTimer(this);
    spotifyVolumeSendTimer->setSingleShot(true);
    spotifyVolumeSendTimer->setInterval(spotifyVolumeSettleMs);
    connect(spotifyVolumeSendTimer, &QTimer::timeout, this, &MainWindow::onSpotifyVolumeChanged);
    connect(spotifyVolumeSlider, &QSlider::actionTriggered, this, [this] {
        if (!spotifyVolumeSlider->isSliderDown())
            spotifyVolumeSendTimer->start();
    });
    connect(refreshDevicesButton, &QPushButton::clicked, spotifyController, &SpotifyController::loadDevices);

    if (spotifyController->isLoggedIn()) {
        spotifyLoginButton->setText(tr("Log Out of Spotify"));
        spotifyStatusLabel->setText(tr("Reconnecting to Spotify..."));
        spotifyController->loadPlaylists();
        spotifyController->loadDevices();
    }
}

// Must be called after either flag changes, since the guard is on while at least one source is on.
void MainWindow::applyReachabilityRule()
{
    reachabilityGuard->setEnabled(backgroundMusicOn || spotifyOn);
}

void MainWindow::onBackgroundMusicToggled(bool checked)
{
    // Set before anything else, because switching Spotify off below runs onSpotifyToggled, whose
    // call to applyReachabilityRule then already finds this source on.
    backgroundMusicOn = checked;
    backgroundMusicToggle->setText(checked ? tr("Stop Background Music") : tr("Play Background Music"));
    QSettings().setValue(SettingsKeys::backgroundMusicEnabled, checked);
    if (checked && !backgroundMusicController->playlist().isEmpty()) {
        // The Spotify slot runs inside this call, so its pause is requested before the local
        // player starts.
        if (spotifyOn)
            spotifyToggle->setChecked(false);
        // During a karaoke song the toggle and the saved setting change, but no music starts over
        // the singer.
        if (!karaokePlaying)
            backgroundMusicController->play();
    } else if (checked) {
        PlainMessageBox::information(this, tr("No Background Music"),
                                     tr("No background music has been added yet - use Manage... below to add folders "
                                        "or files."));
        // Nothing to play, so the flag, the saved setting, the button and its text all go back to
        // off. Without the blocker, setChecked(false) would enter this slot again and pause a
        // player that was never started here.
        backgroundMusicOn = false;
        QSettings().setValue(SettingsKeys::backgroundMusicEnabled, false);
        const QSignalBlocker blocker(backgroundMusicToggle);
        backgroundMusicToggle->setChecked(false);
        backgroundMusicToggle->setText(tr("Play Background Music"));
    } else {
        backgroundMusicController->pause();
    }
    applyReachabilityRule();
}

// Marks the local music as on without starting it. The toggle's signal is blocked because its slot
// would call play(), while the callers choose for themselves what plays next; text, setting and
// guard are therefore updated here. Does nothing if the music is already on.
void MainWindow::ensureBackgroundMusicOn()
{
    if (backgroundMusicOn)
        return;
    backgroundMusicOn = true;
    {
        const QSignalBlocker blocker(backgroundMusicToggle);
        backgroundMusicToggle->setChecked(true);
    }
    backgroundMusicToggle->setText(tr("Stop Background Music"));
    QSettings().setValue(SettingsKeys::backgroundMusicEnabled, true);
    applyReachabilityRule();
}

// Ignored during a karaoke song, when moving to another track could start music over the singer.
void MainWindow::onBackgroundMusicSkipClicked()
{
    if (backgroundMusicOn && !karaokePlaying)
        backgroundMusicController->next();
}

void MainWindow::onBackgroundMusicVolumeChanged(int value)
{
    backgroundMusicController->setVolume(value);
    QSettings().setValue(SettingsKeys::backgroundMusicVolume, value);
}

void MainWindow::onBackgroundMusicTrackChanged(const Song &track)
{
    // A negative id stands for "no track". Switching the toggle off runs onBackgroundMusicToggled,
    // which saves the off state and updates the guard; the flag test skips this when the music was
    // already off.
    if (track.id < 0) {
        backgroundMusicStatusLabel->setText(tr("Background music is off"));
        // The player stopped (it found nothing it could play): the switch goes off with it.
        if (backgroundMusicOn)
            backgroundMusicToggle->setChecked(false);
        return;
    }
    // Without an artist the title stands alone, which avoids a label starting with " - ". Both
    // values go in with one arg() call, so a "%2" inside an artist's name stays as it is.
    const QString name = track.artist.isEmpty() ? track.title : QStringLiteral("%1 - %2").arg(track.artist, track.title);
    backgroundMusicStatusLabel->setText(tr("Background music: %1").arg(name));
}

void MainWindow::showBackgroundMusicGaveUp(int trackCount)
{
    backgroundMusicStatusLabel->setText(
        tr("Background music stopped: none of its %1 track(s) could be played. The files may be missing or damaged - "
           "check them under Manage...")
            .arg(trackCount));
}

// The dialog's requests go through slots of this window, so the toggles, flags and saved settings
// follow what is done there. The dialog lives on the stack and exec() blocks, so these connections
// end when it closes.
void MainWindow::onManageBackgroundMusicClicked()
{
    BackgroundMusicDialog dialog(database, backgroundMusicController, this);
    connect(&dialog, &BackgroundMusicDialog::backgroundMusicChanged, this, &MainWindow::onBackgroundMusicChanged);
    connect(&dialog, &BackgroundMusicDialog::playTrackRequested, this, &MainWindow::onBackgroundMusicTrackRequested);
    connect(&dialog, &BackgroundMusicDialog::playRequested, this, &MainWindow::onBackgroundMusicPlayRequested);
    connect(&dialog, &BackgroundMusicDialog::pauseRequested, this, &MainWindow::onBackgroundMusicPauseRequested);
    connect(&dialog, &BackgroundMusicDialog::stopRequested, this, &MainWindow::onBackgroundMusicStopRequested);
    connect(&dialog, &BackgroundMusicDialog::nextRequested, this, &MainWindow::onBackgroundMusicNextRequested);
    connect(&dialog, &BackgroundMusicDialog::previousRequested, this, &MainWindow::onBackgroundMusicPreviousRequested);
    connect(&dialog, &BackgroundMusicDialog::volumeChangeRequested, this,
            &MainWindow::onBackgroundMusicDialogVolumeChanged);
    dialog.exec();
}

void MainWindow::onBackgroundMusicChanged()
{
    // Hands the controller the full list from the database, not just what changed.
    backgroundMusicController->setPlaylist(database->breakMusicSongs());
}

void MainWindow::onBackgroundMusicTrackRequested(int songId)
{
    // Comes first, so Spotify is told to pause before the chosen track starts.
    takeOverForBackgroundMusic();
    backgroundMusicController->playTrack(songId);
}

void MainWindow::onBackgroundMusicPlayRequested()
{
    // Checked before taking over; otherwise an empty list would stop Spotify and show the music as
    // on with nothing to play.
    if (backgroundMusicController->playlist().isEmpty()) {
        PlainMessageBox::information(this, tr("No Background Music"),
                                     tr("No background music has been added yet - add folders or files below."));
        return;
    }
    takeOverForBackgroundMusic();
    backgroundMusicController->play();
}

// Unlike a stop, a pause leaves the toggle and backgroundMusicOn as they are.
void MainWindow::onBackgroundMusicPauseRequested()
{
    backgroundMusicController->pause();
}

void MainWindow::onBackgroundMusicStopRequested()
{
    backgroundMusicController->stop();
    // If stop() has already reported an empty track, onBackgroundMusicTrackChanged has switched
    // the toggle off and the flag is false by now.
    if (backgroundMusicOn)
        backgroundMusicToggle->setChecked(false);
}

void MainWindow::onBackgroundMusicNextRequested()
{
    // The same test as for play, but without a message: an empty list leaves Spotify running.
    if (backgroundMusicController->playlist().isEmpty())
        return;
    takeOverForBackgroundMusic();
    backgroundMusicController->next();
}

void MainWindow::onBackgroundMusicPreviousRequested()
{
    if (backgroundMusicController->playlist().isEmpty())
        return;
    takeOverForBackgroundMusic();
    backgroundMusicController->previous();
}

// Makes the local player the active source but leaves starting it to the caller. Switching the
// Spotify toggle off also drops a playlist that was waiting for a karaoke song to end.
void MainWindow::takeOverForBackgroundMusic()
{
    if (spotifyOn)
        spotifyToggle->setChecked(false);
    ensureBackgroundMusicOn();
}

void MainWindow::onBackgroundMusicDialogVolumeChanged(int value)
{
    backgroundMusicController->setVolume(value);
    QSettings().setValue(SettingsKeys::backgroundMusicVolume, value);
    // The slider only has to show the new value. Unblocked, it would run
    // onBackgroundMusicVolumeChanged and set and save the same volume a second time.
    const QSignalBlocker blocker(backgroundMusicVolumeSlider);
    backgroundMusicVolumeSlider->setValue(value);
}

// One button serves both directions, chosen by the login state. Logging out asks first, with No as
// the default, and then puts the controls back to their unconnected state.
void MainWindow::onSpotifyLoginClicked()
{
    if (spotifyController->isLoggedIn()) {
        if (PlainMessageBox::show(this, QMessageBox::Question, tr("Log Out of Spotify"),
                                  tr("Log out of Spotify? You'll need to sign in again to use it for background music."),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            != QMessageBox::Yes)
            return;
        // Has to come before logout(), as the pause request still needs the login.
        if (spotifyOn)
            stopSpotifyBeforeLogout();
        spotifyController->logout();
        spotifyToggle->setChecked(false);
        spotifyToggle->setEnabled(false);
        spotifyPlaylistCombo->clear();
        spotifyPlaylistCombo->setEnabled(false);
        spotifyDeviceCombo->clear();
        spotifyDeviceCombo->setEnabled(false);
        spotifyLoginButton->setText(tr("Log In to Spotify"));
        spotifyStatusLabel->setText(tr("Not connected to Spotify."));
        return;
    }
    if (spotifyController->clientId().isEmpty()) {
        const QString id =
            PlainInputDialog::getText(this, tr("Spotify Client ID"), clientIdPrompt()).value_or(QString()).trimmed();
        // A cancelled prompt gives an empty string through value_or, and an answer of only spaces
        // becomes empty by trimming; both end the login here.
        if (id.isEmpty())
            return;
        spotifyController->setClientId(id);
    }
    spotifyStatusLabel->setText(tr("Opening your browser to sign in to Spotify..."));
    // The outcome arrives later, in onSpotifyLoginSucceeded or onSpotifyLoginFailed.
    spotifyController->login();
}

void MainWindow::stopSpotifyBeforeLogout()
{
    // The pause needs the tokens: it is sent, and answered or given up on, before they go.
    QEventLoop wait;
    bool answered = false;
    const auto done = [&] {
        answered = true;
        wait.quit();
    };
    connect(spotifyController, &SpotifyController::playingChanged, &wait, done);
    connect(spotifyController, &SpotifyController::actionFailed, &wait, done);
    QTimer::singleShot(logoutPauseLimitMs, &wait, &QEventLoop::quit);
    spotifyToggle->setChecked(false);
    // The host's input waits; the KJ remote's requests are answered meanwhile and refuse to
    // turn Spotify on.
    const QScopedValueRollback loggingOut(spotifyLoggingOut, true);
    if (!answered)
        wait.exec(QEventLoop::ExcludeUserInputEvents);
}

void MainWindow::promptSpotifyClientId()
{
    const std::optional<QString> id = PlainInputDialog::getText(this, tr("Spotify Client ID"), clientIdPrompt(),
                                                                QLineEdit::Normal, spotifyController->clientId());
    // No answer leaves the current ID alone. An empty answer is passed on, unlike in
    // onSpotifyLoginClicked.
    if (id)
        spotifyController->setClientId(id->trimmed());
}

void MainWindow::onSpotifyLoginSucceeded()
{
    spotifyLoginButton->setText(tr("Log Out of Spotify"));
    spotifyStatusLabel->setText(tr("Signed in - loading your playlists..."));
    spotifyController->loadPlaylists();
    spotifyController->loadDevices();
}

void MainWindow::onSpotifyLoginFailed(const QString &errorMessage)
{
    spotifyStatusLabel->setText(errorMessage);
    PlainMessageBox::warning(this, tr("Spotify Sign-In"), errorMessage);
}

// Shows the error in the label only. stopSpotifyBeforeLogout listens to the same signal, and a
// blocking box here would hold up the answer it waits for.
void MainWindow::onSpotifyActionFailed(const QString &errorMessage)
{
    spotifyStatusLabel->setText(errorMessage);
}

void MainWindow::onSpotifyPlaylistsLoaded(const QList<SpotifyPlaylist> &playlists)
{
    {
        // Blocked so that clearing and filling don't run the selection slot for each step. The
        // first row carries an empty URI, which means "nothing chosen": three playlists make four
        // rows, with URIs in rows 1 to 3.
        const QSignalBlocker blocker(spotifyPlaylistCombo);
        spotifyPlaylistCombo->clear();
        spotifyPlaylistCombo->addItem(tr("Choose a Playlist..."), QString());
        for (const SpotifyPlaylist &playlist : playlists)
            spotifyPlaylistCombo->addItem(playlist.name, playlist.uri);
    }
    spotifyPlaylistCombo->setEnabled(!playlists.isEmpty());
    spotifyPlaylistCombo->setCurrentIndex(0);
    spotifyToggle->setEnabled(false);
    spotifyStatusLabel->setText(playlists.isEmpty()
                                    ? tr("Connected to Spotify, but no playlists were found on this account.")
                                    : tr("Connected to Spotify - pick a playlist and press Start."));
}

void MainWindow::showSpotifyPlaying(bool playing)
{
    // A pause answered after logging out is about an account that is gone.
    if (!spotifyController->isLoggedIn())
        return;
    if (playing)
        spotifyStatusLabel->setText(tr("Spotify music is playing."));
    else if (spotifyOn && karaokePlaying)
        spotifyStatusLabel->setText(tr("Spotify music is paused while the song plays."));
    else
        spotifyStatusLabel->setText(tr("Connected to Spotify - pick a playlist and press Start."));
}

void MainWindow::onSpotifyPlaylistSelectionChanged(int index)
{
    Q_UNUSED(index);
    updateSpotifyToggleEnabled();
}

// currentData() is empty both for the first row and when no row is selected, so either one leaves
// the toggle disabled while Spotify is off.
void MainWindow::updateSpotifyToggleEnabled()
{
    // Spotify music that is on can always be stopped from its toggle.
    spotifyToggle->setEnabled(spotifyOn || !spotifyPlaylistCombo->currentData().toString().isEmpty());
}

void MainWindow::onSpotifyDevicesLoaded(const QList<SpotifyDevice> &devices)
{
    // Read before the list is cleared. The signals aren't blocked, so clear() and the first
    // addItem can run onSpotifyDeviceSelectionChanged, which hands the controller an empty id.
    const QString preferred = spotifyController->preferredDeviceId();
    spotifyDeviceCombo->clear();
    spotifyDeviceCombo->addItem(tr("Choose a Device..."), QString());
    int remembered = 0;
    for (const SpotifyDevice &device : devices) {
        QString text = device.name;
        if (!device.type.isEmpty())
            text += QStringLiteral(" (%1)").arg(device.type);
        if (device.active)
            text += tr(" - Active");
        spotifyDeviceCombo->addItem(text, device.id);
        // The row just added is count() - 1. If the second of three devices matches, the count is
        // 3 at that moment and row 2 is remembered, as row 0 holds the prompt.
        if (device.id == preferred)
            remembered = spotifyDeviceCombo->count() - 1;
    }
    spotifyDeviceCombo->setEnabled(!devices.isEmpty());
    // Moving from row 0 to a remembered row runs the selection slot, which gives that device's id
    // back to the controller.
    spotifyDeviceCombo->setCurrentIndex(remembered);
}

void MainWindow::onSpotifyDeviceSelectionChanged(int index)
{
    Q_UNUSED(index);
    spotifyController->setPreferredDeviceId(spotifyDeviceCombo->currentData().toString());
}

void MainWindow::onSpotifyToggled(bool checked)
{
    spotifyOn = checked;
    spotifyToggle->setText(checked ? tr("Stop Spotify Background Music") : tr("Start Spotify Background Music"));
    if (checked) {
        const QString uri = spotifyPlaylistCombo->currentData().toString();
        if (uri.isEmpty()) {
            PlainMessageBox::information(this, tr("No Playlist Selected"), tr("Pick a playlist first."));
            spotifyOn = false;
            // Without the blocker, setChecked(false) would run the off branch below and send
            // Spotify a pause for music that never started. The text has to be reset by hand for
            // the same reason.
            const QSignalBlocker blocker(spotifyToggle);
            spotifyToggle->setChecked(false);
            spotifyToggle->setText(tr("Start Spotify Background Music"));
        } else {
            if (backgroundMusicOn)
                backgroundMusicToggle->setChecked(false);
            // During a karaoke song the playlist is only noted; resumeSpotifyAfterSong starts it.
            if (karaokePlaying)
                spotifyPlaylistAtBreak = uri;
            else
                spotifyController->playPlaylist(uri);
        }
    } else {
        // Drops a playlist still waiting for a song to end, so a later resumeSpotifyAfterSong
        // can't start an old choice.
        spotifyPlaylistAtBreak.clear();
        spotifyController->pause();
        // spotifyOn is already false here, so the toggle stays usable only if a playlist is
        // selected.
        updateSpotifyToggleEnabled();
    }
    applyReachabilityRule();
}

void MainWindow::onSpotifySkipClicked()
{
    if (spotifyOn && !karaokePlaying)
        spotifyController->next();
}

void MainWindow::onSpotifyVolumeChanged()
{
    // Letting go of the handle and the timer both lead here. Stopping the timer keeps a pending
    // key or wheel change from sending the same volume again.
    spotifyVolumeSendTimer->stop();
    spotifyController->setVolume(spotifyVolumeSlider->value());
    QSettings().setValue(SettingsKeys::spotifyVolume, spotifyVolumeSlider->value());
}

void MainWindow::resumeSpotifyAfterSong()
{
    // Takes the waiting playlist and empties the member in one step, so it is started once. If
    // Spotify was switched on during the song, that playlist starts from here; after the next song
    // the member is empty and playback resumes instead.
    const QString uri = std::exchange(spotifyPlaylistAtBreak, QString());
    if (uri.isEmpty())
        spotifyController->resume();
    else
        spotifyController->playPlaylist(uri);
}
