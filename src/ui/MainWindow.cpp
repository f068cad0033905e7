#include "ui/MainWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalBlocker>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "program/Theme.h"
#include "core/DataFolder.h"
#include "core/Logging.h"
#include "core/SettingsKeys.h"
#include "db/Database.h"
#include "library/FolderReachabilityGuard.h"
#include "library/SongTableModel.h"
#include "music/BackgroundMusicController.h"
#include "music/SpotifyController.h"
#include "playback/PlaybackController.h"
#include "requests/RequestServer.h"
#include "singer/SingerMonitorWidget.h"
#include "singer/SingerWindow.h"
#include "singer/TickerWidget.h"
#include "ui/LibraryFilter.h"
#include "ui/MainWindowForm.h"
#include "ui/RotationPanel.h"
#include "widgets/PlainMessageBox.h"
#include "widgets/StatusBarTexts.h"

namespace {

constexpr int panelGap = 36;
// Between a timed message and the library's state in the status bar.
constexpr int statusGap = 24;
constexpr int equalizerBands = 5;

// The palette() colours follow the current theme. The negative margin lets the handle stick out on
// both sides of the 6 pixel groove.
const char *const equalizerSliderStyle =
    "QSlider::groove:vertical { background: palette(mid); width: 6px; border-radius: 3px; }"
    "QSlider::sub-page:vertical { background: palette(mid); border-radius: 3px; }"
    "QSlider::add-page:vertical { background: palette(highlight); border-radius: 3px; }"
    "QSlider::handle:vertical { background: palette(button); border: 1px solid palette(shadow); height: 12px; "
    "margin: 0 -6px; border-radius: 3px; }";

QHBoxLayout *tightRow()
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    return row;
}

QSlider *horizontalSlider(int minimum, int maximum, int value)
{
    // Made without a parent; it gets one when its row joins the layout of a widget.
    auto *slider = new QSlider(Qt::Horizontal);
    // The range goes first, because a slider starts with 0 to 99 and would cut a value of 100 to
    // 99.
    slider->setRange(minimum, maximum);
    slider->setValue(value);
    return slider;
}

// "label, slider 0..100 at 50, stretch": the break-music and Spotify volume rows.
QSlider *addVolumeRow(QVBoxLayout *block, const QString &label, QWidget *panel)
{
    QHBoxLayout *row = tightRow();
    QSlider *slider = horizontalSlider(0, 100, 50);
    slider->setMaximumWidth(150);
    row->addWidget(new QLabel(label, panel));
    row->addWidget(slider);
    row->addStretch();
    block->addLayout(row);
    return slider;
}

// A grey, word-wrapped status line of outside text.
QLabel *addStatusLine(QVBoxLayout *block, const QString &text, QWidget *panel)
{
    auto *label = new QLabel(text, panel);
    label->setWordWrap(true);
    // With automatic detection, a song or playlist name that looks like HTML would be rendered
    // instead of shown as it is.
    label->setTextFormat(Qt::PlainText);
    label->setForegroundRole(QPalette::PlaceholderText);
    block->addWidget(label);
    return label;
}

// The panel in a frameless scroll area, so that a short screen scrolls it up and down instead of
// squeezing its rows over one another; it is never made narrower than the panel.
QScrollArea *scrollable(QWidget *panel)
{
    auto *area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidget(panel);
    // With the horizontal bar off, anything cut off at the side could not be reached. The vertical
    // bar takes its width from the panel's room, so it is added: a panel of 300 and a bar of 16
    // need 316.
    area->setMinimumWidth(panel->minimumSizeHint().width() + area->verticalScrollBar()->sizeHint().width());
    return area;
}

void shrinkFont(QLabel *label)
{
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
}

} // namespace

MainWindow::MainWindow(const MainWindowOptions &options, QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui_MainWindow)
    , confirmNextStartupChecklist(options.confirmStartupChecklist)
{
    database = new Database(this);
    songTableModel = new SongTableModel(this);
    libraryFilter = std::make_unique<LibraryFilter>();

    Theme::apply(Theme::fromName(QSettings().value(SettingsKeys::themeName, QStringLiteral("light")).toString()));

    ui->setupUi(this);
    statusTexts = new StatusBarTexts(statusBar(), statusGap, this);
    ui->tableViewLibrary->setModel(songTableModel);
    // From the first rows on, the table is in the order its header shows.
    songTableModel->sort(ui->tableViewLibrary->horizontalHeader()->sortIndicatorSection(),
                         ui->tableViewLibrary->horizontalHeader()->sortIndicatorOrder());
    ui->verticalLayout->removeWidget(ui->tableViewLibrary);

    rotationPanel = new RotationPanel(database, this);
    backgroundMusicController = new BackgroundMusicController(this);
    spotifyController = new SpotifyController(this);
    reachabilityGuard = new FolderReachabilityGuard(database, this);

    requestServer = new RequestServer(database, this);
    connect(requestServer, &RequestServer::requestReceived, this, &MainWindow::onSongRequestReceived);
    connect(requestServer, &RequestServer::chatMessageReceived, this, &MainWindow::onChatMessageReceived);
    connect(requestServer, &RequestServer::kjRemoteSignedIn, this, &MainWindow::onKjRemoteSignedIn);
    connect(requestServer, &RequestServer::showChangedByRemote, this, &MainWindow::onShowChangedByRemote);
    installRemotePlaybackControls();

    incomingRequestsFlashTimer = new QTimer(this);
    incomingRequestsFlashTimer->setInterval(500);
    connect(incomingRequestsFlashTimer, &QTimer::timeout, this, &MainWindow::onIncomingRequestsFlashTick);
    incomingChatFlashTimer = new QTimer(this);
    incomingChatFlashTimer->setInterval(500);
    connect(incomingChatFlashTimer, &QTimer::timeout, this, &MainWindow::onIncomingChatFlashTick);

    QWidget *playbackPanel = buildPlaybackPanel();
    QWidget *libraryBlock = buildLibraryBlock();

    columnSplitter = new QSplitter(Qt::Horizontal, this);
    columnSplitter->addWidget(rotationPanel);
    columnSplitter->addWidget(libraryBlock);
    columnSplitter->addWidget(scrollable(playbackPanel));
    for (int i = 0; i < 3; ++i)
        columnSplitter->setStretchFactor(i, 1);
    ui->verticalLayout->insertWidget(0, columnSplitter, 1);

    connect(rotationPanel, &RotationPanel::addSongToSelectedSingerRequested, this, &MainWindow::onAddSongToSelectedSinger);
    connect(rotationPanel, &RotationPanel::playNextRequested, this, &MainWindow::onPlayNextForSinger);
    connect(rotationPanel, &RotationPanel::playQueueEntryRequested, this, &MainWindow::onPlayQueueEntryForSinger);
    connect(rotationPanel, &RotationPanel::rotationChanged, this, &MainWindow::refreshTickerUpNext);

    buildMenus();

    ui->tableViewLibrary->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->tableViewLibrary, &QTableView::doubleClicked, this, &MainWindow::onLibraryDoubleClicked);
    connect(ui->tableViewLibrary, &QTableView::customContextMenuRequested, this, &MainWindow::onLibraryContextMenu);
    connectPlaybackPanel();
    connectMusicControls();

    ensurePlaybackController();
    applySingerWindowSettings();
    singerWindow->ticker()->setSpeed(QSettings().value(SettingsKeys::tickerScrollSpeed, 2).toInt());

    backgroundMusicVolumeSlider->setValue(QSettings().value(SettingsKeys::backgroundMusicVolume, 50).toInt());
    backgroundMusicController->setVolume(backgroundMusicVolumeSlider->value());
    spotifyVolumeSlider->setValue(QSettings().value(SettingsKeys::spotifyVolume, 50).toInt());

    folderScanDebounce = new QTimer(this);
    folderScanDebounce->setSingleShot(true);
    folderScanDebounce->setInterval(3000);
    connectIntake();

    openLibrary(options);
    ensureDefaultDownloadFolder();
    rebuildFolderWatcher();
    reachabilityGuard->setEnabled(backgroundMusicOn || spotifyOn);
    restoreLayout();
    restoreEqualizer();
}

MainWindow::~MainWindow()
{
    // The state comes from the splitter and the table header, so it is saved before anything is
    // deleted. The pointers are cleared after each delete because code such as saveLayout tests
    // them for null.
    saveLayout();
    delete playbackController;
    playbackController = nullptr;
    delete singerWindow;
    singerWindow = nullptr;
    delete ui;
    ui = nullptr;
}

QString MainWindow::equalizerSettingsKey(int band)
{
    // arg puts the band number, counted from 0, into the key pattern, which gives each band an
    // entry of its own.
    return QString::fromLatin1(SettingsKeys::equalizerBand).arg(band);
}

QWidget *MainWindow::buildPlaybackPanel()
{
    auto *panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("playbackPanel"));
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);

    singerMonitor = new SingerMonitorWidget(panel);
    layout->addWidget(singerMonitor, 1);
    nowPlayingLabel = new QLabel(tr("Nothing playing"), panel);
    nowPlayingLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(nowPlayingLabel);

    QHBoxLayout *transport = tightRow();
    playPauseButton = new QPushButton(tr("Play"), panel);
    playPauseButton->setEnabled(false);
    stopButton = new QPushButton(tr("Stop"), panel);
    stopButton->setEnabled(false);
    positionSlider = new QSlider(Qt::Horizontal, panel);
    timeLabel = new QLabel(QStringLiteral("0:00 / 0:00"), panel);
    // The volume, tempo and key sliders get their starting values before connectPlaybackPanel
    // connects them, so building the panel calls no playback slot.
    volumeSlider = horizontalSlider(0, 100, 80);
    volumeSlider->setMaximumWidth(100);
    transport->addWidget(playPauseButton);
    transport->addWidget(stopButton);
    transport->addWidget(positionSlider, 1);
    transport->addWidget(timeLabel);
    transport->addWidget(new QLabel(tr("Vol"), panel));
    transport->addWidget(volumeSlider);
    layout->addLayout(transport);

    QHBoxLayout *tempoKey = tightRow();
    // The label texts repeat the sliders' starting values by hand, since no signal has set them
    // yet; change both together.
    tempoLabel = new QLabel(tr("Tempo: %1%").arg(100), panel);
    tempoSlider = horizontalSlider(50, 150, 100);
    keyLabel = new QLabel(tr("Key: %1").arg(0), panel);
    keySlider = horizontalSlider(-6, 6, 0);
    tempoKey->addWidget(tempoLabel);
    tempoKey->addWidget(tempoSlider, 1);
    tempoKey->addWidget(keyLabel);
    tempoKey->addWidget(keySlider, 1);
    layout->addLayout(tempoKey);

    equalizerPanel = new QWidget(panel);
    auto *eqLayout = new QVBoxLayout(equalizerPanel);
    eqLayout->setContentsMargins(0, 0, 0, 0);
    eqLayout->setSpacing(2);
    QHBoxLayout *eqHeader = tightRow();
    auto *resetButton = new QPushButton(tr("Reset"), equalizerPanel);
    resetButton->setToolTip(tr("Set every band back to flat (no adjustment)"));
    eqHeader->addWidget(new QLabel(tr("EQ"), equalizerPanel));
    eqHeader->addStretch();
    eqHeader->addWidget(resetButton);
    eqLayout->addLayout(eqHeader);
    auto *bandRow = new QHBoxLayout;
    bandRow->setSpacing(2);
    // The band number ties everything together: it is the index in equalizerSliders and
    // equalizerValueLabels, the band asked of PlaybackController and the number in the settings
    // key. Appending in loop order keeps the lists in step with it.
    for (int band = 0; band < equalizerBands; ++band) {
        auto *column = new QVBoxLayout;
        column->setSpacing(1);
        auto *valueLabel = new QLabel(equalizerPanel);
        valueLabel->setAlignment(Qt::AlignHCenter);
        shrinkFont(valueLabel);
        auto *slider = new QSlider(Qt::Vertical, equalizerPanel);
        slider->setRange(-12, 12);
        slider->setValue(0);
        slider->setMinimumHeight(60);
        slider->setTickPosition(QSlider::TicksBothSides);
        // An interval of 12 over -12 to 12 marks the two ends and the flat middle.
        slider->setTickInterval(12);
        const QString name = PlaybackController::equalizerBandName(band);
        slider->setToolTip(tr("%1 - around %2 Hz").arg(name).arg(PlaybackController::equalizerBandFrequency(band), 0, 'g'));
        slider->setStyleSheet(QString::fromLatin1(equalizerSliderStyle));
        auto *nameLabel = new QLabel(name, equalizerPanel);
        nameLabel->setAlignment(Qt::AlignHCenter);
        shrinkFont(nameLabel);
        column->addWidget(valueLabel);
        column->addWidget(slider, 1, Qt::AlignHCenter);
        column->addWidget(nameLabel);
        bandRow->addLayout(column);
        equalizerSliders.append(slider);
        equalizerValueLabels.append(valueLabel);
        // The band is captured by value, because the loop variable is gone by the time the slider
        // moves.
        connect(slider, &QSlider::valueChanged, this, [this, band](int value) { onEqualizerBandChanged(band, value); });
    }
    eqLayout->addLayout(bandRow);
    connect(resetButton, &QPushButton::clicked, this, &MainWindow::onEqualizerResetClicked);
    layout->addWidget(equalizerPanel);

    layout->addSpacing(panelGap);
    singerWindowButton = new QPushButton(tr("SINGER WINDOW"), panel);
    layout->addWidget(singerWindowButton);

    layout->addSpacing(panelGap);
    auto *musicBlock = new QVBoxLayout;
    musicBlock->setContentsMargins(0, 0, 0, 0);
    QHBoxLayout *musicRow = tightRow();
    backgroundMusicToggle = new QPushButton(tr("Play Background Music"), panel);
    backgroundMusicToggle->setCheckable(true);
    backgroundMusicSkipButton = new QPushButton(tr("Skip"), panel);
    backgroundMusicManageButton = new QPushButton(tr("Manage..."), panel);
    musicRow->addWidget(backgroundMusicToggle, 1);
    musicRow->addWidget(backgroundMusicSkipButton);
    musicRow->addWidget(backgroundMusicManageButton);
    musicBlock->addLayout(musicRow);
    backgroundMusicVolumeSlider = addVolumeRow(musicBlock, tr("BG Vol"), panel);
    backgroundMusicStatusLabel = addStatusLine(musicBlock, tr("Background music is off"), panel);
    layout->addLayout(musicBlock);

    layout->addSpacing(panelGap);
    auto *spotifyBlock = new QVBoxLayout;
    spotifyBlock->setContentsMargins(0, 0, 0, 0);
    QHBoxLayout *loginRow = tightRow();
    spotifyLoginButton = new QPushButton(tr("Log In to Spotify"), panel);
    openSpotifyAppButton = new QPushButton(tr("Open Spotify App"), panel);
    spotifyPlaylistCombo = new QComboBox(panel);
    // The playlist list, the device list and the Spotify toggle start disabled, in line with the
    // status text below; the log-in button stays usable.
    spotifyPlaylistCombo->setEnabled(false);
    loginRow->addWidget(spotifyLoginButton);
    loginRow->addWidget(openSpotifyAppButton);
    loginRow->addWidget(spotifyPlaylistCombo, 1);
    spotifyBlock->addLayout(loginRow);
    QHBoxLayout *deviceRow = tightRow();
    spotifyDeviceCombo = new QComboBox(panel);
    spotifyDeviceCombo->setEnabled(false);
    refreshDevicesButton = new QPushButton(tr("Refresh Devices"), panel);
    deviceRow->addWidget(new QLabel(tr("Device"), panel));
    deviceRow->addWidget(spotifyDeviceCombo, 1);
    deviceRow->addWidget(refreshDevicesButton);
    spotifyBlock->addLayout(deviceRow);
    QHBoxLayout *spotifyRow = tightRow();
    spotifyToggle = new QPushButton(tr("Start Spotify Background Music"), panel);
    spotifyToggle->setCheckable(true);
    spotifyToggle->setEnabled(false);
    spotifySkipButton = new QPushButton(tr("Skip"), panel);
    spotifyRow->addWidget(spotifyToggle, 1);
    spotifyRow->addWidget(spotifySkipButton);
    spotifyBlock->addLayout(spotifyRow);
    spotifyVolumeSlider = addVolumeRow(spotifyBlock, tr("Spotify Vol"), panel);
    spotifyStatusLabel = addStatusLine(spotifyBlock, tr("Not connected to Spotify."), panel);
    layout->addLayout(spotifyBlock);

    layout->addStretch();
    incomingRequestsButton = new QPushButton(tr("Incoming Requests"), panel);
    incomingChatButton = new QPushButton(tr("Incoming Chat"), panel);
    connect(incomingRequestsButton, &QPushButton::clicked, this, &MainWindow::onShowIncomingRequestsClicked);
    connect(incomingChatButton, &QPushButton::clicked, this, &MainWindow::onShowIncomingChatClicked);
    layout->addWidget(incomingRequestsButton);
    layout->addWidget(incomingChatButton);
    return panel;
}

QWidget *MainWindow::buildLibraryBlock()
{
    auto *block = new QWidget(this);
    auto *layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    // Adding the table to this layout also makes it a child of the block, so it moves with the
    // block into the splitter.
    layout->addWidget(ui->tableViewLibrary, 1);

    auto *searchRow = new QWidget(block);
    searchRow->setObjectName(QStringLiteral("librarySearchRow"));
    // The selector names this one object. A plain QWidget rule would draw the border around the
    // label and the search field as well.
    searchRow->setStyleSheet(QStringLiteral("QWidget#librarySearchRow { border: 1px solid white; border-radius: 4px; }"));
    auto *rowLayout = new QHBoxLayout(searchRow);
    rowLayout->setContentsMargins(6, 4, 6, 4);
    auto *searchLabel = new QLabel(tr("SEARCH SONGS"), searchRow);
    QFont bold = searchLabel->font();
    bold.setBold(true);
    searchLabel->setFont(bold);
    searchEdit = new QLineEdit(searchRow);
    searchEdit->setPlaceholderText(tr("Type an artist or title..."));
    searchEdit->setClearButtonEnabled(true);
    rowLayout->addWidget(searchLabel);
    rowLayout->addWidget(searchEdit, 1);
    layout->addWidget(searchRow);
    // Typing, pasting and the clear button all change the text, so each of them filters again.
    connect(searchEdit, &QLineEdit::textChanged, this, &MainWindow::applyLibraryFilter);
    return block;
}

void MainWindow::connectPlaybackPanel()
{
    connect(playPauseButton, &QPushButton::clicked, this, &MainWindow::onPlayPauseClicked);
    connect(stopButton, &QPushButton::clicked, this, &MainWindow::onStopClicked);
    // sliderMoved comes from the user dragging the handle, not from setValue, so moving the slider
    // in code to follow playback does not come back as a seek.
    connect(positionSlider, &QSlider::sliderMoved, this, &MainWindow::onPositionSliderMoved);
    connect(singerWindowButton, &QPushButton::clicked, this, &MainWindow::showSingerWindow);
    connect(volumeSlider, &QSlider::valueChanged, this, &MainWindow::onVolumeChanged);
    connect(tempoSlider, &QSlider::valueChanged, this, &MainWindow::onTempoChanged);
    connect(keySlider, &QSlider::valueChanged, this, &MainWindow::onKeyChanged);
    connect(openSpotifyAppButton, &QPushButton::clicked, this,
            [] { QDesktopServices::openUrl(QUrl(QStringLiteral("spotify:"))); });
}

// Ends in one of three states: left closed as the options ask, opened and loaded, or failed. In
// the first and last the intake actions are disabled and the status bar gives the reason. The
// widgets and intakeActions must be in place before the call.
void MainWindow::openLibrary(const MainWindowOptions &options)
{
    QString folder = options.dataFolder.isEmpty() ? DataFolder::path() : options.dataFolder;
    // Set before the open is decided, so the path is known even when the database stays closed.
    databasePath = folder + QStringLiteral("/tunemill.db");
    if (!options.openDatabase) {
        for (QAction *action : std::as_const(intakeActions))
            action->setEnabled(false);
        setLibraryStatus(options.databaseClosedReason);
        return;
    }
    QString error;
    // A failure here is logged and the open is still tried; its result decides what happens next.
    if (!DataFolder::ensure(folder, &error))
        spdlog::error("[MainWindow] {}", error);
    if (database->open(databasePath)) {
        // Loads the table before anything else that reads the database, and fills librarySongs,
        // whose size the log line reports.
        refreshLibrary();
        spdlog::info("[MainWindow] Library loaded: {} songs", librarySongs.size());
        const QList<Song> breakMusic = database->breakMusicSongs();
        backgroundMusicController->setPlaylist(breakMusic);
        updateIncomingRequestsButton();
        updateIncomingChatButton();
        // Break music resumes when it was on at the last setting and there is something to play;
        // with an empty list the button stays off.
        if (QSettings().value(SettingsKeys::backgroundMusicEnabled, false).toBool() && !breakMusic.isEmpty()) {
            // Without the blocker, checking the button would also run whatever is connected to its
            // toggle signal. With it, the text, the flag and the playback have to be set by hand,
            // as the next lines do.
            const QSignalBlocker blocker(backgroundMusicToggle);
            backgroundMusicToggle->setChecked(true);
            backgroundMusicToggle->setText(tr("Stop Background Music"));
            backgroundMusicOn = true;
            backgroundMusicController->play();
        }
        return;
    }
    for (QAction *action : std::as_const(intakeActions))
        action->setEnabled(false);
    setLibraryStatus(tr("Database failed to open at %1 - check the log for details.").arg(databasePath));
    const QString problem = database->openProblemText();
    // The status bar reports the failure in any case; the dialog appears when the database has an
    // explanation to give.
    if (!problem.isEmpty())
        PlainMessageBox::warning(this, tr("Song Library Not Opened"), problem);
}

void MainWindow::setLibraryStatus(const QString &text)
{
    statusTexts->setLasting(text);
}

QString MainWindow::libraryStatus() const
{
    return statusTexts->lasting();
}

void MainWindow::showTimedMessage(const QString &text, int timeoutMs)
{
    statusTexts->showTimed(text, timeoutMs);
}

void MainWindow::restoreLayout()
{
    QSettings settings;
    const QByteArray splitterState = settings.value(SettingsKeys::mainWindowColumnSplitter).toByteArray();
    // Nothing is stored on a first start, and the columns then keep their even division.
    if (!splitterState.isEmpty())
        columnSplitter->restoreState(splitterState);
    // The header has its columns by now, because the constructor set the model earlier; a saved
    // state needs them to apply to.
    const QByteArray columns = settings.value(SettingsKeys::mainWindowLibraryColumns).toByteArray();
    if (!columns.isEmpty() && ui->tableViewLibrary->horizontalHeader())
        ui->tableViewLibrary->horizontalHeader()->restoreState(columns);
}

void MainWindow::restoreEqualizer()
{
    // Without a player that offers an equalizer the sliders would do nothing, so the panel is
    // hidden and no stored gain is applied.
    if (!playbackController || !playbackController->hasEqualizer()) {
        equalizerPanel->hide();
        return;
    }
    QSettings settings;
    for (int band = 0; band < equalizerSliders.size(); ++band) {
        const int gain = settings.value(equalizerSettingsKey(band), 0).toInt();
        equalizerSliders.at(band)->setValue(gain);
        // Called directly as well, because setValue emits nothing when the stored gain equals the
        // slider's 0. A stored 5 runs the slot twice with the same value.
        onEqualizerBandChanged(band, gain);
    }
}

// Called on closing and again from the destructor, so the layout is also kept when the program
// ends without a close event. The null tests let it run on a window that is partly built or torn
// down.
void MainWindow::saveLayout()
{
    QSettings settings;
    if (columnSplitter)
        settings.setValue(SettingsKeys::mainWindowColumnSplitter, columnSplitter->saveState());
    if (ui && ui->tableViewLibrary && ui->tableViewLibrary->horizontalHeader())
        settings.setValue(SettingsKeys::mainWindowLibraryColumns, ui->tableViewLibrary->horizontalHeader()->saveState());
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    saveLayout();
    // The singer window answers close by ignoring it and hiding, so it leaves the screen here but
    // lives on until the destructor deletes it.
    if (singerWindow)
        singerWindow->close();
    QMainWindow::closeEvent(event);
}

void MainWindow::refreshLibrary()
{
    // The list and the filter are replaced together, since the filter answers with positions in
    // librarySongs. setSongs also drops the previous matches, so a search still in the field is
    // run afresh over the new songs.
    librarySongs = database->karaokeSongList();
    libraryFilter->setSongs(librarySongs);
    applyLibraryFilter();
    // Counts the whole library, whatever the search leaves in the table.
    setLibraryStatus(tr("%1 song(s) in library.").arg(librarySongs.size()));
    refreshRotationPanel();
}

void MainWindow::applyLibraryFilter()
{
    const QString text = searchEdit ? searchEdit->text().trimmed() : QString();
    // Fewer than two characters show the whole library. The filter must forget here: after "ab",
    // "a" and "ab" again, it would otherwise call the last search unchanged and the full list
    // would stay in the table.
    if (text.size() < 2) {
        libraryFilter->forget();
        songTableModel->setSongs(librarySongs);
        return;
    }
    // Runs of blanks count as one break, so the order of typing spaces does not matter. The
    // trimmed text has at least two characters, which leaves at least one word.
    const QStringList words = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    bool unchanged = false;
    const QList<int> matches = libraryFilter->matching(words, &unchanged);
    // Only blanks were typed: the table already shows this result.
    if (unchanged)
        return;
    // The positions are turned back into songs in library order.
    QList<SongListItem> kept;
    kept.reserve(matches.size());
    for (int index : matches)
        kept.append(librarySongs.at(index));
    songTableModel->setSongs(kept);
}
