/*
 * Runs three jobs over the whole library: finding songs with missing files, turning unpacked zip
 * songs back into on-demand ones, and removing all songs. Each works on a list taken from
 * allSongs() at the start and asks the host before it goes on. The search changes nothing itself
 * and hands its findings to MissingFilesDialog. The other two change a song's row before they
 * delete its files, and a failed database call leaves those files in place.
 */
#include "ui/MainWindow.h"

#include <memory>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QProgressDialog>

#include "core/DataFolder.h"
#include "db/Database.h"
#include "download/BusyStep.h"
#include "library/MissingFileCheck.h"
#include "library/MissingFilesDialog.h"
#include "widgets/PlainMessageBox.h"
#include "playback/KaraokeZipPack.h"

namespace {

// Given to each probe of a folder or volume. The probes run one after the other, so three places
// that don't answer may take about 15 s.
constexpr int probeTimeoutMs = 5000;

// One choice in the host's list of what to check. Groups are filled by position, so the order of
// the fields matters.
struct SongGroup {
    QString name;
    QString description;
    QList<Song> songs;
    QStringList rootFolders;
};

// Paths that differ only in case count as the same place, in line with liesUnder().
bool containsIgnoringCase(const QStringList &list, const QString &value)
{
    return list.contains(value, Qt::CaseInsensitive);
}

// Whether the song's primary path lies under the folder, ignoring case.
bool liesUnder(const Song &song, const QString &folder)
{
    const QString path = MissingFileCheck::primaryPath(song);
    // A song without a primary path lies under no folder, so buildGroups() puts it among the loose
    // songs.
    if (path.isEmpty() || folder.isEmpty())
        return false;
    QString prefix = QDir::cleanPath(folder);
    // The closing slash keeps neighbors apart: "/music/rock" becomes "/music/rock/", which doesn't
    // match "/music/rock2/a.zip". A root such as "/" already ends in one and must not get a
    // second.
    if (!prefix.endsWith(QLatin1Char('/')))
        prefix += QLatin1Char('/');
    return QDir::cleanPath(path).startsWith(prefix, Qt::CaseInsensitive);
}

QList<Song> songsUnder(const QList<Song> &songs, const QString &folder)
{
    QList<Song> kept;
    for (const Song &song : songs) {
        if (liesUnder(song, folder))
            kept.append(song);
    }
    return kept;
}

// Groups may overlap: a song below two nested song folders appears in both of their groups, as
// well as in the group of all songs. Only the last group is made of what the others leave over.
QList<SongGroup> buildGroups(const QList<Song> &songs, const QList<SongFolder> &folders, const QString &downloadFolder)
{
    QList<SongGroup> groups;
    SongGroup all{MainWindow::tr("All songs"), MainWindow::tr("your whole library"), songs, {}};
    for (const SongFolder &folder : folders)
        all.rootFolders.append(folder.path);
    if (!downloadFolder.isEmpty())
        all.rootFolders.append(downloadFolder);
    // Added without a test for songs, since the caller has already turned away an empty library.
    // It comes first and is therefore preselected in the list.
    groups.append(all);
    for (const SongFolder &folder : folders) {
        SongGroup group{folder.path, MainWindow::tr("\"%1\"").arg(folder.path), songsUnder(songs, folder.path),
                        {folder.path}};
        // A folder without songs is left out, as choosing it would leave nothing to check.
        if (!group.songs.isEmpty())
            groups.append(group);
    }
    if (!downloadFolder.isEmpty()) {
        SongGroup group{MainWindow::tr("Downloaded songs"), MainWindow::tr("your downloaded songs"),
                        songsUnder(songs, downloadFolder), {downloadFolder}};
        if (!group.songs.isEmpty())
            groups.append(group);
    }
    // This group has no root folders, so only the volumes of its songs are probed before the
    // check.
    SongGroup loose{MainWindow::tr("Songs not under any known folder"),
                    MainWindow::tr("songs not under any known folder"), {}, {}};
    for (const Song &song : songs) {
        // The download folder counts as known too, and the loop stops at the first folder that
        // matches.
        bool known = !downloadFolder.isEmpty() && liesUnder(song, downloadFolder);
        for (int i = 0; i < folders.size() && !known; ++i)
            known = liesUnder(song, folders.at(i).path);
        if (!known)
            loose.songs.append(song);
    }
    if (!loose.songs.isEmpty())
        groups.append(loose);
    return groups;
}

} // namespace

// Works in stages: the host picks a group, the places it is stored in are probed, the files are
// checked, and the findings are shown. Probing comes first because a file on a drive that doesn't
// answer looks just like a missing one.
void MainWindow::onFindMissingFilesClicked()
{
    if (!database->isOpen()) {
        PlainMessageBox::warning(this, tr("Database Not Available"),
                                 tr("The song database isn't open, so the library can't be checked right now. Check "
                                    "the log for why it failed to open."));
        return;
    }
    if (karaokePlaying) {
        PlainMessageBox::information(this, tr("Song In Progress"),
                                     tr("A song is playing right now. This check reads every file in your library and "
                                        "can take a long time, so it's best run between shows - stop the current song "
                                        "first."));
        return;
    }
    const QList<Song> songs = database->allSongs();
    if (songs.isEmpty()) {
        PlainMessageBox::information(this, tr("Find Missing Song Files"), tr("Your library is empty."));
        return;
    }
    const QList<SongGroup> groups = buildGroups(songs, database->allSongFolders(), DataFolder::downloadFolder());
    QStringList items;
    // items runs parallel to groups. The index found in one is used in the other below, so both
    // must keep the same order.
    for (const SongGroup &group : groups)
        items.append(tr("%1  (%2 songs)").arg(group.name).arg(group.songs.size()));
    bool ok = false;
    const QString picked = QInputDialog::getItem(
        this, tr("Find Missing Song Files"),
        tr("Check which songs?\n\nThis reads every file in the chosen group, so a folder on a network or cloud drive can "
           "take several minutes. You can cancel at any point."),
        items, 0, false, &ok);
    if (!ok)
        return;
    const qsizetype pickedIndex = items.indexOf(picked);
    if (pickedIndex < 0)
        return;
    const SongGroup &group = groups.at(pickedIndex);

    QStringList dead;
    QStringList live;
    // The probes wait behind a window-modal busy dialog, so no other command starts meanwhile.
    auto probing = std::make_unique<BusyStep>(this, tr("Checking the drives your songs are stored on..."));
    for (const QString &root : group.rootFolders) {
        if (!MissingFileCheck::isFolderReachable(root, probeTimeoutMs))
            dead.append(root);
    }
    QStringList volumes;
    // Each volume is probed once, however many songs it holds: 3000 songs on two drives cause two
    // probes. A song whose path gives no volume root is passed over here but is still checked
    // later.
    for (const Song &song : group.songs) {
        const QString volume = MissingFileCheck::volumeRoot(MissingFileCheck::primaryPath(song));
        if (volume.isEmpty() || containsIgnoringCase(volumes, volume))
            continue;
        volumes.append(volume);
        // A root folder may itself be a volume that has already failed, so the list is searched
        // first to keep it from being named twice.
        if (MissingFileCheck::isFolderReachable(volume, probeTimeoutMs))
            live.append(volume);
        else if (!containsIgnoringCase(dead, volume))
            dead.append(volume);
    }
    // Ends the busy dialog before a message box or the progress dialog opens.
    probing.reset();
    // Without a volume there is no drive to ask about, and the check starts directly.
    if (!volumes.isEmpty()) {
        // When no volume answers, all the files on them would look missing, so the check doesn't
        // start.
        if (live.isEmpty()) {
            PlainMessageBox::warning(this, tr("Drive Not Responding"),
                                     tr("None of the locations these songs are stored in are responding right now:\n\n"
                                        "%1\n\nNothing has been checked, and nothing in your library has been changed. "
                                        "Connect the drive (or reconnect to the right network) and run this again.")
                                         .arg(dead.join(QLatin1Char('\n'))));
            return;
        }
        // Cancel is the default button, so pressing Enter doesn't go on without the missing
        // drives.
        if (!dead.isEmpty()
            && PlainMessageBox::show(this, QMessageBox::Warning, tr("Some Drives Aren't Responding"),
                                     tr("These locations aren't responding right now:\n\n%1")
                                         .arg(dead.join(QLatin1Char('\n'))),
                                     QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel,
                                     tr("Songs stored there can't be checked, and will be skipped rather than reported "
                                        "as missing.\n\nIf that's just a drive you haven't connected yet, cancel, "
                                        "connect it, and run this again. Continue with the rest?"))
                   != QMessageBox::Yes)
            return;
    }

    const int n = int(group.songs.size());
    QProgressDialog progress(tr("Checking song files..."), tr("Cancel"), 0, n, this);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    QElapsedTimer labelTimer;
    QElapsedTimer eventTimer;
    labelTimer.start();
    eventTimer.start();
    QList<MissingFileEntry> found;
    int checked = 0;
    int skipped = 0;
    bool cancelled = false;
    for (int i = 0; i < n; ++i) {
        bool processEvents = false;
        // The first pass fills the dialog at once. After that the label changes about every 5 s
        // and events are handled about every 0.5 s, so quick checks aren't slowed by redrawing.
        // Cancel takes effect between two songs, at the next event pass.
        if (i == 0 || labelTimer.elapsed() > 5000) {
            labelTimer.start();
            eventTimer.start();
            progress.setValue(i);
            progress.setLabelText(tr("Checking song %1 of %2...\n%3 problem(s) found so far")
                                      .arg(i + 1)
                                      .arg(n)
                                      .arg(found.size()));
            processEvents = true;
        } else if (eventTimer.elapsed() > 500) {
            eventTimer.start();
            processEvents = true;
        }
        if (processEvents) {
            QCoreApplication::processEvents();
            if (progress.wasCanceled()) {
                // Kept in a local flag for the summary, because closing the dialog below also
                // marks it as canceled.
                cancelled = true;
                break;
            }
        }
        const Song &song = group.songs.at(i);
        const QString volume = MissingFileCheck::volumeRoot(MissingFileCheck::primaryPath(song));
        // Such a song is counted but not reported as missing. With 10 songs, 3 of them on a volume
        // that doesn't answer, checked ends at 7 and skipped at 3.
        if (!volume.isEmpty() && !containsIgnoringCase(live, volume)) {
            ++skipped;
            continue;
        }
        ++checked;
        if (std::optional<MissingFileEntry> entry = MissingFileCheck::checkSong(song))
            found.append(*entry);
    }
    progress.close();

    QString summary = cancelled ? tr("Canceled after checking %1 of %2 song(s).").arg(checked).arg(n)
                                : tr("Checked %1 song(s).").arg(checked);
    if (skipped > 0)
        summary += tr("\n\n%1 song(s) were skipped because the drive they're on wasn't responding - those have NOT "
                      "been checked and may well be perfectly fine.")
                       .arg(skipped);
    if (found.isEmpty()) {
        PlainMessageBox::information(
            this, tr("Find Missing Song Files"),
            tr("%1\n\nEvery song checked has all of its files right where the library expects them.").arg(summary));
        return;
    }
    PlainMessageBox::information(this, tr("Find Missing Song Files"),
                                 tr("%1\n\n%2 song(s) have missing files. They're listed on the next screen - nothing "
                                    "has been changed yet.")
                                     .arg(summary)
                                     .arg(found.size()));
    MissingFilesDialog dialog(database, found, group.description, this);
    // The dialog reports its changes while it is still open, and the library behind it is
    // refreshed each time.
    connect(&dialog, &MissingFilesDialog::libraryChanged, this, &MainWindow::refreshLibrary);
    dialog.exec();
}

// Replaces unpacked copies by on-demand extraction, one song at a time. A song goes through four
// steps: its zip exists, the zip can be read, the row is updated, the copies are deleted. Failing
// one of the first three skips the song with its files untouched.
void MainWindow::onReclaimZipSpaceClicked()
{
    // Both this and the songs' paths are made absolute, so that a relative and an absolute
    // spelling of a path can match.
    const QString libraryFolder = QFileInfo(DataFolder::path() + QStringLiteral("/library")).absoluteFilePath();
    QList<Song> candidates;
    for (const Song &song : database->allSongs()) {
        // Of the songs that have an archive and aren't on-demand yet, only those whose file path
        // begins with the library folder's path are taken, since converting a song deletes that
        // file.
        if (!song.archivePath.isEmpty() && !song.needsZipExtraction && !song.filePath.isEmpty()
            && QFileInfo(song.filePath).absoluteFilePath().startsWith(libraryFolder, Qt::CaseInsensitive))
            candidates.append(song);
    }
    const QString title = tr("Reclaim Space from Zip Imports");
    if (candidates.isEmpty()) {
        PlainMessageBox::information(this, title,
                                     tr("Nothing to reclaim - every zip-imported song in your library is already using "
                                        "on-demand extraction."));
        return;
    }
    if (PlainMessageBox::show(
            this, QMessageBox::Question, title,
            tr("Found %1 song(s) still fully unpacked from their original zip files.").arg(candidates.size()),
            QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel,
            tr("For each one, Tunemill will confirm the original zip file is still there and readable, then delete the "
               "extracted copy and switch it to on-demand extraction - the same way new zip imports already work. "
               "It'll simply be unpacked again, briefly, the next time it's actually sung. Any song whose original zip "
               "can't be found or read is left completely untouched and stays fully playable.\n\nMake sure any cloud "
               "drive your zip files live on is connected before continuing. This may take a few minutes for a large "
               "library. Continue?"))
        != QMessageBox::Yes)
        return;

    QProgressDialog progress(tr("Checking and converting songs..."), tr("Cancel"), 0, int(candidates.size()), this);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    int converted = 0;
    qint64 bytes = 0;
    int zipMissing = 0;
    int zipUnreadable = 0;
    int databaseErrors = 0;
    // The updates run whether or not the bulk operation could be started, but it is committed only
    // if it was.
    const bool inBulk = database->beginBulkOperation();
    for (int j = 0; j < candidates.size(); ++j) {
        // Setting the value of a modal progress dialog also handles events, so a click on Cancel
        // is known at the test below. Songs converted before that stay converted.
        progress.setValue(j);
        if (progress.wasCanceled())
            break;
        const Song &song = candidates.at(j);
        progress.setLabelText(tr("Checking: %1 - %2").arg(song.artist, song.title));
        QCoreApplication::processEvents();
        // Tested before anything is changed, because the zip is the song's only source once the
        // unpacked copy is gone.
        if (!QFileInfo::exists(song.archivePath)) {
            ++zipMissing;
            continue;
        }
        QString cdgEntry;
        QString audioEntry;
        QString error;
        // Only whether the zip passes as a karaoke pack counts here; the entry names and the error
        // text aren't used.
        if (!KaraokeZipPack::inspect(song.archivePath, &cdgEntry, &audioEntry, &error)) {
            ++zipUnreadable;
            continue;
        }
        // Measured while the files still exist, but added to the total only after the song has
        // been converted.
        qint64 sizes = 0;
        if (!song.filePath.isEmpty())
            sizes += QFileInfo(song.filePath).size();
        if (!song.cdgPath.isEmpty())
            sizes += QFileInfo(song.cdgPath).size();
        // With the paths empty and the flag set, openFileLocation() and ownedFiles() turn to the
        // archive for this song.
        Song onDemand = song;
        onDemand.filePath.clear();
        onDemand.cdgPath.clear();
        onDemand.needsZipExtraction = true;
        // The update comes before the deletion: when it fails, the song is left with its old row
        // and with the files that row points to.
        if (!database->updateSong(onDemand)) {
            ++databaseErrors;
            continue;
        }
        if (!song.filePath.isEmpty())
            QFile::remove(song.filePath);
        if (!song.cdgPath.isEmpty())
            QFile::remove(song.cdgPath);
        ++converted;
        bytes += sizes;
    }
    if (inBulk)
        database->commitBulkOperation();
    // This dialog keeps the default auto-reset and auto-close, so reaching the maximum hides it
    // before the summary appears.
    progress.setValue(int(candidates.size()));
    refreshLibrary();

    // The bytes are divided by 1024 * 1024 and shown with one decimal: 1572864 bytes read as 1.5
    // MB.
    QString text = tr("Converted %1 song(s) back to on-demand zip playback, reclaiming about %2 MB.")
                       .arg(converted)
                       .arg(double(bytes) / 1048576.0, 0, 'f', 1);
    // A song adds to at most one of these counters, so the sum is a number of songs. Songs not
    // reached because of Cancel aren't part of it.
    const int untouched = zipMissing + zipUnreadable + databaseErrors;
    if (untouched > 0) {
        text += tr("\n\n%1 song(s) were left untouched (still fully working):").arg(untouched);
        if (zipMissing > 0)
            text += tr("\n - %1: original zip file couldn't be found (check that your cloud drive is connected)")
                        .arg(zipMissing);
        if (zipUnreadable > 0)
            text += tr("\n - %1: original zip file couldn't be read, or no longer looks like a valid karaoke pack")
                        .arg(zipUnreadable);
        if (databaseErrors > 0)
            text += tr("\n - %1: a database error occurred (see the log)").arg(databaseErrors);
    }
    PlainMessageBox::information(this, title, text);
}

void MainWindow::onRemoveAllSongsClicked()
{
    // The list is taken before the rows are deleted, because the files' paths can't be looked up
    // afterwards.
    const QList<Song> songs = database->allSongs();
    if (songs.isEmpty()) {
        PlainMessageBox::information(this, tr("Remove All Songs"), tr("Your library is already empty."));
        return;
    }
    QMessageBox box(QMessageBox::Warning, tr("Remove All Songs"),
                    tr("Remove all %1 song(s) from your library?").arg(songs.size()), QMessageBox::NoButton, this);
    box.setTextFormat(Qt::PlainText);
    PlainMessageBox::setInformativePlainText(
        box, tr("You can remove them from Tunemill's library only, or also permanently delete the underlying file(s) "
                "from your computer. Either way, this can't be undone."));
    QPushButton *libraryOnly = box.addButton(tr("Remove from Library Only"), QMessageBox::AcceptRole);
    QPushButton *withFiles = box.addButton(tr("Remove && Delete File(s)"), QMessageBox::DestructiveRole);
    box.addButton(QMessageBox::Cancel);
    // Pressing Enter cancels here, unlike in deleteSong(), where removing the one song from the
    // library is the default.
    box.setDefaultButton(QMessageBox::Cancel);
    box.exec();
    QAbstractButton *clicked = box.clickedButton();
    if (clicked != libraryOnly && clicked != withFiles)
        return;
    // The rows go first: when the database step fails, every file is still there.
    if (!database->deleteAllSongs()) {
        PlainMessageBox::warning(this, tr("Couldn't Remove Songs"),
                                 tr("Something went wrong clearing the library - check the log for details."));
        return;
    }
    if (clicked == withFiles) {
        // ownedFiles() decides what goes: the zip of an unpacked song stays on disk, while that of
        // an on-demand song is deleted.
        for (const Song &song : songs) {
            for (const QString &file : ownedFiles(song))
                QFile::remove(file);
        }
    }
    refreshLibrary();
}
