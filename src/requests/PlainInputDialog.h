#pragma once

#include <optional>

#include <QLineEdit>
#include <QString>

class QWidget;

// A one-line text prompt whose label is shown as plain text, its field holding `value` at first.
// No value on Cancel.
class PlainInputDialog {
public:
    static std::optional<QString> getText(QWidget *parent, const QString &title, const QString &label,
                                          QLineEdit::EchoMode echo = QLineEdit::Normal,
                                          const QString &value = QString());
};
