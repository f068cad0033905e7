#pragma once

#include <QMessageBox>
#include <QString>

// Message boxes whose texts are shown exactly as given: paths, names and tags from outside
// never turn into markup.
namespace PlainMessageBox {

QMessageBox::StandardButton show(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
                                 QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                 QMessageBox::StandardButton defaultButton = QMessageBox::NoButton,
                                 const QString &informativeText = QString());

// The box's informative text, also shown exactly as given.
void setInformativePlainText(QMessageBox &box, const QString &text);

inline void information(QWidget *parent, const QString &title, const QString &text)
{
    show(parent, QMessageBox::Information, title, text);
}

inline void warning(QWidget *parent, const QString &title, const QString &text)
{
    show(parent, QMessageBox::Warning, title, text);
}

} // namespace PlainMessageBox
