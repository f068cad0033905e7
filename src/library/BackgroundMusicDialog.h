#pragma once

#include <QDialog>
#include <QList>
#include <QString>

#include "core/LibraryRecords.h"

class BackgroundMusicController;
class Database;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSlider;

// The "Background Music" window: a small player that follows the break music playing, the
// playlist (drag to reorder, double-click to play, remove) and the break-music folders. It plays
// nothing itself: playback changes go out as requests for the main window to carry out; only the
// progress slider seeks the controller directly.
class BackgroundMusicDialog : public QDialog {
    Q_OBJECT

public:
    BackgroundMusicDialog(Database *database, BackgroundMusicController *controller, QWidget *parent = nullptr);

Q_SIGNALS:
    // The break-music songs or their order changed in the library.
    void backgroundMusicChanged();
    void playTrackRequested(int songId);
    void playRequested();
    void pauseRequested();
    void stopRequested();
    void nextRequested();
    void previousRequested();
    void volumeChangeRequested(int percent);

public Q_SLOTS:
    void onAddFolder();
    void onRemoveFolder();
    void onAddFiles();
    void onRemoveTrack();
    void onTrackReordered();
    void onTrackDoubleClicked(QListWidgetItem *item);
    void onControllerTrackChanged(Song track);
    void onControllerPlayingChanged(bool playing);
    void onControllerPositionChanged(qlonglong positionMs);
    void onControllerDurationChanged(qlonglong durationMs);
    void onProgressSliderMoved(int value);
    void onPlayPauseClicked();

private:
    // Imports the files and shows the result; `passedOver` are problem lines of files the import
    // could not reach, listed first.
    void importAndReport(const QList<QString> &files, const QStringList &passedOver = {});
    void refreshFolders();
    void refreshPlaylist();

    Database *database = nullptr;
    BackgroundMusicController *controller = nullptr;
    QListWidget *foldersList = nullptr;
    QListWidget *playlistList = nullptr;
    QLabel *nowPlayingLabel = nullptr;
    QSlider *progressSlider = nullptr;
    QLabel *timeLabel = nullptr;
    QPushButton *previousButton = nullptr;
    QPushButton *playButton = nullptr;
    QPushButton *stopButton = nullptr;
    QPushButton *nextButton = nullptr;
    QSlider *volumeSlider = nullptr;
};
