/*
 * Dismisses message boxes from a timer, which still fires inside a modal box's own event loop, so
 * code waiting on a box can continue. Each tick records and closes at most one box; only a tick
 * that finds none looks at progress dialogs.
 */
#include "MessageBoxRecorder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>

MessageBoxRecorder::MessageBoxRecorder(QObject *parent) : QObject(parent)
{
    connect(&timer, &QTimer::timeout, this, &MessageBoxRecorder::poll);
    timer.start(10);
}

QStringList MessageBoxRecorder::titles() const
{
    QStringList t;
    for (const Box &b : boxes)
        t << b.title;
    return t;
}

void MessageBoxRecorder::poll()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (!w->isVisible())
            continue;
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
            boxes.append({box->icon(), box->windowTitle(), box->text(), box->textFormat(), box->parentWidget()});
            // Once hidden, the box fails the visibility test and is not recorded twice.
            box->hide();
            if (QAbstractButton *ok = box->button(QMessageBox::Ok))
                ok->click();
            else
                box->done(0);
            // The click may run code that deletes widgets, leaving stale pointers in this list.
            return;
        }
    }
    for (QWidget *w : QApplication::allWidgets()) {
        auto *progress = qobject_cast<QProgressDialog *>(w);
        if (!progress || !progress->isVisible())
            continue;
        const QLabel *label = progress->findChild<QLabel *>();
        const QString text = label ? label->text() : QString();
        // Only consecutive repeats are dropped: A, A, B, A is kept as A, B, A.
        if (progressTexts.isEmpty() || progressTexts.last() != text)
            progressTexts << text;
        if (!cancelWhenProgressShows.isEmpty() && text.contains(cancelWhenProgressShows)) {
            if (auto *cancel = progress->findChild<QPushButton *>()) {
                // Cleared before the click, so one request cancels only once.
                cancelWhenProgressShows.clear();
                cancel->click();
            }
        }
    }
}
