/*
 * Shows a singer's record in a small form and builds a changed record from the widgets.
 * editStoredSinger runs the whole round: it fetches the singer, waits for the dialog, then checks
 * the name and writes. The form works on its own copy, so the stored singer stays unchanged until
 * that last step.
 */
#include "ui/SingerEditDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "db/Database.h"
#include "widgets/PlainMessageBox.h"

SingerEditDialog::SingerEditDialog(const Singer &singer, QWidget *parent) : QDialog(parent), original(singer)
{
    setWindowTitle(tr("Edit Singer"));
    setMinimumWidth(360);
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    nameEdit = new QLineEdit(singer.name, this);
    form->addRow(tr("Name:"), nameEdit);
    layout->addLayout(form);
    regularCheck = new QCheckBox(tr("Regular"), this);
    regularCheck->setChecked(singer.isRegular);
    layout->addWidget(regularCheck);
    layout->addWidget(new QLabel(tr("Notes:"), this));
    notesEdit = new QPlainTextEdit(this);
    notesEdit->setPlainText(singer.notes);
    notesEdit->setMaximumHeight(100);
    layout->addWidget(notesEdit);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

SingerEditDialog::~SingerEditDialog() = default;

Singer SingerEditDialog::singer() const
{
    // Starting from the opened record keeps the id, which the update needs, and whatever else the
    // form has no widget for.
    Singer edited = original;
    edited.name = nameEdit->text().trimmed();
    edited.isRegular = regularCheck->isChecked();
    edited.notes = notesEdit->toPlainText().trimmed();
    return edited;
}

bool SingerEditDialog::editStoredSinger(Database *database, int singerId, QWidget *parent)
{
    const std::optional<Singer> found = database->findSingerById(singerId);
    if (!found)
        return false;
    SingerEditDialog dialog(*found, parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const Singer edited = dialog.singer();
    // singer() has already trimmed the name, so one made of spaces is refused too. The dialog has
    // closed by now, which is why the warning gets the parent.
    if (edited.name.isEmpty()) {
        PlainMessageBox::warning(parent, tr("Name Required"), tr("A singer needs a name."));
        return false;
    }
    database->updateSinger(edited);
    return true;
}
