/*
 * Brings karaoke files into the library, either picked by the host or found by scanning the song
 * folders, and watches monitored folders for changes. An import handles events while it runs, so
 * scanRunning marks a run in progress and later requests wait in runAfterScan or scanPending. Each
 * run ends in scheduleQueuedIntake(), which lets runQueuedIntake() start the next one.
 * folderScanTimes holds the modification time a directory had when it was last read, so that an
 * unforced scan can pass over unchanged directories.
 */
#include "ui/MainWindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include "core/DataFolder.h"
#include "core/Logging.h"
#include "core/SettingsKeys.h"
#include "db/Database.h"
#include "library/CdgImporter.h"
#include "library/FolderReachabilityGuard.h"
#include "library/ImportResultDialog.h"
#include "widgets/PlainMessageBox.h"
#include "widgets/PickerFolder.h"
#include "library/SongFoldersDialog.h"

namespace {

// With a dialog, the label changes at most every 5 s and events are handled at most every 0.5 s,
// so that the dialog does not slow the import; Cancel is noticed at the next event pass. A silent
// scan (no dialog) runs while a song may be playing, so it handles events after every file: the
// singer window and the phones never wait for a whole stretch of the import.
class ImportProgress {
public:
    // A null dialog selects the silent mode. The cancelled flag belongs to the caller and must
    // outlive the calls to this object. It is only ever set to true here, so the caller has to
    // start it at false.
    ImportProgress(QProgressDialog *dialog, int total, int startCount, bool *cancelled)
        : dialog(dialog)
        , silent(dialog == nullptr)
        , total(total)
        , count(startCount)
        , cancelled(cancelled)
    {
    }

    // Counts one file per call and returns false once Cancel has been noticed. With a dialog, a
    // call 0.3 s after the last event pass returns without touching it, a call after 0.6 s handles
    // events, and a call more than 5 s after the last label change also rewrites the label and
    // restarts both timers.
    bool operator()(const QString &fileName)
    {
        ++count;
        if (silent) {
            QCoreApplication::processEvents();
            return true;
        }
        if (firstCall || labelTimer.elapsed() > 5000) {
            firstCall = false;
            labelTimer.start();
            eventTimer.start();
            if (dialog) {
                // The file name goes in last, because a later arg() would replace a %2 or %3 that
                // is part of the name.
                dialog->setLabelText(MainWindow::tr("Importing file %1 of %2:\n%3").arg(count).arg(total).arg(fileName));
                // count already includes the current file, so the bar shows the files before it:
                // the fourth file gives 3.
                dialog->setValue(count - 1);
            }
        } else if (eventTimer.elapsed() <= 500) {
            return true;
        } else {
            eventTimer.start();
        }
        QCoreApplication::processEvents();
        // Handling events can destroy the dialog, which turns the QPointer null, so it is tested
        // again before use.
        if (dialog && dialog->wasCanceled()) {
            *cancelled = true;
            return false;
        }
        return true;
    }

    int counted() const { return count; }

private:
    QPointer<QProgressDialog> dialog;
    // Kept apart from the pointer, so that a dialog destroyed halfway doesn't turn the run into a
    // silent one.
    bool silent = false;
    int total = 0;
    int count = 0;
    bool *cancelled = nullptr;
    bool firstCall = true;
    QElapsedTimer labelTimer;
    QElapsedTimer eventTimer;
};

// The dialog appears without delay and blocks input to the parent window while the import handles
// events. Auto-close and auto-reset are off, so reaching the maximum doesn't hide it; the caller
// closes and deletes it.
QProgressDialog *makeImportProgress(QWidget *parent, int total)
{
    auto *dialog = new QProgressDialog(MainWindow::tr("Preparing to import..."), MainWindow::tr("Cancel"), 0, total, parent);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumDuration(0);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    return dialog;
}

// Doesn't look at result.cancelled, so callers test for a canceled run first. Otherwise a cancel
// before the first import would be reported as nothing new.
bool nothingHappened(const ImportResult &result)
{
    return result.imported == 0 && result.skipped == 0 && result.mismatched == 0 && result.problems.isEmpty();
}

// Built at each call, so that the text follows the translator installed at that moment.
const QString noDatabaseText()
{
    return MainWindow::tr("The song database isn't open, so nothing can be imported right now. Check the log for "
                          "why it failed to open.");
}

} // namespace

// The debounce timer and the guard must exist before this is called. The folder watcher isn't
// connected here, because rebuildFolderWatcher() replaces it and connects each new one itself.
void MainWindow::connectIntake()
{
    connect(folderScanDebounce, &QTimer::timeout, this, &MainWindow::onDebouncedScanTriggered);
    connect(reachabilityGuard, &FolderReachabilityGuard::unreachableFolderDetected, this,
            &MainWindow::onUnreachableFolderDetected);
}

void MainWindow::ensureDefaultDownloadFolder()
{
    // Only the default folder is made: a folder the host chose and that is gone is reported.
    if (!QSettings().value(SettingsKeys::downloadFolder).toString().isEmpty())
        return;
    // mkpath() also succeeds when the folder already exists, so calling this again changes
    // nothing.
    const QString folder = DataFolder::downloadFolder();
    if (!QDir().mkpath(folder))
        spdlog::warn("[MainWindow] Couldn't create the download folder {}", folder);
}

void MainWindow::onImportSongs()
{
    if (!database->isOpen()) {
        PlainMessageBox::warning(this, tr("Database Not Available"), noDatabaseText());
        return;
    }
    const QStringList files = QFileDialog::getOpenFileNames(
        this, tr("Import Karaoke Files"),
        PickerFolder::startFolder(SettingsKeys::pickerImportSongsFolder, QStandardPaths::MusicLocation),
        tr("Karaoke Files (*.cdg *.zip *.mp4)"));
    if (files.isEmpty())
        return;
    PickerFolder::rememberPick(SettingsKeys::pickerImportSongsFolder, files.first());
    // Tested after the picker has closed, because a scan can start while the picker's event loop
    // is running. The files are captured by value, since the local list is gone by the time the
    // queued import runs.
    if (scanRunning) {
        runAfterScan.append([this, files] { importPickedFiles(files); });
        return;
    }
    importPickedFiles(files);
}

// The caller must have tested scanRunning, as this sets the flag without looking at it.
void MainWindow::importPickedFiles(const QStringList &files)
{
    scanRunning = true;
    QProgressDialog *dialog = makeImportProgress(this, int(files.size()));
    bool cancelled = false;
    CdgImporter importer(database);
    ImportResult result = importer.importFiles(files, ImportProgress(dialog, int(files.size()), 0, &cancelled));
    dialog->close();
    delete dialog;
    scanRunning = false;
    refreshLibrary();
    // Only the progress object sets this flag. The dialog can't be asked instead: it is deleted by
    // now, and closing it marks it as canceled as well.
    result.cancelled = cancelled;
    ImportResultDialog::showResult(this, tr("Import Complete"), result);
    scheduleQueuedIntake();
}

void MainWindow::onScanForNewSongs()
{
    performSongFolderScan(false);
}

// Each change restarts the timer, so a burst, such as copying many files, leads to a scan only
// after the changes have paused for the timer's interval.
void MainWindow::onFolderChangedOnDisk()
{
    folderScanDebounce->start();
}

void MainWindow::onDebouncedScanTriggered()
{
    performSongFolderScan(true);
}

void MainWindow::onImportSingleSongFolder(int folderId)
{
    importOrUpdateSongFolder(folderId, true);
}

void MainWindow::onUpdateSingleSongFolder(int folderId)
{
    importOrUpdateSongFolder(folderId, false);
}

// Imports the directories below one song folder whose time has changed, or all of them with force.
// The result, sawFiles and cancelled are shared by all folders of a run. The times of finished
// directories go to scanTimesToConfirm, and scanFolders() settles them when the run is over.
void MainWindow::scanSongFolder(const SongFolder &folder, bool force, CdgImporter &importer, ImportResult &result,
                                bool &sawFiles, bool &cancelled, bool silent)
{
    const std::optional<ImportPattern> pattern = database->findImportPatternById(folder.patternId);
    if (!pattern) {
        // The entry in problems makes even a silent scan show its result, so the host learns that
        // this folder was left out.
        result.problems.append(
            tr("%1: no naming pattern is set - fix this in File > Manage Song Folders...").arg(folder.path));
        return;
    }
    CdgImporter::ScanSession session(importer);
    const QMap<QString, QStringList> directories = session.scanFolder(folder.path);
    int total = 0;
    for (const QStringList &files : directories)
        total += int(files.size());
    int counter = 0;
    for (auto it = directories.constBegin(); it != directories.constEnd() && !cancelled; ++it) {
        // Set before the time check, so that unchanged directories count as well. The final
        // message uses it to tell "nothing new" from "no files were found".
        sawFiles = true;
        // Read before the import, so that a file added while the directory is being read leaves a
        // time that differs at the next scan.
        const QDateTime modified = QFileInfo(it.key()).fileTime(QFileDevice::FileModificationTime);
        if (!force && folderScanTimes.value(it.key()) == modified)
            continue;
        // Each directory that is read gets a dialog of its own, while counter carries the position
        // over. With directories of 3 and 5 files total is 8, and after 3 counted files the second
        // dialog starts at 3.
        QProgressDialog *dialog = silent ? nullptr : makeImportProgress(this, total);
        if (dialog)
            dialog->setValue(counter);
        ImportProgress progress(dialog, total, counter, &cancelled);
        // Passed by reference, because a copy would do the counting and counted() below would
        // still return the old number.
        importer.importFolderFiles(it.value(), *pattern, result, std::ref(progress));
        counter = progress.counted();
        if (dialog)
            dialog->close();
        // A directory broken off by Cancel records no new time, as some of its files may not have
        // been read.
        if (!cancelled)
            scanTimesToConfirm.insert(it.key(), modified);
        delete dialog;
    }
    session.finish(result);
}

// Runs one import over the given folders and returns the combined result. sawFiles must point to a
// bool that the caller has set to false, since the run only ever sets it to true.
ImportResult MainWindow::scanFolders(const QList<SongFolder> &folders, bool force, bool silent, bool *sawFiles)
{
    scanRunning = true;
    CdgImporter importer(database);
    ImportResult result;
    bool cancelled = false;
    {
        // This session ends with the inner block, so it is over before songsNotSaved() is asked
        // and the scan times are settled.
        CdgImporter::ScanSession session(importer);
        for (const SongFolder &folder : folders) {
            if (cancelled)
                break;
            scanSongFolder(folder, force, importer, result, *sawFiles, cancelled, silent);
        }
        session.finish(result);
    }
    // A directory counts as read only when its songs were saved: after a loss every directory
    // of the run is read again next time.
    const bool allSaved = importer.songsNotSaved() == 0;
    // Holds only directories read in this run; the times of others stay as they are. Removing a
    // directory also drops the time an earlier run recorded for it.
    for (auto it = scanTimesToConfirm.constBegin(); it != scanTimesToConfirm.constEnd(); ++it) {
        if (allSaved)
            folderScanTimes.insert(it.key(), it.value());
        else
            folderScanTimes.remove(it.key());
    }
    scanTimesToConfirm.clear();
    scanRunning = false;
    result.cancelled = cancelled;
    refreshLibrary();
    return result;
}

// Scans all song folders without force. A silent scan shows no progress and reports only when
// songs were imported or problems came up, and it can't be canceled.
void MainWindow::performSongFolderScan(bool silent)
{
    if (!database->isOpen())
        return;
    if (scanRunning) {
        // Several requests merge into one pending scan, which stays silent only if all of them
        // were. A silent request gives true, a later one from the host turns it to false, and
        // another silent one after that leaves it false, so the host still gets an answer.
        scanPendingSilent = (scanPending ? scanPendingSilent : true) && silent;
        scanPending = true;
        return;
    }
    const QList<SongFolder> folders = database->allSongFolders();
    if (folders.isEmpty()) {
        if (!silent)
            PlainMessageBox::information(this, tr("Scan for New Songs"),
                                         tr("You don't have any song folders yet. Add one via File > Manage Song "
                                            "Folders..."));
        return;
    }
    bool sawFiles = false;
    const ImportResult result = scanFolders(folders, false, silent, &sawFiles);
    if (result.cancelled) {
        ImportResultDialog::showResult(this, tr("Scan Canceled"), result);
    } else if (silent) {
        if (result.imported > 0 || !result.problems.isEmpty())
            ImportResultDialog::showResult(this, tr("Scan Complete"), result);
    } else if (nothingHappened(result)) {
        PlainMessageBox::information(this, tr("Scan for New Songs"),
                                     sawFiles ? tr("Nothing new since your last scan.")
                                              : tr("No .cdg, .zip, or .mp4 files were found in your song folders."));
    } else {
        ImportResultDialog::showResult(this, tr("Scan Complete"), result);
    }
    // Directories created since the last rebuild aren't watched yet, so the watcher is built again
    // after the scan.
    rebuildFolderWatcher();
    scheduleQueuedIntake();
}

// With import set, directories are read whatever their recorded time; an update passes over those
// whose time hasn't changed.
void MainWindow::importOrUpdateSongFolder(int folderId, bool import)
{
    if (!database->isOpen()) {
        PlainMessageBox::warning(this, tr("Database Not Available"), noDatabaseText());
        return;
    }
    if (scanRunning) {
        runAfterScan.append([this, folderId, import] { importOrUpdateSongFolder(folderId, import); });
        return;
    }
    // The folder is looked up by id only now, since a queued request may run after the folder was
    // changed or removed. If it is gone, nothing happens.
    std::optional<SongFolder> folder;
    for (const SongFolder &candidate : database->allSongFolders()) {
        if (candidate.id == folderId) {
            folder = candidate;
            break;
        }
    }
    if (!folder)
        return;
    bool sawFiles = false;
    const ImportResult result = scanFolders({*folder}, import, false, &sawFiles);
    const QString title = import ? tr("Import Folder") : tr("Update Folder");
    if (result.cancelled) {
        ImportResultDialog::showResult(this, tr("Import Canceled"), result);
    } else if (nothingHappened(result)) {
        PlainMessageBox::information(this, title,
                                     sawFiles ? tr("Nothing new - everything in this folder is already in your library.")
                                              : tr("No .cdg, .zip, or .mp4 files were found in this folder."));
    } else {
        ImportResultDialog::showResult(this, title, result);
    }
    rebuildFolderWatcher();
    scheduleQueuedIntake();
}

// The zero timer starts the next request from the event loop, after the present call has had the
// chance to return.
void MainWindow::scheduleQueuedIntake()
{
    if (scanPending || !runAfterScan.isEmpty())
        QTimer::singleShot(0, this, &MainWindow::runQueuedIntake);
}

// Takes one request per call, with imports the host asked for ahead of the pending scan. When a
// run is already going, its end schedules the queue again.
void MainWindow::runQueuedIntake()
{
    if (scanRunning)
        return;
    if (!runAfterScan.isEmpty()) {
        const std::function<void()> next = runAfterScan.takeFirst();
        next();
        // A request that returned early, for instance because its folder is gone, hasn't scheduled
        // the rest of the queue.
        if (!scanRunning)
            scheduleQueuedIntake();
        return;
    }
    if (scanPending) {
        // The pending state is cleared before the scan starts, so that a request arriving during
        // the scan is queued anew and not wiped afterwards.
        const bool silent = scanPendingSilent;
        scanPending = false;
        scanPendingSilent = true;
        performSongFolderScan(silent);
    }
}

void MainWindow::rebuildFolderWatcher()
{
    if (folderWatcher) {
        folderWatcher->deleteLater();
        folderWatcher = nullptr;
    }
    if (!database->isOpen())
        return;
    QStringList watched;
    for (const SongFolder &folder : database->allSongFolders()) {
        if (!folder.continuousMonitoring)
            continue;
        // QFileSystemWatcher doesn't look into subdirectories, so each one is added by its own
        // path.
        watched.append(folder.path);
        QDirIterator it(folder.path, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            watched.append(it.next());
    }
    if (watched.isEmpty())
        return;
    folderWatcher = new QFileSystemWatcher(this);
    for (const QString &path : std::as_const(watched))
        folderWatcher->addPath(path);
    connect(folderWatcher, &QFileSystemWatcher::directoryChanged, this, &MainWindow::onFolderChangedOnDisk);
}

void MainWindow::onSongFoldersChanged()
{
    // Forgetting the times makes the next scan read directories whose files haven't changed, for
    // instance after a folder was given another naming pattern.
    folderScanTimes.clear();
    rebuildFolderWatcher();
}

void MainWindow::openSongFoldersDialog()
{
    // When another modal dialog is open, this one becomes its child so that it opens in front of
    // it.
    QWidget *parent = QApplication::activeModalWidget();
    SongFoldersDialog dialog(database, parent ? parent : this);
    connect(&dialog, &SongFoldersDialog::songFoldersChanged, this, &MainWindow::onSongFoldersChanged);
    connect(&dialog, &SongFoldersDialog::importFolderRequested, this, &MainWindow::onImportSingleSongFolder);
    connect(&dialog, &SongFoldersDialog::updateFolderRequested, this, &MainWindow::onUpdateSingleSongFolder);
    dialog.exec();
}

void MainWindow::onUnreachableFolderDetected(const QString &path, FolderReachabilityGuard::FolderKind kind)
{
    QString place;
    // A new FolderKind needs a case here and in the switch below; without one the message would
    // name no place and the fix button would do nothing.
    switch (kind) {
    case FolderReachabilityGuard::FolderKind::Download:
        place = tr("your download folder");
        break;
    case FolderReachabilityGuard::FolderKind::Song:
        place = tr("one of your Song Folders");
        break;
    case FolderReachabilityGuard::FolderKind::BackgroundMusic:
        place = tr("one of your Background Music folders");
        break;
    }
    QMessageBox box(QMessageBox::Warning, tr("Folder Not Reachable"), tr("Tunemill can't reach %1 right now:").arg(place),
                    QMessageBox::NoButton, this);
    // By default the box guesses the format and would show text that looks like markup as rich
    // text.
    box.setTextFormat(Qt::PlainText);
    PlainMessageBox::setInformativePlainText(
        box, tr("%1\n\nThis often happens with a folder on a network drive that isn't available on whatever network you're "
           "currently connected to. Downloads, imports, or background music using this folder won't work until it's "
           "reachable again or you point Tunemill somewhere else.")
            .arg(path));
    QPushButton *fix = box.addButton(tr("Fix This..."), QMessageBox::ActionRole);
    box.addButton(tr("Dismiss"), QMessageBox::RejectRole);
    box.exec();
    // Dismiss and closing the box both end here.
    if (box.clickedButton() != fix)
        return;
    switch (kind) {
    case FolderReachabilityGuard::FolderKind::Download:
        openDownloadFolderDialog();
        break;
    case FolderReachabilityGuard::FolderKind::Song:
        openSongFoldersDialog();
        break;
    case FolderReachabilityGuard::FolderKind::BackgroundMusic:
        onManageBackgroundMusicClicked();
        break;
    }
}
