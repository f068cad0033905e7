#pragma once

#include <functional>

#include <QDialog>
#include <QList>
#include <QString>

#include "library/MissingFileCheck.h"

class Database;
class QLabel;
class QTreeWidget;

// Lists the songs whose files are gone and lets the host tick songs and mark them bad, remove
// their library entries (after saving a record of them), or save the list. Never touches a file
// on disk other than the lists it writes.
class MissingFilesDialog : public QDialog {
    Q_OBJECT

public:
    // `scopeDescription` names the songs that were checked ("your whole library").
    MissingFilesDialog(Database *database, const QList<MissingFileEntry> &entries, const QString &scopeDescription,
                       QWidget *parent = nullptr);

Q_SIGNALS:
    // Songs were marked bad or removed.
    void libraryChanged();

private Q_SLOTS:
    void onSelectAll();
    void onSelectNone();
    void onSaveList();
    void onMarkSelectedBad();
    void onRemoveSelected();

private:
    struct Outcome {
        int succeeded = 0;
        int failed = 0;
    };

    void populateTree();
    QString summaryText() const;
    QList<int> checkedIndexes() const;
    void removeEntries(const QList<int> &indexes);
    // The path written, or empty when the file could not be written (logged).
    QString writeListFile(const QString &path, const QList<int> &indexes);
    // Runs `step` for each entry inside one bulk transaction. A commit that fails undoes every
    // step, so then none of them counts as done.
    Outcome applyInBulk(const QList<int> &indexes, const std::function<bool(const MissingFileEntry &)> &step);
    void setAllChecked(bool checked);

    Database *database = nullptr;
    QList<MissingFileEntry> entries;
    QString scopeDescription;
    QLabel *summaryLabel = nullptr;
    QTreeWidget *tree = nullptr;
};
