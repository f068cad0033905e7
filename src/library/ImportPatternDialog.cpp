/*
 * Builds a form that describes a file name as two to four fields joined by a separator, and turns
 * it into an ImportPattern on request. Presets and an initial pattern are written into the same
 * widgets, which the user can then change, and the result is read back from the widgets alone. The
 * two apply buttons go through validate() first, so a caller that sees one of them chosen gets a
 * pattern with a separator, a name and no repeated field.
 */
#include "library/ImportPatternDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

#include "widgets/PlainMessageBox.h"

namespace {

const QString noneKey = QStringLiteral("none");

// The field labels and keys of the part combos; the labels are not translated.
const QList<QPair<QString, QString>> &fieldItems()
{
    static const QList<QPair<QString, QString>> items{{QStringLiteral("Artist"), QStringLiteral("artist")},
                                                      {QStringLiteral("Title"), QStringLiteral("title")},
                                                      {QStringLiteral("Song ID"), QStringLiteral("song_id")},
                                                      {QStringLiteral("Track #"), QStringLiteral("track_number")}};
    return items;
}

// An empty label leaves out the "none" item, which is how the first two parts are made compulsory.
void fillPartCombo(QComboBox *combo, const QString &noneLabel)
{
    for (const auto &item : fieldItems())
        combo->addItem(item.first, item.second);
    if (!noneLabel.isEmpty())
        combo->addItem(noneLabel, noneKey);
}

QString keyOf(const QComboBox *combo)
{
    return combo->currentData().toString();
}

// Selects the item whose key matches exactly, or the first item when none does.
void selectKey(QComboBox *combo, const QString &key)
{
    // findData() gives -1 for an unknown key, such as one from a stored pattern; index 0 is then
    // used, which is Artist in each part combo.
    const int index = combo->findData(key, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    combo->setCurrentIndex(index >= 0 ? index : 0);
}

} // namespace

ImportPatternDialog::ImportPatternDialog(const QString &folderPath, const QList<ImportPattern> &patterns,
                                         QWidget *parent, const std::optional<ImportPattern> &initialPattern)
    : QDialog(parent), savedPatterns(patterns)
{
    setWindowTitle(tr("How Are These Files Named?"));
    auto *layout = new QVBoxLayout(this);
    auto *folderLabel = new QLabel(tr("Folder: %1").arg(folderPath), this);
    folderLabel->setTextFormat(Qt::PlainText);
    folderLabel->setWordWrap(true);
    layout->addWidget(folderLabel);

    auto *form = new QFormLayout;
    presetCombo = new QComboBox(this);
    presetCombo->addItem(tr("-- New Pattern --"));
    for (const ImportPattern &p : savedPatterns)
        presetCombo->addItem(p.name);
    form->addRow(tr("Saved pattern:"), presetCombo);

    separatorEdit = new QLineEdit(QStringLiteral("-"), this);
    separatorEdit->setMaxLength(3);
    form->addRow(tr("Separator between parts:"), separatorEdit);

    const QString rowLabels[4] = {tr("1st part of the file name:"), tr("2nd part of the file name:"),
                                  tr("3rd part of the file name:"), tr("4th part of the file name:")};
    const QString noneLabels[4] = {QString(), QString(), QStringLiteral("(not present - only 2 parts)"),
                                   QStringLiteral("(not present - only 3 parts)")};
    // The form opens as artist, title, song_id with the fourth part absent, matching the example
    // text below.
    const QString initialKeys[4] = {QStringLiteral("artist"), QStringLiteral("title"), QStringLiteral("song_id"),
                                    noneKey};
    for (int i = 0; i < 4; ++i) {
        partCombos[i] = new QComboBox(this);
        fillPartCombo(partCombos[i], noneLabels[i]);
        selectKey(partCombos[i], initialKeys[i]);
        form->addRow(rowLabels[i], partCombos[i]);
    }

    nameEdit = new QLineEdit(tr("Pattern %1").arg(savedPatterns.size() + 1), this);
    form->addRow(tr("Save this pattern as:"), nameEdit);
    layout->addLayout(form);

    auto *example = new QLabel(tr("Example: Artist-Title-SongID.cdg"), this);
    example->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(example);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *apply = buttons->addButton(tr("Apply to This Folder"), QDialogButtonBox::AcceptRole);
    QPushButton *applyRemaining = buttons->addButton(tr("Apply to This && Remaining Folders"), QDialogButtonBox::AcceptRole);
    QPushButton *skip = buttons->addButton(tr("Skip This Folder"), QDialogButtonBox::DestructiveRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    // The named buttons decide through their own slots; only the box's rejection ends the dialog.
    connect(apply, &QPushButton::clicked, this, &ImportPatternDialog::onApplyClicked);
    connect(applyRemaining, &QPushButton::clicked, this, &ImportPatternDialog::onApplyToRemainingClicked);
    connect(skip, &QPushButton::clicked, this, &ImportPatternDialog::onSkipClicked);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Connected after the combos are filled, because adding the first item already changes the
    // current index and would call these slots on a half-built form.
    connect(presetCombo, &QComboBox::currentIndexChanged, this, &ImportPatternDialog::onPresetChanged);
    connect(partCombos[2], &QComboBox::currentIndexChanged, this, &ImportPatternDialog::onThirdPartChanged);
    onThirdPartChanged();

    // Done last so that the initial pattern overrides the defaults; presetCombo stays on its first
    // item.
    if (initialPattern)
        applyPattern(*initialPattern);
}

void ImportPatternDialog::onThirdPartChanged()
{
    // A fourth part cannot exist without a third, so removing the third also resets the fourth.
    // Bringing the third back enables the fourth but leaves it on none.
    const bool thirdPresent = keyOf(partCombos[2]) != noneKey;
    partCombos[3]->setEnabled(thirdPresent);
    if (!thirdPresent)
        selectKey(partCombos[3], noneKey);
}

void ImportPatternDialog::applyPattern(const ImportPattern &pattern)
{
    separatorEdit->setText(pattern.delimiter);
    nameEdit->setText(pattern.name);
    const QStringList &keys = pattern.fieldOrder;
    // A pattern with fewer than two keys leaves the remaining compulsory combos as they were,
    // while missing third and fourth keys are set to none below. For {title, artist} the first two
    // combos change and the last two show none.
    if (keys.size() >= 1)
        selectKey(partCombos[0], keys.at(0));
    if (keys.size() >= 2)
        selectKey(partCombos[1], keys.at(1));
    selectKey(partCombos[2], keys.size() >= 3 ? keys.at(2) : noneKey);
    selectKey(partCombos[3], keys.size() >= 4 ? keys.at(3) : noneKey);
}

void ImportPatternDialog::onPresetChanged(int index)
{
    // Item 0 is the new-pattern entry and leaves the form untouched, so item n stands for
    // savedPatterns.at(n - 1).
    if (index >= 1 && index <= savedPatterns.size())
        applyPattern(savedPatterns.at(index - 1));
}

bool ImportPatternDialog::validate()
{
    // The text is not trimmed, so a single space counts as a separator.
    if (separatorEdit->text().isEmpty()) {
        PlainMessageBox::warning(this, tr("Missing Separator"),
                                 tr("Enter the character that separates the parts of the file name (usually a dash)."));
        return false;
    }
    // None is skipped because both optional parts may be absent. With artist, title, artist, none
    // the third combo finds artist in the set and stops the check.
    QSet<QString> keys;
    for (QComboBox *combo : partCombos) {
        const QString key = keyOf(combo);
        if (key == noneKey)
            continue;
        if (keys.contains(key)) {
            PlainMessageBox::warning(this, tr("Duplicate Field"),
                                     tr("Each part of the file name should be a different field (Artist, Title, "
                                        "Song ID, or Track #)."));
            return false;
        }
        keys.insert(key);
    }
    if (nameEdit->text().trimmed().isEmpty()) {
        PlainMessageBox::warning(this, tr("Missing Name"), tr("Give this pattern a name so it can be reused later."));
        return false;
    }
    return true;
}

void ImportPatternDialog::onApplyClicked()
{
    if (!validate())
        return;
    // Set before accept(), so choice() is already right when exec() returns.
    chosen = ApplyToThisFolder;
    accept();
}

void ImportPatternDialog::onApplyToRemainingClicked()
{
    if (!validate())
        return;
    chosen = ApplyToRemainingFolders;
    accept();
}

void ImportPatternDialog::onSkipClicked()
{
    // Skipping needs no valid form, yet it also accepts the dialog, so callers have to look at
    // choice() before taking the pattern.
    chosen = SkipFolder;
    accept();
}

ImportPattern ImportPatternDialog::chosenPattern() const
{
    ImportPattern p;
    p.id = -1;
    p.name = nameEdit->text().trimmed();
    p.delimiter = separatorEdit->text();
    // Collects two to four keys in file name order. Artist, title, song_id, none gives three keys,
    // and the fourth combo is read only when the third holds a field.
    p.fieldOrder = {keyOf(partCombos[0]), keyOf(partCombos[1])};
    if (keyOf(partCombos[2]) != noneKey) {
        p.fieldOrder.append(keyOf(partCombos[2]));
        if (keyOf(partCombos[3]) != noneKey)
            p.fieldOrder.append(keyOf(partCombos[3]));
    }
    return p;
}
