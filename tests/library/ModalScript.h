#pragma once

#include <functional>

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

// Answers modal windows as they open, one step per window in the order given. Every message box
// met is recorded as "title|text"; a window with no step left is rejected and recorded as
// "unexpected: <title>", so a test never hangs on a box it did not plan for.
class ModalScript : public QObject {
public:
    using Step = std::function<void(QWidget *)>;

    explicit ModalScript(QObject *parent = nullptr) : QObject(parent)
    {
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, this, [this] { look(); });
        poll.start();
    }

    ModalScript &then(Step step)
    {
        steps.append(std::move(step));
        return *this;
    }

    QStringList seen;
    bool done() const { return steps.isEmpty(); }

    // Steps for the usual answers.
    static Step press(QMessageBox::StandardButton button)
    {
        return [button](QWidget *w) {
            if (auto *box = qobject_cast<QMessageBox *>(w))
                box->button(button)->click();
        };
    }
    static Step chooseFile(const QString &path)
    {
        return [path](QWidget *w) {
            auto *dialog = qobject_cast<QFileDialog *>(w);
            if (!dialog)
                return;
            typePath(dialog, path);
            static_cast<QDialog *>(dialog)->accept();
        };
    }
    // Types the path into a file dialog as the host would: its folder, then the name.
    static void typePath(QFileDialog *dialog, const QString &path)
    {
        const QFileInfo info(path);
        dialog->setDirectory(info.absolutePath());
        if (auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            edit->setText(info.fileName());
    }
    static Step cancel()
    {
        return [](QWidget *w) {
            if (auto *dialog = qobject_cast<QDialog *>(w))
                dialog->reject();
        };
    }

private:
    void look()
    {
        QWidget *w = QApplication::activeModalWidget();
        if (!w || w == handled)
            return;
        handled = w;
        if (auto *box = qobject_cast<QMessageBox *>(w))
            seen.append(box->windowTitle() + QLatin1Char('|') + box->text());
        Step step;
        if (steps.isEmpty()) {
            seen.append(QStringLiteral("unexpected: ") + w->windowTitle());
            step = cancel();
        } else {
            step = steps.takeFirst();
        }
        QPointer<QWidget> target(w);
        QTimer::singleShot(0, this, [step, target] {
            if (target)
                step(target);
        });
    }

    QTimer poll;
    QList<Step> steps;
    QPointer<QWidget> handled;
};

// Clicks the push button whose text, mnemonics left out, is `text`; false when there is none.
inline bool clickButton(QWidget *w, const QString &text)
{
    for (QPushButton *b : w->findChildren<QPushButton *>()) {
        if (b->text().remove(QLatin1Char('&')) == QString(text).remove(QLatin1Char('&'))) {
            b->click();
            return true;
        }
    }
    qWarning("no button %s", qPrintable(text));
    return false;
}
