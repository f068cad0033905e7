/*
 * Shows the song folders stored in the database and lets the host change them one at a time. The
 * database holds the truth: rows carry only a folder id, selectedFolder looks the folder up again
 * for each action, and after adding, re-patterning or removing, refreshList reads everything anew
 * before songFoldersChanged goes out. Adding and editing share askAndSavePattern, which must yield
 * a saved pattern id before the folder is touched. Import and update only pass the folder's id on
 * by signal.
 */
#include "library/SongFoldersDialog.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "core/SettingsKeys.h"
#include "db/Database.h"
#include "library/ImportPatternDialog.h"
#include "widgets/ListSelection.h"
#include "widgets/PickerFolder.h"
#include "widgets/PlainMessageBox.h"

namespace {

QLabel *grayLabel(const QString &text, QWidget *parent, bool wrap)
{
    auto *label = new QLabel(text, parent);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setWordWrap(wrap);
    return label;
}

} // namespace

SongFoldersDialog::SongFoldersDialog(Database *database, QWidget *parent) : QDialog(parent), database(database)
{
    setWindowTitle(tr("Manage Song Folders"));
    setMinimumSize(460, 380);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(
        tr("Folders Tunemill treats as sources of karaoke files. Each one has its own naming pattern, set when it's "
           "added:"),
        this));
    layout->addWidget(
        grayLabel(tr("Check a folder to auto-import new files dropped into it while Tunemill is open:"), this, false));
    folderList = new QListWidget(this);
    layout->addWidget(folderList, 1);

    auto *editRow = new QHBoxLayout;
    auto *addButton = new QPushButton(tr("Add Folder..."), this);
    auto *editButton = new QPushButton(tr("Edit Pattern..."), this);
    auto *removeButton = new QPushButton(tr("Remove"), this);
    editRow->addWidget(addButton);
    editRow->addWidget(editButton);
    editRow->addWidget(removeButton);
    editRow->addStretch();
    layout->addLayout(editRow);

    auto *scanRow = new QHBoxLayout;
    auto *importButton = new QPushButton(tr("Import Folder"), this);
    auto *updateButton = new QPushButton(tr("Update Folder"), this);
    scanRow->addWidget(importButton);
    scanRow->addWidget(updateButton);
    scanRow->addStretch();
    layout->addLayout(scanRow);

    layout->addWidget(grayLabel(
        tr("Import Folder brings in everything in the selected folder, even songs already scanned before - safe to "
           "re-run any time, since anything already in your library is skipped automatically. Update Folder only "
           "picks up what's new since the last scan."),
        this, true));
    layout->addWidget(grayLabel(
        tr("Only check a folder you're actively dropping local files into. A cloud-synced folder gets touched by its "
           "sync software constantly, which would trigger a scan for no real reason."),
        this, true));

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    connect(addButton, &QPushButton::clicked, this, &SongFoldersDialog::onAddFolder);
    connect(editButton, &QPushButton::clicked, this, &SongFoldersDialog::onEditPattern);
    connect(removeButton, &QPushButton::clicked, this, &SongFoldersDialog::onRemoveFolder);
    connect(importButton, &QPushButton::clicked, this, &SongFoldersDialog::onImportFolderClicked);
    connect(updateButton, &QPushButton::clicked, this, &SongFoldersDialog::onUpdateFolderClicked);
    // Connected before the first fill, which is harmless only because refreshList blocks the
    // list's signals.
    connect(folderList, &QListWidget::itemChanged, this, &SongFoldersDialog::onFolderItemChanged);
    refreshList();
}

// Rebuilds the list from the database. The rows are new, so the earlier selection is gone
// afterwards.
void SongFoldersDialog::refreshList()
{
    // Setting a row's data, flags or check state emits itemChanged. Unblocked, filling the list
    // would run onFolderItemChanged for rows nobody touched, writing to the database and
    // announcing a change each time. The blocker lifts itself when the function ends.
    const QSignalBlocker blocker(folderList);
    folderList->clear();
    for (const SongFolder &folder : database->allSongFolders()) {
        // A folder may point to a pattern that isn't found; it is still listed, with a note asking
        // for one.
        const std::optional<ImportPattern> pattern = database->findImportPatternById(folder.patternId);
        // Path and name are filled in by one arg call, so a folder path containing "%2" is not
        // mistaken for the place of the name.
        const QString text = pattern ? tr("%1   [Pattern: %2]").arg(folder.path, pattern->name)
                                     : tr("%1   [No pattern set - edit this]").arg(folder.path);
        auto *item = new QListWidgetItem(text, folderList);
        item->setData(Qt::UserRole, folder.id);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(folder.continuousMonitoring ? Qt::Checked : Qt::Unchecked);
        item->setToolTip(tr("Continuously monitor this folder for changes while Tunemill is open"));
    }
}

// Goes from the selected row's id to the folder as the database has it now. Gives nothing when no
// row is selected or when the id is no longer among the stored folders, so callers must handle
// both alike.
std::optional<SongFolder> SongFoldersDialog::selectedFolder()
{
    const QListWidgetItem *item = ListSelection::selectedItem(folderList);
    if (!item)
        return std::nullopt;
    const int id = item->data(Qt::UserRole).toInt();
    for (const SongFolder &folder : database->allSongFolders())
        if (folder.id == id)
            return folder;
    return std::nullopt;
}

// True means the host was told and the caller should stop, so it reads as a guard at the top of a
// slot.
bool SongFoldersDialog::warnIfNoSelection()
{
    if (ListSelection::selectedItem(folderList))
        return false;
    PlainMessageBox::information(this, tr("No Folder Selected"), tr("Select a folder from the list first."));
    return true;
}

// The initial pattern, if there is one, is passed to the dialog for a folder that already has one;
// a new folder passes none.
std::optional<int> SongFoldersDialog::askAndSavePattern(const QString &folderPath,
                                                        const std::optional<ImportPattern> &initial)
{
    ImportPatternDialog dialog(folderPath, database->allImportPatterns(), this, initial);
    // Skipping is tested apart from cancelling, since the dialog can be accepted with the skip
    // choice. Both end without saving.
    if (dialog.exec() != QDialog::Accepted || dialog.choice() == ImportPatternDialog::SkipFolder)
        return std::nullopt;
    const std::optional<int> patternId = database->saveImportPattern(dialog.chosenPattern());
    if (!patternId)
        PlainMessageBox::warning(this, tr("Couldn't Save Pattern"),
                                 tr("Something went wrong saving that pattern - check the log for details."));
    return patternId;
}

// Each step can end the whole: no folder picked, no pattern saved, or the folder not added. The
// pattern comes before the folder because addSongFolder needs its id.
void SongFoldersDialog::onAddFolder()
{
    const QString path = QFileDialog::getExistingDirectory(
        this, tr("Select Song Folder"),
        PickerFolder::startFolder(SettingsKeys::pickerSongFolderFolder, QStandardPaths::MusicLocation),
        QFileDialog::ShowDirsOnly);
    if (path.isEmpty())
        return;
    // Remembered as soon as a folder is picked, so the next picker starts from it even if the
    // pattern dialog is then cancelled.
    PickerFolder::rememberPick(SettingsKeys::pickerSongFolderFolder, path);
    const std::optional<int> patternId = askAndSavePattern(path, std::nullopt);
    if (!patternId)
        return;
    if (!database->addSongFolder(path, *patternId)) {
        PlainMessageBox::warning(this, tr("Couldn't Add Folder"),
                                 tr("That folder couldn't be added - check the log for details."));
        return;
    }
    refreshList();
    Q_EMIT songFoldersChanged();
}

void SongFoldersDialog::onEditPattern()
{
    const std::optional<SongFolder> folder = selectedFolder();
    if (!folder)
        return;
    // If the folder's pattern isn't found, the lookup gives none and the dialog opens as it does
    // for a new folder.
    const std::optional<int> patternId =
        askAndSavePattern(folder->path, database->findImportPatternById(folder->patternId));
    if (!patternId)
        return;
    database->updateSongFolderPattern(folder->id, *patternId);
    refreshList();
    Q_EMIT songFoldersChanged();
}

void SongFoldersDialog::onRemoveFolder()
{
    const std::optional<SongFolder> folder = selectedFolder();
    if (!folder)
        return;
    database->removeSongFolder(folder->id);
    refreshList();
    Q_EMIT songFoldersChanged();
}

// Reached when the host ticks or unticks a row. The list already shows the new state, so it is
// saved without a refresh, which would drop the selection.
void SongFoldersDialog::onFolderItemChanged(QListWidgetItem *item)
{
    database->updateSongFolderContinuousMonitoring(item->data(Qt::UserRole).toInt(),
                                                   item->checkState() == Qt::Checked);
    Q_EMIT songFoldersChanged();
}

void SongFoldersDialog::onImportFolderClicked()
{
    if (warnIfNoSelection())
        return;
    // The folder is looked up again after the guard, so a row whose folder is no longer stored
    // sends no request.
    if (const std::optional<SongFolder> folder = selectedFolder())
        Q_EMIT importFolderRequested(folder->id);
}

void SongFoldersDialog::onUpdateFolderClicked()
{
    if (warnIfNoSelection())
        return;
    if (const std::optional<SongFolder> folder = selectedFolder())
        Q_EMIT updateFolderRequested(folder->id);
}
