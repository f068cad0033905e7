#include "ui/MainWindow.h"

#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTableView>

#include "core/PlaybackTime.h"
#include "core/SettingsKeys.h"
#include "db/Database.h"
#include "library/SongTableModel.h"
#include "music/BackgroundMusicController.h"
#include "music/SpotifyController.h"
#include "playback/PlaybackController.h"
#include "singer/BackgroundImageRotator.h"
#include "singer/BackgroundSettingsDialog.h"
#include "singer/SingerMonitorWidget.h"
#include "singer/SingerWindow.h"
#include "singer/TickerWidget.h"
#include "ui/MainWindowForm.h"
#include "widgets/PlainMessageBox.h"
#include "widgets/ListSelection.h"
#include "ui/RotationPanel.h"

namespace {

// Clears the busy flag on every way out of startSong.
class SongStartBusyReset {
public:
    // Parameter and member share a name but refer to the same bool, so this sets the caller's
    // flag.
    explicit SongStartBusyReset(bool &flag)
        : flag(flag)
    {
        flag = true;
    }
    ~SongStartBusyReset() { flag = false; }
    // A copy would clear the flag when it is destroyed, while the song is still being started.
    SongStartBusyReset(const SongStartBusyReset &) = delete;
    SongStartBusyReset &operator=(const SongStartBusyReset &) = delete;

private:
    // A reference, so the flag has to outlive this object.
    bool &flag;
};

} // namespace

bool MainWindow::startSong(const Song &song, int singerId, bool askIfPlaying, QString *errorOut)
{
    if (songStartBusy) {
        if (errorOut)
            *errorOut = tr("A song is already being started - give it a moment.");
        return false;
    }
    SongStartBusyReset busy(songStartBusy);

    if (song.isBad) {
        const QString text =
            tr("\"%1 - %2\" is marked as bad and won't play. Fix or unmark it in the library first.").arg(song.artist, song.title);
        if (errorOut)
            *errorOut = text;
        else
            PlainMessageBox::information(this, tr("Song Marked as Bad"), text);
        return false;
    }
    if (askIfPlaying && karaokePlaying) {
        if (PlainMessageBox::question(this, tr("Song In Progress"),
                                      tr("A song is currently playing. Starting this one will stop it. Continue?"),
                                      QMessageBox::No)
            != QMessageBox::Yes)
            return false;
    }

    ensurePlaybackController();
    singerWindow->show();
    singerWindow->raise();
    singerWindow->activateWindow();
    QApplication::processEvents();

    QString error;
    if (!playbackController->play(song, &error)) {
        // With nothing left playing the display says so; a song that goes on keeps its name and
        // reports its own time.
        if (!karaokePlaying)
            showNothingPlaying();
        if (errorOut)
            *errorOut = error;
        else
            PlainMessageBox::information(this, tr("Can't Play This Song"), error);
        return false;
    }

    nowPlayingLabel->setText(tr("Now Playing: %1 - %2").arg(song.artist, song.title));
    clearTimeDisplay();
    currentSingerId = singerId;
    karaokePlaying = true;
    QString nowSinging;
    if (singerId < 0) {
        nowSinging = QStringLiteral("%1 - %2").arg(song.artist, song.title);
    } else {
        const std::optional<Singer> singer = database->findSingerById(singerId);
        const QString name = singer ? singer->name : tr("Unknown Singer");
        nowSinging = QStringLiteral("%1 - %2 - %3").arg(name, song.artist, song.title);
    }
    singerWindow->ticker()->setNowSinging(nowSinging);
    return true;
}

void MainWindow::ensurePlaybackController()
{
    if (playbackController)
        return;
    if (!singerWindow) {
        singerWindow = new SingerWindow;
        singerWindow->show();
        QApplication::processEvents();
        singerWindow->hide();
    }
    playbackController = new PlaybackController(singerWindow, singerMonitor, this);
    connect(playbackController, &PlaybackController::positionChanged, this, &MainWindow::onPlaybackPositionChanged);
    connect(playbackController, &PlaybackController::durationChanged, this, &MainWindow::onPlaybackDurationChanged);
    connect(playbackController, &PlaybackController::playbackStarted, this, &MainWindow::handlePlaybackStarted);
    connect(playbackController, &PlaybackController::playbackStopped, this, &MainWindow::handlePlaybackStopped);
    connect(playbackController, &PlaybackController::playbackError, this, &MainWindow::handlePlaybackError);
    playbackController->setVolume(volumeSlider->value());
}

void MainWindow::handlePlaybackStarted()
{
    playPauseButton->setText(tr("Pause"));
    playPauseButton->setEnabled(true);
    stopButton->setEnabled(true);
    if (backgroundRotator)
        backgroundRotator->setPaused(true);
    // Music sources that are off are left alone; the same flags decide in handlePlaybackStopped
    // what comes back.
    if (backgroundMusicOn)
        backgroundMusicController->pause();
    if (spotifyOn)
        spotifyController->pause();
}

void MainWindow::handlePlaybackError(const QString &message)
{
    // The stop that follows keeps the name of a song that ended; one that broke off is gone.
    showNothingPlaying();
    showTimedMessage(message, 10000);
}

void MainWindow::showNothingPlaying()
{
    nowPlayingLabel->setText(tr("Nothing playing"));
    clearTimeDisplay();
}

void MainWindow::clearTimeDisplay()
{
    positionSlider->setRange(0, 0);
    timeLabel->setText(QStringLiteral("0:00 / 0:00"));
}

void MainWindow::handlePlaybackStopped()
{
    playPauseButton->setText(tr("Play"));
    // Both are reset before the music resumes, so code called from there already sees that nobody
    // is singing.
    currentSingerId = -1;
    karaokePlaying = false;
    if (singerWindow) {
        singerWindow->ticker()->setNowSinging(QString());
        singerWindow->showBackground();
    }
    if (singerMonitor)
        singerMonitor->showBackground();
    if (backgroundRotator)
        backgroundRotator->setPaused(false);
    if (backgroundMusicOn)
        backgroundMusicController->play();
    if (spotifyOn)
        resumeSpotifyAfterSong();
}

void MainWindow::onPlayNextForSinger(int singerId, int rotationId)
{
    // The queue is read at the click, so the song played is the next one now, whatever the panel
    // still displays.
    const std::optional<QueueEntry> entry = database->nextQueueEntry(singerId);
    if (!entry) {
        PlainMessageBox::information(this, tr("Nothing Queued"), tr("This singer doesn't have any songs queued."));
        return;
    }
    playQueueEntry(singerId, rotationId, *entry);
}

void MainWindow::onPlayQueueEntryForSinger(int singerId, int rotationId, int queueEntryId)
{
    const QList<QueueEntry> queue = database->singerQueue(singerId);
    // The entry is searched for by id in a fresh list, because it may have been played or removed
    // since the panel was drawn.
    for (const QueueEntry &entry : queue) {
        if (entry.id == queueEntryId) {
            playQueueEntry(singerId, rotationId, entry);
            return;
        }
    }
    PlainMessageBox::warning(this, tr("Song Missing"), tr("That queued song couldn't be found - it may have already been removed."));
}

// singerId tells who sings, while rotationId names the place in the rotation that moves to the
// back.
void MainWindow::playQueueEntry(int singerId, int rotationId, const QueueEntry &entry)
{
    const std::optional<Song> song = database->findSongById(entry.songId);
    if (!song) {
        PlainMessageBox::warning(this, tr("Song Missing"),
                   tr("That queued song couldn't be found in the library - it may have been deleted."));
        return;
    }
    // The user is asked before a running song is replaced. Declining or failing ends here, so the
    // song stays queued and the singer keeps the turn.
    if (!startSong(*song, singerId, true, nullptr))
        return;
    database->markQueueEntryPlayed(entry.id);
    if (autoRotate)
        database->sendRotationEntryToBack(rotationId);
    refreshRotationPanel();
}

void MainWindow::refreshRotationPanel()
{
    // The panel's rotationChanged rebuilds the ticker's up-next list.
    rotationPanel->refresh();
}

int MainWindow::selectedRotationSingerId() const
{
    return rotationPanel->selectedSingerId();
}

void MainWindow::onAddSongToSelectedSinger()
{
    const int singer = selectedRotationSingerId();
    // A negative id means no row is selected in the rotation.
    if (singer < 0) {
        PlainMessageBox::information(this, tr("No Singer Selected"), tr("Select a singer in the rotation first."));
        return;
    }
    const QModelIndex index = ListSelection::selectedIndex(ui->tableViewLibrary);
    if (!index.isValid() || !index.model()) {
        PlainMessageBox::information(this, tr("No Song Selected"), tr("Select a song in the library first."));
        return;
    }
    const SongListItem &item = songTableModel->songAt(index.row());
    // Refused already when queuing, since startSong would turn the song down when the singer's
    // turn comes.
    if (item.isBad) {
        PlainMessageBox::information(this, tr("Song Marked as Bad"),
                       tr("\"%1 - %2\" is marked as bad - fix or unmark it before queuing it.").arg(item.artist, item.title));
        return;
    }
    if (database->addToSingerQueue(singer, item.id))
        refreshRotationPanel();
    else
        PlainMessageBox::warning(this, tr("Couldn't Add Song"), tr("Something went wrong - check the log for details."));
}

void MainWindow::onPlayPauseClicked()
{
    // After a stop nothing is loaded through the show: Play waits for the next song it starts.
    if (!playbackController || !karaokePlaying)
        return;
    playbackController->togglePause();
    // The text follows what the player reports after the toggle, so it stays right even if the
    // toggle had no effect.
    playPauseButton->setText(playbackController->isPlaying() ? tr("Pause") : tr("Play"));
}

void MainWindow::onStopClicked()
{
    if (!playbackController)
        return;
    playbackController->stop();
    playPauseButton->setText(tr("Play"));
}

void MainWindow::onPositionSliderMoved(int value)
{
    // Slider values are milliseconds, because onPlaybackDurationChanged sets the range from the
    // song's length in that unit.
    if (playbackController)
        playbackController->seek(value);
}

void MainWindow::onPlaybackDurationChanged(qlonglong ms)
{
    // An int holds about 2147 million milliseconds, nearly 25 days, so the cast is ample for a
    // song.
    positionSlider->setRange(0, int(ms));
}

void MainWindow::onPlaybackPositionChanged(qlonglong ms)
{
    // While the user drags the handle, playback must not pull it back. The time label keeps
    // counting meanwhile.
    if (!positionSlider->isSliderDown())
        positionSlider->setValue(int(ms));
    // The total is taken from the slider's maximum, so it depends on the duration having arrived
    // first.
    timeLabel->setText(QStringLiteral("%1 / %2").arg(formatPlaybackTime(ms), formatPlaybackTime(positionSlider->maximum())));
}

void MainWindow::onVolumeChanged(int value)
{
    if (playbackController)
        playbackController->setVolume(value);
}

void MainWindow::onKeyChanged(int value)
{
    keyLabel->setText(tr("Key: %1").arg(value));
    if (playbackController)
        playbackController->setKey(value);
}

void MainWindow::onTempoChanged(int value)
{
    tempoLabel->setText(tr("Tempo: %1%").arg(value));
    // Turns percent into a factor: 125 gives 1.25. Dividing by 100.0 matters, since whole-number
    // division would turn 80 into 0.
    if (playbackController)
        playbackController->setTempo(value / 100.0);
}

void MainWindow::onEqualizerBandChanged(int band, int gainDb)
{
    if (playbackController)
        playbackController->setEqualizerBandGain(band, gainDb);
    // A gain of 3 reads "+3", while 0 and -3 are shown as they are. A band without a label is
    // skipped.
    if (band >= 0 && band < equalizerValueLabels.size())
        equalizerValueLabels.at(band)->setText(gainDb >= 1 ? QStringLiteral("+%1").arg(gainDb) : QString::number(gainDb));
    // Stored even when there is no player yet, so the choice isn't lost.
    QSettings().setValue(equalizerSettingsKey(band), gainDb);
}

void MainWindow::onEqualizerResetClicked()
{
    // Works through the sliders alone. One already at 0 emits no valueChanged.
    for (QSlider *slider : std::as_const(equalizerSliders))
        slider->setValue(0);
}

// Rebuilds the whole list in rotation order. Singers with nothing queued stay in it, so they can
// see their turn coming.
void MainWindow::refreshTickerUpNext()
{
    if (!singerWindow)
        return;
    QStringList upNext;
    const QList<RotationEntry> rotation = database->activeRotation();
    for (const RotationEntry &entry : rotation) {
        // Whoever is singing now is shown as such elsewhere on the ticker. With no singer the id
        // is -1.
        if (entry.singerId == currentSingerId)
            continue;
        const std::optional<QueueEntry> next = database->nextQueueEntry(entry.singerId);
        if (next)
            upNext.append(QStringLiteral("%1 - %2 - %3").arg(entry.singerName, next->artist, next->title));
        else
            upNext.append(tr("%1 (no song queued)").arg(entry.singerName));
    }
    singerWindow->ticker()->setUpNext(upNext);
}

void MainWindow::promptTickerMessage()
{
    QSettings settings;
    bool ok = false;
    const QString text = QInputDialog::getText(
        this, tr("Ticker Message"), tr("Custom message to scroll on the singer window's ticker (leave blank for none):"),
        QLineEdit::Normal, settings.value(SettingsKeys::tickerCustomMessage).toString(), &ok);
    // Cancel keeps the old message, while OK on a blank field stores an empty one.
    if (!ok)
        return;
    settings.setValue(SettingsKeys::tickerCustomMessage, text);
    if (singerWindow)
        singerWindow->ticker()->setMessage(text);
}

void MainWindow::promptTickerSpeed()
{
    QSettings settings;
    bool ok = false;
    // The dialog keeps the value between 1 and 20, and starts at 2 if none was saved.
    const int speed = QInputDialog::getInt(this, tr("Ticker Speed"), tr("Scroll speed (1 = slowest, 20 = fastest):"),
                                           settings.value(SettingsKeys::tickerScrollSpeed, 2).toInt(), 1, 20, 1, &ok);
    if (!ok)
        return;
    settings.setValue(SettingsKeys::tickerScrollSpeed, speed);
    if (singerWindow)
        singerWindow->ticker()->setSpeed(speed);
}

void MainWindow::showSingerWindow()
{
    ensurePlaybackController();
    singerWindow->show();
    singerWindow->raise();
    singerWindow->activateWindow();
}

void MainWindow::applySingerWindowSettings()
{
    if (singerWindow)
        singerWindow->ticker()->setMessage(QSettings().value(SettingsKeys::tickerCustomMessage).toString());
    // The rotator is created on demand, so it must be ensured before reload() is called on it.
    ensureBackgroundRotator();
    backgroundRotator->reload();
}

void MainWindow::ensureBackgroundRotator()
{
    if (backgroundRotator)
        return;
    backgroundRotator = new BackgroundImageRotator(this);
    // Both targets are tested when a picture arrives, not when connecting, so a singer window
    // created later still gets the next one.
    connect(backgroundRotator, &BackgroundImageRotator::imageChanged, this, [this](const QPixmap &picture) {
        if (singerWindow)
            singerWindow->setBackgroundPixmap(picture);
        if (singerMonitor)
            singerMonitor->setBackgroundPixmap(picture);
    });
}

void MainWindow::onSetBackgroundClicked()
{
    if (!BackgroundSettingsDialog::promptAndSave(this))
        return;
    ensureBackgroundRotator();
    backgroundRotator->reload();
}

void MainWindow::onAutoRotateToggled(bool checked)
{
    // Takes effect with the next song started from the queue or the remote; the rotation isn't
    // reordered now.
    autoRotate = checked;
    QSettings().setValue(SettingsKeys::rotationAutoRotate, checked);
}

void MainWindow::onRemoveAllSingersClicked()
{
    // No is the default button, so pressing Enter by habit doesn't clear the rotation. Anything
    // but Yes leaves it alone.
    if (PlainMessageBox::show(this, QMessageBox::Warning, tr("Remove All Singers"),
                              tr("Are you sure you want to do this?\n\nThis clears everyone out of tonight's rotation. "
                                 "It can't be undone."),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return;
    database->removeAllFromRotation();
    refreshRotationPanel();
}
