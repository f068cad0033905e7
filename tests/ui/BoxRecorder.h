#pragma once

#include <QApplication>
#include <QDialog>
#include <QList>
#include <QAbstractButton>

#include <functional>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

// Answers every message box and result dialog that opens while it lives, and keeps what each
// said. Other modal windows (progress dialogs) are left alone.
class BoxRecorder {
public:
    struct Box {
        QString title;
        QString text;
        QString informativeText;
        bool plainText = true;
    };

    // `answer` picks the button of a message box; without it the default button, else OK, is pressed.
    // `other` answers any other dialog (an input dialog, a list of results); without it only
    // import results are closed.
    explicit BoxRecorder(std::function<void(QMessageBox *)> answer = {}, std::function<void(QDialog *)> other = {})
        : answer(std::move(answer))
        , other(std::move(other))
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] { poll(); });
        timer.start();
    }

    QList<Box> boxes;

    QStringList titles() const
    {
        QStringList list;
        for (const Box &box : boxes)
            list << box.title;
        return list;
    }

private:
    void poll()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || modal == lastHandled)
            return;
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            lastHandled = box;
            boxes.append({box->windowTitle(), box->text(), box->informativeText(), box->textFormat() == Qt::PlainText});
            if (answer)
                answer(box);
            else if (box->defaultButton())
                box->defaultButton()->click();
            else if (QAbstractButton *ok = box->button(QMessageBox::Ok))
                ok->click();
            else
                box->reject();
            return;
        }
        if (other && !modal->inherits("QProgressDialog")) {
            lastHandled = modal;
            boxes.append({modal->windowTitle(), QString(), QString()});
            other(qobject_cast<QDialog *>(modal));
            return;
        }
        if (modal->inherits("ImportResultDialog")) {
            lastHandled = modal;
            boxes.append({modal->windowTitle(), QString(), QString()});
            qobject_cast<QDialog *>(modal)->reject();
        }
    }

    std::function<void(QMessageBox *)> answer;
    std::function<void(QDialog *)> other;
    QTimer timer;
    QPointer<QWidget> lastHandled;
};
