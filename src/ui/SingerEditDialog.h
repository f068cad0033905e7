#pragma once

#include <QDialog>

#include "core/LibraryRecords.h"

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

private:
    Singer original;
    QLineEdit *nameEdit = nullptr;
    QCheckBox *regularCheck = nullptr;
    QPlainTextEdit *notesEdit = nullptr;
};
