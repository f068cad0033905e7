/*
 * Carries out what the host does to a song in the library table: start it or give it to a singer,
 * edit or flag it, show its file, or delete it. The table's rows hold only a SongListItem, so
 * double-click and context menu work from the full record or the selected row, with fullSongFor()
 * fetching the record. Changes go to the database first, and the shown lists follow only when that
 * has worked.
 */
#include "ui/MainWindow.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>

#include "db/Database.h"
#include "widgets/PlainMessageBox.h"
#include "library/SongEditDialog.h"
#include "library/SongTableModel.h"
#include "platform/FileReveal.h"
#include "ui/MainWindowForm.h"
#include "ui/RotationPanel.h"

// With no singer selected, which the panel reports as -1, the song starts right away; otherwise it
// goes to the selected singer.
void MainWindow::onLibraryDoubleClicked(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    if (rotationPanel->selectedSingerId() == -1) {
        if (const std::optional<Song> song = fullSongFor(songTableModel->songAt(index.row())))
            startSong(*song, -1, true, nullptr);
        return;
    }
    onAddSongToSelectedSinger();
}

// A negative id stands for no song and gives an empty result without a message. An id that the
// database no longer has also gives a warning, so callers can simply stop on an empty result.
std::optional<Song> MainWindow::fullSongFor(const SongListItem &item)
{
    if (item.id < 0)
        return std::nullopt;
    std::optional<Song> song = database->findSongById(item.id);
    if (!song) {
        PlainMessageBox::warning(this, tr("Song Not Found"),
                                 tr("\"%1 - %2\" isn't in the library anymore - the list may be out of date. Try File > "
                                    "Scan for New Songs, or reopen Tunemill.")
                                     .arg(item.artist, item.title));
    }
    return song;
}

void MainWindow::onLibraryContextMenu(const QPoint &pos)
{
    QTableView *view = ui->tableViewLibrary;
    const QModelIndex index = view->indexAt(pos);
    if (!index.isValid())
        return;
    const std::optional<Song> found = fullSongFor(songTableModel->songAt(index.row()));
    if (!found)
        return;
    const Song song = *found;

    QMenu menu(this);
    QAction *edit = menu.addAction(tr("Edit Song..."));
    QAction *bad = menu.addAction(song.isBad ? tr("Mark as Good") : tr("Mark as Bad"));
    QAction *best = menu.addAction(song.isBestVersion ? tr("Unmark as Best Version") : tr("Mark as Best Version"));
    QAction *open = menu.addAction(tr("Open File Location"));
    menu.addSeparator();
    QAction *remove = menu.addAction(tr("Delete from Library..."));
    // pos is in viewport coordinates, as indexAt() expects. Mapping it from the view itself would
    // shift the menu by the height of the header.
    QAction *chosen = menu.exec(view->viewport()->mapToGlobal(pos));
    if (!chosen)
        return;

    if (chosen == edit) {
        SongEditDialog dialog(song, this);
        if (dialog.exec() != QDialog::Accepted)
            return;
        // An edit can change the artist, by which the list is ordered, so the whole library is
        // refreshed. Flipping a flag below replaces just the one entry.
        if (database->updateSong(dialog.editedSong()))
            refreshLibrary();
        else
            PlainMessageBox::warning(this, tr("Couldn't Save Changes"),
                                     tr("Something went wrong saving those changes - check the log for details."));
    } else if (chosen == bad || chosen == best) {
        Song changed = song;
        if (chosen == bad)
            changed.isBad = !changed.isBad;
        else
            changed.isBestVersion = !changed.isBestVersion;
        if (database->updateSong(changed))
            updateSongInLibraryList(changed);
        else
            PlainMessageBox::warning(this, tr("Couldn't Save Changes"),
                                     tr("Something went wrong saving that change - check the log for details."));
    } else if (chosen == open) {
        openFileLocation(song);
    } else if (chosen == remove) {
        deleteSong(song);
    }
}

// Replaces the song's entry in both librarySongs and the table model, which have to agree. A field
// added to SongListItem must be copied here too, or flagging a song would reset that field in the
// list.
void MainWindow::updateSongInLibraryList(const Song &song)
{
    SongListItem item;
    item.id = song.id;
    item.title = song.title;
    item.artist = song.artist;
    item.songId = song.songId;
    item.mediaType = song.mediaType;
    item.category = song.category;
    item.durationMs = song.durationMs;
    item.source = song.source;
    item.isBad = song.isBad;
    item.isBestVersion = song.isBestVersion;
    for (SongListItem &existing : librarySongs) {
        if (existing.id == item.id) {
            existing = item;
            break;
        }
    }
    songTableModel->updateSong(item);
    refreshRotationPanel();
}

void MainWindow::openFileLocation(const Song &song)
{
    QString path;
    // A song played from its zip is shown by its archive, whatever other paths are set. Otherwise
    // cdgPath serves only when filePath is empty.
    if (song.needsZipExtraction)
        path = song.archivePath;
    else if (!song.filePath.isEmpty())
        path = song.filePath;
    else
        path = song.cdgPath;
    if (path.isEmpty()) {
        PlainMessageBox::information(this, tr("Open File Location"), tr("This song doesn't have a file path on record."));
        return;
    }
    if (QFileInfo::exists(path)) {
        FileReveal::showInFolder(path);
        return;
    }
    PlainMessageBox::warning(this, tr("Open File Location"),
                             tr("Tunemill's library says this song's file is here:\n\n%1\n\nbut nothing actually exists "
                                "at that location anymore - it may have been moved, renamed, or deleted outside of "
                                "Tunemill.")
                                 .arg(path));
}

// Lists the files to delete along with a song, for deleteSong() and onRemoveAllSongsClicked(). An
// unpacked song gives its filePath and cdgPath, while an on-demand song with both paths empty
// gives the zip itself.
QStringList MainWindow::ownedFiles(const Song &song)
{
    QStringList files;
    if (!song.filePath.isEmpty())
        files.append(song.filePath);
    if (!song.cdgPath.isEmpty())
        files.append(song.cdgPath);
    // A zip whose contents were unpacked into the library keeps its archive.
    if (song.needsZipExtraction && !song.archivePath.isEmpty())
        files.append(song.archivePath);
    return files;
}

void MainWindow::deleteSong(const Song &song)
{
    // The two-argument arg() fills both places in one pass, so a %2 within the artist's name isn't
    // replaced by the title.
    QMessageBox box(QMessageBox::Warning, tr("Delete Song"),
                    tr("Remove \"%1 - %2\" from your library?").arg(song.artist, song.title), QMessageBox::NoButton, this);
    box.setTextFormat(Qt::PlainText);
    PlainMessageBox::setInformativePlainText(box, tr("You can remove it from Tunemill's library only, or also permanently delete the "
                              "underlying file(s) from your computer."));
    QPushButton *libraryOnly = box.addButton(tr("Remove from Library Only"), QMessageBox::AcceptRole);
    // The doubled ampersand shows as a single one; one alone would mark a shortcut key.
    QPushButton *withFiles = box.addButton(tr("Remove && Delete File(s)"), QMessageBox::DestructiveRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(libraryOnly);
    box.exec();
    QAbstractButton *clicked = box.clickedButton();
    // Cancel and closing the box both end here, with nothing changed.
    if (clicked != libraryOnly && clicked != withFiles)
        return;
    // The row goes first: a failed database step must not leave a row whose files are gone.
    if (!database->deleteSong(song.id)) {
        PlainMessageBox::warning(this, tr("Couldn't Delete Song"),
                                 tr("Something went wrong removing that song - check the log for details."));
        return;
    }
    // If the files stay on disk, their directory keeps its time and a scan would pass over it.
    // Forgetting the times lets the next scan find the song again.
    folderScanTimes.clear();
    if (clicked == withFiles) {
        for (const QString &file : ownedFiles(song))
            QFile::remove(file);
    }
    refreshLibrary();
}
