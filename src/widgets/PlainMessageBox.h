#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

// Modal message boxes whose texts are shown exactly as given: names and chat from phones, paths,
// tags, titles and tool output never turn into markup. Each answers the button pressed.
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

// Yes and No; `defaultButton` is QMessageBox::NoButton for none.
inline QMessageBox::StandardButton question(QWidget *parent, const QString &title, const QString &text,
                                            QMessageBox::StandardButton defaultButton)
{
    return show(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, defaultButton);
}

} // namespace PlainMessageBox
