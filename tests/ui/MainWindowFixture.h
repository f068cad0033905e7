#pragma once

#include <functional>

#include <QApplication>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSettings>
#include <QString>
#include <QTimer>

#include "singer/SingerWindow.h"
#include "singer/TickerWidget.h"
#include "ui/MainWindow.h"
#include "support/TestEnvironment.h"

namespace MainWindowFixture {

// The ticker's text without the direction isolates it sets around each outside part.
inline QString tickerText(SingerWindow *screen)
{
    QString text = screen->ticker()->text();
    text.remove(QRegularExpression(QStringLiteral("[\\x{2066}-\\x{2069}]")));
    return text;
}

// A fresh data folder and an empty settings store for one window.
inline QString freshStart()
{
    QSettings settings;
    settings.clear();
    settings.sync();
    return TestSupport::freshFolder(QStringLiteral("data"));
}

// Window options over the given data folder.
inline MainWindowOptions inFolder(const QString &folder)
{
    MainWindowOptions options;
    options.dataFolder = folder;
    return options;
}

// What a modal box said before the fixture answered it.
struct SeenBox {
    QString title;
    QString text;
    int buttons = 0;
};

// Answers the next modal dialog that opens (within the time given) by calling `answer` on it;
// a message box is answered with `button` when no answer is given.
inline void answerNextModal(SeenBox *seen, QMessageBox::StandardButton button = QMessageBox::Ok,
                            std::function<void(QWidget *)> answer = {}, int attempts = 500)
{
    auto *timer = new QTimer;
    timer->setInterval(20);
    auto left = std::make_shared<int>(attempts);
    QObject::connect(timer, &QTimer::timeout, [timer, seen, button, answer, left] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal) {
            if (--*left <= 0)
                timer->deleteLater();
            return;
        }
        timer->stop();
        timer->deleteLater();
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            if (seen) {
                seen->title = box->windowTitle();
                seen->text = box->text();
                seen->buttons = int(box->standardButtons());
            }
            if (answer)
                answer(box);
            else if (QAbstractButton *b = box->button(button))
                b->click();
            else
                box->reject();
            return;
        }
        if (seen)
            seen->title = modal->windowTitle();
        if (answer)
            answer(modal);
    });
    timer->start();
}

} // namespace MainWindowFixture
