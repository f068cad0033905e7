#pragma once

#include <QDialog>

#include "core/LibraryRecords.h"

class Database;
class QCheckBox;
class QLineEdit;
class QPlainTextEdit;

// Edits one singer's name, regular flag and notes. The caller saves the result and refuses an
// empty name.
class SingerEditDialog : public QDialog {
    Q_OBJECT

public:
    explicit SingerEditDialog(const Singer &singer, QWidget *parent = nullptr);
    ~SingerEditDialog() override;

    // The singer as opened (same id) with the edited name and notes trimmed.
    Singer singer() const;

    // Opens the dialog on the stored singer and saves what the host confirms, refusing an empty
    // name with a warning. True when the edit was written (the database logs its own failures);
    // false when the singer is gone, the host cancelled or the name was refused.
    static bool editStoredSinger(Database *database, int singerId, QWidget *parent);

private:
    Singer original;
    QLineEdit *nameEdit = nullptr;
    QCheckBox *regularCheck = nullptr;
    QPlainTextEdit *notesEdit = nullptr;
};
