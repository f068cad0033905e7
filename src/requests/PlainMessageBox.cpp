/*
 * Three entry points share run(), which builds the box, forces plain text before showing it and
 * blocks until it is answered. The warning and information boxes have just an OK button, so their
 * answer is dropped.
 */
#include "requests/PlainMessageBox.h"

void PlainMessageBox::warning(QWidget *parent, const QString &title, const QString &text)
{
    run(QMessageBox::Warning, parent, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

void PlainMessageBox::information(QWidget *parent, const QString &title, const QString &text)
{
    run(QMessageBox::Information, parent, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

QMessageBox::StandardButton PlainMessageBox::question(QWidget *parent, const QString &title, const QString &text,
                                                      QMessageBox::StandardButton defaultButton)
{
    return run(QMessageBox::Question, parent, title, text, QMessageBox::Yes | QMessageBox::No, defaultButton);
}

QMessageBox::StandardButton PlainMessageBox::run(QMessageBox::Icon icon, QWidget *parent, const QString &title,
                                                 const QString &text, QMessageBox::StandardButtons buttons,
                                                 QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    // With NoButton, Qt chooses the default button itself.
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    const int answer = box.exec();
    // The clicked button is mapped back to its standard value; exec()'s own result serves when no
    // button was recorded.
    return box.clickedButton() ? box.standardButton(box.clickedButton()) : QMessageBox::StandardButton(answer);
}
