#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

// Message boxes whose text is shown as plain text, so names and chat from phones can never be
// read as markup. Each runs modally on the stack and answers the button pressed.
class PlainMessageBox {
public:
    static void warning(QWidget *parent, const QString &title, const QString &text);
    static void information(QWidget *parent, const QString &title, const QString &text);
    // Yes and No; `defaultButton` is QMessageBox::NoButton for none.
    static QMessageBox::StandardButton question(QWidget *parent, const QString &title, const QString &text,
                                                QMessageBox::StandardButton defaultButton);

private:
    static QMessageBox::StandardButton run(QMessageBox::Icon icon, QWidget *parent, const QString &title,
                                           const QString &text, QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton defaultButton);
};
