#pragma once

#include <functional>

#include <QApplication>
#include <QDialog>
#include <QInputDialog>
#include <QLabel>
#include <QList>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QtTest>

namespace TestSupport {

// Answers the modal dialogs and popup menus a command opens, one step per new window, in the
// order they appear. Each step sees the window and closes it (accept, reject, pick an action).
// Steps left over when the script is destroyed count as not reached.
class ModalScript {
public:
    using Step = std::function<void(QWidget *)>;

    ModalScript()
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] { poll(); });
        timer.start();
    }

    ModalScript &then(Step step)
    {
        steps.append(std::move(step));
        return *this;
    }

    int pending() const { return int(steps.size()); }

    // What each answered window said: the message-box or input-dialog text, or the menu's actions.
    QStringList seen;
    QStringList titles;

private:
    void poll()
    {
        if (steps.isEmpty())
            return;
        QWidget *w = QApplication::activePopupWidget();
        if (!w)
            w = QApplication::activeModalWidget();
        if (!w || w == last.data() || !w->isVisible())
            return;
        last = w;
        titles.append(w->windowTitle());
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
            seen.append(box->text());
        } else if (auto *input = qobject_cast<QInputDialog *>(w)) {
            seen.append(input->labelText());
        } else if (auto *menu = qobject_cast<QMenu *>(w)) {
            QStringList names;
            for (QAction *a : menu->actions())
                names.append(a->text());
            seen.append(names.join(QLatin1Char('|')));
        } else {
            seen.append(QString());
        }
        Step step = steps.takeFirst();
        step(w);
    }

    QTimer timer;
    QList<Step> steps;
    QPointer<QWidget> last;
};

// Common steps.
inline ModalScript::Step acceptDialog()
{
    return [](QWidget *w) { static_cast<QDialog *>(w)->accept(); };
}

inline ModalScript::Step rejectDialog()
{
    return [](QWidget *w) { static_cast<QDialog *>(w)->reject(); };
}

inline ModalScript::Step enterText(const QString &text)
{
    return [text](QWidget *w) {
        auto *input = static_cast<QInputDialog *>(w);
        input->setTextValue(text);
        input->accept();
    };
}

inline ModalScript::Step pressButton(QMessageBox::StandardButton which)
{
    return [which](QWidget *w) {
        auto *box = static_cast<QMessageBox *>(w);
        box->button(which)->click();
    };
}

inline ModalScript::Step chooseMenuAction(const QString &text)
{
    return [text](QWidget *w) {
        auto *menu = static_cast<QMenu *>(w);
        for (QAction *a : menu->actions()) {
            if (a->text() == text) {
                menu->setActiveAction(a);
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
        }
        menu->close();
    };
}

// True when every label of the window shows its text as plain text.
inline bool labelsArePlain(QWidget *w)
{
    for (QLabel *label : w->findChildren<QLabel *>()) {
        if (!label->text().isEmpty() && label->textFormat() != Qt::PlainText)
            return false;
    }
    return true;
}

} // namespace TestSupport
