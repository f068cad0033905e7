#pragma once

#include <QDialog>
#include <QList>
#include <QSet>

#include "core/LibraryRecords.h"

class Database;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

// "Add From Regulars": the singers marked regular, filtered by a search, put into tonight's
// rotation as they are stored. Also adds, edits and un-marks regulars.
class RegularsDialog : public QDialog {
    Q_OBJECT

public:
    RegularsDialog(Database *database, const QSet<int> &inRotationIds, QWidget *parent = nullptr);
    ~RegularsDialog() override;

signals:
    void singerAddedToRotation();

private slots:
    void onSearchTextChanged(const QString &text);
    void onSelectionChanged();
    void onAddClicked();
    void onItemDoubleClicked(QListWidgetItem *item);
    void onEditClicked();
    void onRemoveRegularClicked();
    void onAddNewRegularClicked();

private:
    void reload();
    void repopulateList(const QString &filter);
    void addToRotation(int singerId);
    // The current row's singer id when it can still join the rotation, else -1.
    int selectedAddableSingerId() const;
    // The selected row's singer id, -1 for none or the notice row.
    int selectedRowSingerId() const;

    Database *database = nullptr;
    QSet<int> inRotation;
    QList<Singer> regulars;
    QLineEdit *searchEdit = nullptr;
    QPushButton *addNewButton = nullptr;
    QListWidget *list = nullptr;
    QPushButton *addButton = nullptr;
    QPushButton *editButton = nullptr;
    QPushButton *removeButton = nullptr;
};
