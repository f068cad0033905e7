#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

// A modal message box with the single button OK whose text is always shown as plain text, since
// it often carries titles, file names or tool output from outside.
void showPlainMessage(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text);
