#pragma once

#include <optional>

#include <QDialog>

#include "core/LibraryRecords.h"

class Database;
class QListWidget;
class QListWidgetItem;

// "Manage Song Folders": lists the song folders with their naming patterns, adds, re-patterns
// and removes folders, switches continuous monitoring per folder, and asks the owner to import
// or update one folder (the import itself is the owner's).
class SongFoldersDialog : public QDialog {
    Q_OBJECT

public:
    explicit SongFoldersDialog(Database *database, QWidget *parent = nullptr);

Q_SIGNALS:
    // The folder list, a folder's pattern or a monitoring flag changed.
    void songFoldersChanged();
    void importFolderRequested(int folderId);
    void updateFolderRequested(int folderId);

private Q_SLOTS:
    void onAddFolder();
    void onRemoveFolder();
    void onEditPattern();
    void onImportFolderClicked();
    void onUpdateFolderClicked();
    void onFolderItemChanged(QListWidgetItem *item);

private:
    void refreshList();
    std::optional<SongFolder> selectedFolder();
    bool warnIfNoSelection();
    // Runs the pattern dialog on a folder; the pattern saved, or none when the host skipped,
    // cancelled or the save failed (already told).
    std::optional<int> askAndSavePattern(const QString &folderPath, const std::optional<ImportPattern> &initial);

    Database *database = nullptr;
    QListWidget *folderList = nullptr;
};
