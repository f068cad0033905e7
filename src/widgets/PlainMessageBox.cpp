/*
 * Builds and runs message boxes with their texts forced to plain text. show() does the work behind
 * the helpers in the header.
 */
#include "widgets/PlainMessageBox.h"

#include <QLabel>

namespace PlainMessageBox {

void setInformativePlainText(QMessageBox &box, const QString &text)
{
    box.setInformativeText(text);
    // Qt has no setter for this label's format, so it is found by its internal name. It exists
    // only after a text has been set, hence the order.
    if (auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
}

QMessageBox::StandardButton show(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
                                 QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton,
                                 const QString &informativeText)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    if (!informativeText.isEmpty())
        setInformativePlainText(box, informativeText);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    const int answer = box.exec();
    // Falls back on exec()'s result when no button was clicked.
    return box.clickedButton() ? box.standardButton(box.clickedButton()) : QMessageBox::StandardButton(answer);
}

} // namespace PlainMessageBox
