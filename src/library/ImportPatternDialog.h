#pragma once

#include <optional>

#include <QDialog>
#include <QList>
#include <QString>

#include "core/LibraryRecords.h"

class QComboBox;
class QLineEdit;

// Asks how the files of one folder are named: the separator and which field each of up to four
// parts holds, under a name the pattern is saved and offered again by. The caller runs exec();
// an accepted dialog whose choice is not SkipFolder means: take chosenPattern().
class ImportPatternDialog : public QDialog {
    Q_OBJECT

public:
    enum Choice { ApplyToThisFolder = 0, ApplyToRemainingFolders = 1, SkipFolder = 2 };

    ImportPatternDialog(const QString &folderPath, const QList<ImportPattern> &savedPatterns, QWidget *parent = nullptr,
                        const std::optional<ImportPattern> &initialPattern = std::nullopt);

    // The button that ended the dialog; 3 (no button) until one did.
    Choice choice() const { return chosen; }
    // The form as it stands (id -1, name trimmed, separator as typed).
    ImportPattern chosenPattern() const;

private Q_SLOTS:
    void onPresetChanged(int index);
    void onApplyClicked();
    void onApplyToRemainingClicked();
    void onSkipClicked();

private:
    void applyPattern(const ImportPattern &pattern);
    bool validate();
    void onThirdPartChanged();

    QList<ImportPattern> savedPatterns;
    Choice chosen = Choice(3);
    QComboBox *presetCombo = nullptr;
    QLineEdit *separatorEdit = nullptr;
    QComboBox *partCombos[4] = {};
    QLineEdit *nameEdit = nullptr;
};
