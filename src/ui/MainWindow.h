#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QModelIndex>
#include <QPoint>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "core/LibraryRecords.h"
#include "library/FolderReachabilityGuard.h"
#include "music/SpotifyRecords.h"
#include "requests/RemotePlaybackControls.h"

class BackgroundImageRotator;
class BackgroundMusicController;
class CdgImporter;
struct ImportResult;
class Database;
class IncomingRequestsWindow;
class LibraryFilter;
class PlaybackController;
class QAction;
class QCloseEvent;
class QComboBox;
class QFileSystemWatcher;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QSplitter;
class QTimer;
class RequestServer;
class RotationPanel;
class SingerMonitorWidget;
class SingerWindow;
class SongTableModel;
class SpotifyController;
class StatusBarTexts;
class Ui_MainWindow;

// How the window comes up. The defaults are the program's own; tests and the entry point may
// keep the library closed (a former library that could not be moved over must not be hidden
// behind a new empty one).
struct MainWindowOptions {
    // Where "/tunemill.db" lives; empty means the data folder.
    QString dataFolder;
    bool openDatabase = true;
    // Shown in the status bar in place of the failed-open message when the library is kept closed.
    QString databaseClosedReason;
    // For unattended runs: the first start-up checklist confirms itself as soon as it shows, as if
    // the host had pressed "Confirm" without changing anything.
    bool confirmStartupChecklist = false;
};

// The host's main window: the library table, the rotation, the playback panel and the menus.
// It owns the song database and every controller and panel of the show, and is the one place
// where they are connected. Its implementation is split by concern over several source files.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(const MainWindowOptions &options = {}, QWidget *parent = nullptr);
    ~MainWindow() override;

    // "equalizer/band%1" for bands 0..4.
    static QString equalizerSettingsKey(int band);

    // Writes the splitter and library-column states.
    void saveLayout();

    // The only way a karaoke song starts. singerId -1 is a song without a singer. Without errorOut
    // failures are message boxes; with it they are written there and no box is shown.
    bool startSong(const Song &song, int singerId, bool askIfPlaying, QString *errorOut);
    // Makes the singer window and the playback controller once.
    void ensurePlaybackController();
    // The ticker message and the background pictures from the settings.
    void applySingerWindowSettings();
    void ensureBackgroundRotator();
    void refreshTickerUpNext();
    void promptTickerMessage();
    void promptTickerSpeed();

    // Runs the start-up checklist to its confirm button, then applies what may have changed.
    void runStartupChecklist();
    // Restarts a running request server when the stored port differs from previousPort.
    void applyRequestServerPort(int previousPort);
    // The request page's address ("http://address:port"), or empty while the server is stopped.
    QString requestServerUrl() const;

    // The full library list, read again, and the search filter over it.
    void refreshLibrary();
    // The library's lasting state in the status bar (the song count, or why the library is not
    // open). It stays beside the timed messages and menu tips, until set again.
    void setLibraryStatus(const QString &text);
    QString libraryStatus() const;
    // A message on the left of the status bar for timeoutMs; a gap keeps it clear of the
    // library's state, which gives up its room first. What still does not fit is cut short with
    // the whole text in the tooltip.
    void showTimedMessage(const QString &text, int timeoutMs);
    void applyLibraryFilter();

    // Theme menu entries.
    void applyLightTheme();
    void applyDarkTheme();

    // For the booth's tests and the benchmark: what the host would see.
    Database *songDatabase() const { return database; }
    RequestServer *server() const { return requestServer; }
    SingerWindow *singerScreen() const { return singerWindow; }
    PlaybackController *player() const { return playbackController; }
    bool isKaraokePlaying() const { return karaokePlaying; }
    int playingSingerId() const { return currentSingerId; }

public slots:
    void onPlayPauseClicked();
    void onStopClicked();
    void onPositionSliderMoved(int value);
    void onVolumeChanged(int value);
    void onPlaybackPositionChanged(qlonglong ms);
    void onPlaybackDurationChanged(qlonglong ms);
    void onAddSongToSelectedSinger();
    void onPlayNextForSinger(int singerId, int rotationId);
    void onPlayQueueEntryForSinger(int singerId, int rotationId, int queueEntryId);
    void onTempoChanged(int value);
    void onKeyChanged(int value);
    void onEqualizerBandChanged(int band, int gainDb);
    void onEqualizerResetClicked();
    void onAutoRotateToggled(bool checked);
    void onRemoveAllSingersClicked();
    void onSetBackgroundClicked();
    void onRequestServerToggled(bool enabled);
    void onAcceptingRequestsToggled(bool accepting);
    void onKjRemoteSignedIn();
    void onShowChangedByRemote();
    void onSongRequestReceived();
    void onChatMessageReceived();
    void onShowIncomingRequestsClicked();
    void onShowIncomingChatClicked();
    void onIncomingRequestsFlashTick();
    void onIncomingChatFlashTick();
    void onAboutClicked();
    void onDownloadFromYoutube();
    void onCheckYtdlpUpdate();
    void openDownloadFolderDialog();
    // Library view.
    void onLibraryDoubleClicked(const QModelIndex &index);
    void onLibraryContextMenu(const QPoint &pos);
    // Break music and Spotify.
    void onBackgroundMusicToggled(bool checked);
    void onBackgroundMusicSkipClicked();
    void onBackgroundMusicVolumeChanged(int value);
    void onManageBackgroundMusicClicked();
    void onBackgroundMusicChanged();
    void onBackgroundMusicTrackChanged(const Song &track);
    void onBackgroundMusicTrackRequested(int songId);
    void onBackgroundMusicPlayRequested();
    void onBackgroundMusicPauseRequested();
    void onBackgroundMusicStopRequested();
    void onBackgroundMusicNextRequested();
    void onBackgroundMusicPreviousRequested();
    void onBackgroundMusicDialogVolumeChanged(int value);
    void onSpotifyLoginClicked();
    void onSpotifyLoginSucceeded();
    void onSpotifyLoginFailed(const QString &errorMessage);
    void onSpotifyPlaylistsLoaded(const QList<SpotifyPlaylist> &playlists);
    void onSpotifyPlaylistSelectionChanged(int index);
    void onSpotifyDevicesLoaded(const QList<SpotifyDevice> &devices);
    void onSpotifyDeviceSelectionChanged(int index);
    void onSpotifyToggled(bool checked);
    void onSpotifySkipClicked();
    void onSpotifyActionFailed(const QString &errorMessage);
    void onSpotifyVolumeChanged();
    void promptSpotifyClientId();
    // Song intake.
    void onImportSongs();
    void onScanForNewSongs();
    void onFolderChangedOnDisk();
    void onDebouncedScanTriggered();
    void onImportSingleSongFolder(int folderId);
    void onUpdateSingleSongFolder(int folderId);
    void onSongFoldersChanged();
    void onUnreachableFolderDetected(const QString &path, FolderReachabilityGuard::FolderKind kind);
    void openSongFoldersDialog();
    // Library maintenance.
    void onFindMissingFilesClicked();
    void onReclaimZipSpaceClicked();
    void onRemoveAllSongsClicked();
    // Request server and KJ remote menus.
    void onShowRequestServerAddressClicked();
    void onSetServerAddressClicked();
    void onKjRemoteToggled(bool enabled);
    void onSetKjRemotePasswordClicked();
    void onSetVenueNameClicked();
    void onQrOverlayToggled(bool visible);
    void onSaveQrCodeImageClicked();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    friend class TestMainWindow;
    friend class TestMainWindowIntake;
    friend class TestMainWindowLibrary;
    friend class TestMainWindowMusic;
    friend class TestMainWindowLook;

    // Shell.
    QWidget *buildPlaybackPanel();
    QWidget *buildLibraryBlock();
    void connectPlaybackPanel();
    void openLibrary(const MainWindowOptions &options);
    void restoreLayout();
    void restoreEqualizer();
    // Show.
    void handlePlaybackStarted();
    void handlePlaybackStopped();
    // A song stopped by an error: the display says nothing plays.
    void handlePlaybackError(const QString &message);
    // "Nothing playing" and the time display of no song, as at start.
    void showNothingPlaying();
    // No time and no length known yet: "0:00 / 0:00", the slider at its start.
    void clearTimeDisplay();
    void playQueueEntry(int singerId, int rotationId, const QueueEntry &entry);
    void refreshRotationPanel();
    int selectedRotationSingerId() const;
    void showSingerWindow();
    // Menus.
    void buildMenus();
    // Request server and the KJ remote's road to the next song.
    void installRemotePlaybackControls();
    QString playNextForSingerFromRemote(int rotationId);
    RemotePlaybackStatus remotePlaybackStatus() const;
    void ensureIncomingRequestsWindow();
    void updateIncomingRequestsButton();
    void updateIncomingChatButton();
    void updateQrOverlayUrl();
    // Library view.
    std::optional<Song> fullSongFor(const SongListItem &item);
    void updateSongInLibraryList(const Song &song);
    void openFileLocation(const Song &song);
    void deleteSong(const Song &song);
    // The files a song owns on disk: its file, its ".cdg", and its zip only when it plays from it.
    static QStringList ownedFiles(const Song &song);
    // Break music and Spotify.
    void connectMusicControls();
    void ensureBackgroundMusicOn();
    // Spotify off, local music on: what the background-music dialog's play requests do first.
    void takeOverForBackgroundMusic();
    void applyReachabilityRule();
    // The break-music line after the player stopped because nothing in its list would play.
    void showBackgroundMusicGaveUp(int trackCount);
    // Plays the playlist chosen during the song, else resumes Spotify where it was.
    void resumeSpotifyAfterSong();
    // Switches Spotify music off and waits (briefly) for Spotify to answer the pause.
    void stopSpotifyBeforeLogout();
    void updateSpotifyToggleEnabled();
    // The Spotify line from what Spotify reports: playing, paused for a song, or ready for Start.
    void showSpotifyPlaying(bool playing);
    // Song intake.
    void connectIntake();
    void performSongFolderScan(bool silent);
    void importOrUpdateSongFolder(int folderId, bool import);
    void scanSongFolder(const SongFolder &folder, bool force, CdgImporter &importer, ImportResult &result,
                        bool &sawFiles, bool &cancelled, bool silent);
    // Scans the folders under one import session, then shows the library again.
    ImportResult scanFolders(const QList<SongFolder> &folders, bool force, bool silent, bool *sawFiles);
    void rebuildFolderWatcher();
    void ensureDefaultDownloadFolder();
    void importPickedFiles(const QStringList &files);
    // Runs, after the current event, what was asked for while a scan ran.
    void scheduleQueuedIntake();
    void runQueuedIntake();

    Ui_MainWindow *ui = nullptr;
    Database *database = nullptr;
    SongTableModel *songTableModel = nullptr;
    QLineEdit *searchEdit = nullptr;
    QList<SongListItem> librarySongs;
    std::unique_ptr<LibraryFilter> libraryFilter;
    QSplitter *columnSplitter = nullptr;
    BackgroundImageRotator *backgroundRotator = nullptr;
    QWidget *equalizerPanel = nullptr;
    QList<QSlider *> equalizerSliders;
    QList<QLabel *> equalizerValueLabels;
    RotationPanel *rotationPanel = nullptr;
    SingerWindow *singerWindow = nullptr;
    SingerMonitorWidget *singerMonitor = nullptr;
    PlaybackController *playbackController = nullptr;
    QLabel *nowPlayingLabel = nullptr;
    QPushButton *playPauseButton = nullptr;
    QPushButton *stopButton = nullptr;
    QSlider *positionSlider = nullptr;
    QSlider *volumeSlider = nullptr;
    QLabel *timeLabel = nullptr;
    QSlider *tempoSlider = nullptr;
    QLabel *tempoLabel = nullptr;
    QSlider *keySlider = nullptr;
    QLabel *keyLabel = nullptr;
    QPushButton *singerWindowButton = nullptr;
    BackgroundMusicController *backgroundMusicController = nullptr;
    QPushButton *backgroundMusicToggle = nullptr;
    QPushButton *backgroundMusicSkipButton = nullptr;
    QPushButton *backgroundMusicManageButton = nullptr;
    QSlider *backgroundMusicVolumeSlider = nullptr;
    QLabel *backgroundMusicStatusLabel = nullptr;
    SpotifyController *spotifyController = nullptr;
    QPushButton *spotifyLoginButton = nullptr;
    QPushButton *openSpotifyAppButton = nullptr;
    QComboBox *spotifyPlaylistCombo = nullptr;
    QComboBox *spotifyDeviceCombo = nullptr;
    QPushButton *refreshDevicesButton = nullptr;
    QPushButton *spotifyToggle = nullptr;
    QPushButton *spotifySkipButton = nullptr;
    QSlider *spotifyVolumeSlider = nullptr;
    // Sends a keyboard or wheel change of the Spotify volume once the host stops.
    QTimer *spotifyVolumeSendTimer = nullptr;
    QLabel *spotifyStatusLabel = nullptr;
    RequestServer *requestServer = nullptr;
    IncomingRequestsWindow *incomingRequestsWindow = nullptr;
    QAction *enableRequestServerAction = nullptr;
    QAction *enableKjRemoteAction = nullptr;
    bool restoringRequestServer = false;
    bool confirmNextStartupChecklist = false;
    QPushButton *incomingRequestsButton = nullptr;
    QTimer *incomingRequestsFlashTimer = nullptr;
    bool incomingRequestsFlashOn = false;
    QPushButton *incomingChatButton = nullptr;
    QTimer *incomingChatFlashTimer = nullptr;
    bool incomingChatFlashOn = false;
    int currentSingerId = -1;
    bool karaokePlaying = false;
    bool songStartBusy = false;
    bool autoRotate = true;
    bool backgroundMusicOn = false;
    bool spotifyOn = false;
    // Set while logging out waits for Spotify to answer its pause; nothing turns Spotify on then.
    bool spotifyLoggingOut = false;
    QFileSystemWatcher *folderWatcher = nullptr;
    QTimer *folderScanDebounce = nullptr;
    FolderReachabilityGuard *reachabilityGuard = nullptr;
    QHash<QString, QDateTime> folderScanTimes;
    // The directories the running scan has read; they join folderScanTimes only when every song
    // the scan added was saved.
    QHash<QString, QDateTime> scanTimesToConfirm;
    // One scan at a time; a scan asked for meanwhile runs once after it (silent only when every
    // request was).
    // A playlist chosen while a karaoke song was loaded; it starts when the song stops.
    QString spotifyPlaylistAtBreak;
    bool scanRunning = false;
    bool scanPending = false;
    bool scanPendingSilent = true;
    QList<std::function<void()>> runAfterScan;
    // The four intake actions a library that failed to open disables.
    QList<QAction *> intakeActions;
    QAction *lightThemeAction = nullptr;
    QAction *darkThemeAction = nullptr;
    QAction *autoRotateAction = nullptr;
    QAction *acceptingRequestsAction = nullptr;
    QAction *qrOverlayAction = nullptr;
    QString databasePath;
    StatusBarTexts *statusTexts = nullptr;
};
