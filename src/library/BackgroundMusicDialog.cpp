/*
 * Shows the background music player, its playlist and its folders, and carries out the edits made
 * to them. Play, pause, stop, track changes and volume leave the dialog as request signals, while
 * seeking calls the controller directly; the controller's own signals then update the labels,
 * button and slider. Both lists are filled from the database, and each row keeps its record's id
 * under Qt::UserRole, which the remove, reorder and play actions read back. Edits are written to
 * the database first and then announced with backgroundMusicChanged().
 */
#include "library/BackgroundMusicDialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include "core/PlaybackTime.h"
#include "core/SettingsKeys.h"
#include "db/Database.h"
#include "library/BackgroundMusicImporter.h"
#include "library/ImportResultDialog.h"
#include "music/BackgroundMusicController.h"
#include "widgets/ListSelection.h"
#include "widgets/PickerFolder.h"

namespace {

// Leaves out the dash when there is no artist. Passing both values to one arg() call keeps a "%2"
// inside the artist's name from being replaced by the title.
QString trackText(const Song &song)
{
    return song.artist.isEmpty() ? song.title : QStringLiteral("%1 - %2").arg(song.artist, song.title);
}

// The row has no parent yet, so the caller must add it to a layout, which then owns it.
QHBoxLayout *bareRow()
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    return row;
}

} // namespace

// The controller may be null: the dialog then still edits the playlist and folders, and the
// progress slider has an empty range. The database is used without a check and must be valid.
BackgroundMusicDialog::BackgroundMusicDialog(Database *database, BackgroundMusicController *controller,
                                             QWidget *parent)
    : QDialog(parent)
    , database(database)
    , controller(controller)
{
    setWindowTitle(tr("Background Music"));
    setMinimumSize(520, 640);

    auto *playerBox = new QGroupBox(tr("Player"));
    auto *playerLayout = new QVBoxLayout(playerBox);
    nowPlayingLabel = new QLabel(tr("Nothing playing"));
    nowPlayingLabel->setWordWrap(true);
    // Track names are shown literally, even when they contain something that looks like markup.
    nowPlayingLabel->setTextFormat(Qt::PlainText);
    playerLayout->addWidget(nowPlayingLabel);
    auto *progressRow = bareRow();
    progressSlider = new QSlider(Qt::Horizontal);
    timeLabel = new QLabel(QStringLiteral("0:00 / 0:00"));
    progressRow->addWidget(progressSlider, 1);
    progressRow->addWidget(timeLabel);
    playerLayout->addLayout(progressRow);
    auto *buttonRow = bareRow();
    previousButton = new QPushButton(tr("Previous Track"));
    playButton = new QPushButton(tr("Play"));
    stopButton = new QPushButton(tr("Stop"));
    nextButton = new QPushButton(tr("Next Track"));
    for (QPushButton *button : {previousButton, playButton, stopButton, nextButton})
        buttonRow->addWidget(button);
    playerLayout->addLayout(buttonRow);
    auto *volumeRow = bareRow();
    volumeSlider = new QSlider(Qt::Horizontal);
    volumeSlider->setRange(0, 100);
    // The saved volume, or 50 without one, is set before valueChanged is connected below, so
    // opening the dialog sends no volume request.
    volumeSlider->setValue(QSettings().value(QLatin1String(SettingsKeys::backgroundMusicVolume), 50).toInt());
    volumeRow->addWidget(new QLabel(tr("Volume")));
    volumeRow->addWidget(volumeSlider);
    playerLayout->addLayout(volumeRow);
    playerLayout->addStretch();

    auto *playlistBox = new QGroupBox(tr("Playlist"));
    auto *playlistLayout = new QVBoxLayout(playlistBox);
    auto *playlistHint = new QLabel(
        tr("Drag to reorder - this is the order background music plays in. Double-click a track to play it now."));
    playlistHint->setWordWrap(true);
    playlistLayout->addWidget(playlistHint);
    playlistList = new QListWidget;
    // Rows can only be moved within this list, so dragging neither copies a track nor brings in
    // anything from outside.
    playlistList->setDragDropMode(QAbstractItemView::InternalMove);
    playlistList->setDefaultDropAction(Qt::MoveAction);
    playlistLayout->addWidget(playlistList);
    auto *playlistButtons = new QHBoxLayout;
    auto *addFilesButton = new QPushButton(tr("Add Individual Files..."));
    auto *removeTrackButton = new QPushButton(tr("Remove Track"));
    playlistButtons->addWidget(addFilesButton);
    playlistButtons->addWidget(removeTrackButton);
    playlistButtons->addStretch();
    playlistLayout->addLayout(playlistButtons);

    auto *foldersBox = new QGroupBox(tr("Folders"));
    auto *foldersLayout = new QVBoxLayout(foldersBox);
    auto *foldersHint = new QLabel(tr("Every audio file in a folder (and its subfolders) is added when the folder is "
                                      "added. Add the folder again later to pick up any new files."));
    foldersHint->setWordWrap(true);
    foldersLayout->addWidget(foldersHint);
    foldersList = new QListWidget;
    foldersLayout->addWidget(foldersList);
    auto *folderButtons = new QHBoxLayout;
    auto *addFolderButton = new QPushButton(tr("Add Folder..."));
    auto *removeFolderButton = new QPushButton(tr("Remove Folder"));
    folderButtons->addWidget(addFolderButton);
    folderButtons->addWidget(removeFolderButton);
    folderButtons->addStretch();
    foldersLayout->addLayout(folderButtons);

    auto *splitter = new QSplitter(Qt::Vertical);
    for (QGroupBox *box : {playerBox, playlistBox, foldersBox}) {
        splitter->addWidget(box);
        splitter->setStretchFactor(splitter->indexOf(box), 1);
    }
    // The sizes count as proportions, so the three boxes start out with equal shares.
    splitter->setSizes({1, 1, 1});
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(splitter, 1);
    layout->addWidget(buttons);

    connect(addFolderButton, &QPushButton::clicked, this, &BackgroundMusicDialog::onAddFolder);
    connect(removeFolderButton, &QPushButton::clicked, this, &BackgroundMusicDialog::onRemoveFolder);
    connect(addFilesButton, &QPushButton::clicked, this, &BackgroundMusicDialog::onAddFiles);
    connect(removeTrackButton, &QPushButton::clicked, this, &BackgroundMusicDialog::onRemoveTrack);
    // The drop is still under way when rows move; the order is read once it has finished.
    connect(playlistList->model(), &QAbstractItemModel::rowsMoved, this,
            [this] { QTimer::singleShot(0, this, &BackgroundMusicDialog::onTrackReordered); });
    connect(playlistList, &QListWidget::itemDoubleClicked, this, &BackgroundMusicDialog::onTrackDoubleClicked);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Previous, stop, next and volume are passed straight on as the dialog's own signals; nothing
    // is decided here.
    connect(previousButton, &QPushButton::clicked, this, &BackgroundMusicDialog::previousRequested);
    connect(playButton, &QPushButton::clicked, this, &BackgroundMusicDialog::onPlayPauseClicked);
    connect(stopButton, &QPushButton::clicked, this, &BackgroundMusicDialog::stopRequested);
    connect(nextButton, &QPushButton::clicked, this, &BackgroundMusicDialog::nextRequested);
    connect(volumeSlider, &QSlider::valueChanged, this, &BackgroundMusicDialog::volumeChangeRequested);
    // sliderMoved comes only from the user's dragging, not from setValue(). With valueChanged each
    // position update from the controller would cause a seek.
    connect(progressSlider, &QSlider::sliderMoved, this, &BackgroundMusicDialog::onProgressSliderMoved);
    if (controller) {
        connect(controller, &BackgroundMusicController::trackChanged, this,
                &BackgroundMusicDialog::onControllerTrackChanged);
        connect(controller, &BackgroundMusicController::playingChanged, this,
                &BackgroundMusicDialog::onControllerPlayingChanged);
        connect(controller, &BackgroundMusicController::positionChanged, this,
                &BackgroundMusicDialog::onControllerPositionChanged);
        connect(controller, &BackgroundMusicController::durationChanged, this,
                &BackgroundMusicDialog::onControllerDurationChanged);
        // The signals report only later changes, so the state of a track that is already playing
        // is fetched once by hand. The time label keeps its zeros until the next positionChanged.
        progressSlider->setRange(0, int(controller->durationMs()));
        onControllerTrackChanged(controller->currentTrack());
        onControllerPlayingChanged(controller->isPlaying());
    } else {
        progressSlider->setRange(0, 0);
    }
    refreshFolders();
    refreshPlaylist();
}

// Imports the files with a progress window, then refreshes the list and shows the result.
// passedOver holds problems found before the import, and they are reported even when there are no
// files. When both lists are empty, as after a cancelled file picker, it returns silently.
void BackgroundMusicDialog::importAndReport(const QList<QString> &files, const QStringList &passedOver)
{
    if (files.isEmpty() && passedOver.isEmpty())
        return;
    QProgressDialog progress(tr("Preparing to import..."), tr("Cancel"), 0, int(files.size()), this);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    // Keeps the window from closing or resetting itself on reaching its maximum; close() below
    // ends it.
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.show();

    bool cancelled = false;
    int handled = 0;
    BackgroundMusicImporter importer(database);
    // The callback returns true to go on and false to ask for a stop. handled grows after the text
    // is set, so with 12 files the first call shows "file 1 of 12" at value 0.
    ImportResult result = importer.importFiles(files, [&](const QString &fileName) {
        progress.setLabelText(tr("Importing file %1 of %2:\n%3").arg(handled + 1).arg(files.size()).arg(fileName));
        progress.setValue(handled);
        // The import runs in this thread, so a click on Cancel has to be delivered here before
        // wasCanceled() can see it.
        QCoreApplication::processEvents();
        if (progress.wasCanceled()) {
            cancelled = true;
            return false;
        }
        ++handled;
        return true;
    });
    result.cancelled = cancelled;
    // Problems from the folder scan come first, followed by those of the import.
    result.problems = passedOver + result.problems;
    progress.close();
    // Done after a cancelled import too, because files handled before the stop may already have
    // been added.
    refreshPlaylist();
    Q_EMIT backgroundMusicChanged();

    QString summary;
    if (cancelled)
        summary += tr("Import canceled partway through.\n\n");
    summary += tr("Added %1 track(s).").arg(result.imported);
    // With 3 new files and 2 known ones the text reads "Added 3 track(s). Skipped 2 already
    // added."
    if (result.skipped > 0)
        summary += tr(" Skipped %1 already added.").arg(result.skipped);
    ImportResultDialog::showResult(this, tr("Import Complete"), result, summary);
}

void BackgroundMusicDialog::onAddFiles()
{
    const QStringList files = QFileDialog::getOpenFileNames(
        this, tr("Add Background Music Files"),
        PickerFolder::startFolder(SettingsKeys::pickerBackgroundMusicFilesFolder, QStandardPaths::MusicLocation),
        tr("Audio Files (*.mp3 *.wav *.flac *.m4a *.ogg *.aac *.wma)"));
    // One file is enough to remember the pick. After a cancelled picker nothing is remembered, and
    // the call below returns at once.
    if (!files.isEmpty())
        PickerFolder::rememberPick(SettingsKeys::pickerBackgroundMusicFilesFolder, files.first());
    importAndReport(files);
}

void BackgroundMusicDialog::onAddFolder()
{
    const QString folder = QFileDialog::getExistingDirectory(
        this, tr("Select Background Music Folder"),
        PickerFolder::startFolder(SettingsKeys::pickerBackgroundMusicFolderFolder, QStandardPaths::MusicLocation),
        QFileDialog::ShowDirsOnly);
    if (folder.isEmpty())
        return;
    // Remembered before the database is asked, so the pick is kept even when the folder can't be
    // added.
    PickerFolder::rememberPick(SettingsKeys::pickerBackgroundMusicFolderFolder, folder);
    if (!database->addBackgroundMusicFolder(folder)) {
        QMessageBox::warning(this, tr("Couldn't Add Folder"),
                             tr("That folder couldn't be added - check the log for details."));
        return;
    }
    // The folder is stored by now, so it is listed even if the scan finds nothing in it.
    refreshFolders();
    const QStringList files = BackgroundMusicImporter::listAudioFiles(folder);
    const QStringList passedOver = BackgroundMusicImporter::unreachableProblems(folder);
    // Files that couldn't be reached count as something to report, so "no audio files" appears
    // only when both lists are empty.
    if (files.isEmpty() && passedOver.isEmpty()) {
        QMessageBox::information(this, tr("Background Music"), tr("No audio files were found in that folder."));
        // This path skips importAndReport(), which would otherwise announce the change.
        Q_EMIT backgroundMusicChanged();
        return;
    }
    importAndReport(files, passedOver);
}

void BackgroundMusicDialog::onRemoveFolder()
{
    QListWidgetItem *item = ListSelection::selectedItem(foldersList);
    if (!item)
        return;
    // The folder is identified by the id stored with its row, not by its path or position.
    database->removeBackgroundMusicFolder(item->data(Qt::UserRole).toInt());
    refreshFolders();
    Q_EMIT backgroundMusicChanged();
}

void BackgroundMusicDialog::onRemoveTrack()
{
    QListWidgetItem *item = ListSelection::selectedItem(playlistList);
    if (!item)
        return;
    database->deleteSong(item->data(Qt::UserRole).toInt());
    // The list is read again instead of just dropping the row, so it shows what the database holds
    // after the call.
    refreshPlaylist();
    Q_EMIT backgroundMusicChanged();
}

// Writes the complete order from top to bottom. If the rows hold the ids 7, 3, 9 and the last is
// dragged to the top, 9, 7, 3 is saved. The list already shows that order, so it isn't reloaded.
void BackgroundMusicDialog::onTrackReordered()
{
    QList<int> ids;
    for (int row = 0; row < playlistList->count(); ++row)
        ids.append(playlistList->item(row)->data(Qt::UserRole).toInt());
    database->reorderBreakMusic(ids);
    Q_EMIT backgroundMusicChanged();
}

void BackgroundMusicDialog::onTrackDoubleClicked(QListWidgetItem *item)
{
    if (item)
        Q_EMIT playTrackRequested(item->data(Qt::UserRole).toInt());
}

// Clearing deletes the old items, so an item pointer or selection from before the call is no
// longer valid. New items are appended and owned by the list, in the order the database returns
// them.
void BackgroundMusicDialog::refreshPlaylist()
{
    playlistList->clear();
    const QList<Song> songs = database->breakMusicSongs();
    for (const Song &song : songs) {
        auto *item = new QListWidgetItem(trackText(song), playlistList);
        item->setData(Qt::UserRole, song.id);
    }
}

void BackgroundMusicDialog::refreshFolders()
{
    foldersList->clear();
    const QList<BackgroundMusicFolder> folders = database->allBackgroundMusicFolders();
    for (const BackgroundMusicFolder &folder : folders) {
        auto *item = new QListWidgetItem(folder.path, foldersList);
        item->setData(Qt::UserRole, folder.id);
    }
}

// Asks the controller at the moment of the click instead of trusting the button's text. Without a
// controller the request is to play.
void BackgroundMusicDialog::onPlayPauseClicked()
{
    if (controller && controller->isPlaying())
        Q_EMIT pauseRequested();
    else
        Q_EMIT playRequested();
}

// The slider's range is the track length in milliseconds, so its value is passed to seek()
// unchanged.
void BackgroundMusicDialog::onProgressSliderMoved(int value)
{
    if (controller)
        controller->seek(value);
}

void BackgroundMusicDialog::onControllerDurationChanged(qlonglong durationMs)
{
    // QSlider works with int, which holds about 24 days in milliseconds.
    progressSlider->setRange(0, int(durationMs));
}

void BackgroundMusicDialog::onControllerPositionChanged(qlonglong positionMs)
{
    // While the user holds the slider it is left alone, or playback would pull it out of their
    // hand. The label still follows the playing position.
    if (!progressSlider->isSliderDown())
        progressSlider->setValue(int(positionMs));
    // The total is read from the slider's maximum, so it is right only once the duration has been
    // set as its range.
    timeLabel->setText(QStringLiteral("%1 / %2").arg(formatPlaybackTime(positionMs),
                                                     formatPlaybackTime(progressSlider->maximum())));
}

void BackgroundMusicDialog::onControllerPlayingChanged(bool playing)
{
    playButton->setText(playing ? tr("Pause") : tr("Play"));
}

void BackgroundMusicDialog::onControllerTrackChanged(Song track)
{
    // A negative id stands for "no track"; the constructor passes the controller's current track
    // through here as well.
    if (track.id < 0)
        nowPlayingLabel->setText(tr("Nothing playing"));
    else
        nowPlayingLabel->setText(tr("Now playing: %1").arg(trackText(track)));
}
