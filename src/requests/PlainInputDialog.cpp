/*
 * Runs a modal QInputDialog on the stack; an accepted empty field gives an empty string, not
 * nullopt.
 */
#include "requests/PlainInputDialog.h"

#include <QInputDialog>
#include <QLabel>

std::optional<QString> PlainInputDialog::getText(QWidget *parent, const QString &title, const QString &label,
                                                 QLineEdit::EchoMode echo, const QString &value)
{
    QInputDialog dialog(parent);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setTextEchoMode(echo);
    dialog.setTextValue(value);
    // QInputDialog offers no access to its label, so it is searched for, after setLabelText has
    // created it.
    for (QLabel *l : dialog.findChildren<QLabel *>())
        l->setTextFormat(Qt::PlainText);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}
