#pragma once

#include <functional>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

namespace TestSupport {

// Answers the modal dialogs and popup menus a command opens, one step per new window, in the
// order they appear, and records what each said. Each step sees the window and closes it (accept,
// reject, pick an action). A window that opens while no step is left fails the test with its title
// and text, and is closed so the test goes on. Steps left over when the script is destroyed count
// as not reached (see pending()).
//
// Progress dialogs close by themselves: one that opens while no step is left is no failure. With
// AnswerProgress (the default) one that opens while a step is left is answered like any window;
// with LeaveProgress they are never answered. Either way their label texts are recorded, and
// Cancel can be pressed on one once its label shows a given text.
//
// Several scripts may live at once: the newest one with a step left answers the next window.
// Windows already open when a script starts are not its business.
class ModalScript {
public:
    using Step = std::function<void(QWidget *)>;

    // What one window showed when it opened.
    struct Window {
        QString title;
        // A message box's text, an input dialog's label, a menu's actions joined by '|', or the
        // texts of another dialog's labels joined by '\n'.
        QString text;
        QString informativeText;
        QString detailedText;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        Qt::TextFormat format = Qt::AutoText;
        int buttons = 0; // a message box's standard buttons
        QWidget *parent = nullptr;
        bool messageBox = false;
    };

    enum ProgressDialogs { AnswerProgress, LeaveProgress };

    // Windows already open when the script starts are left to the test.
    explicit ModalScript(ProgressDialogs progressDialogs = AnswerProgress)
        : progressDialogs(progressDialogs)
    {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && w->windowModality() != Qt::NonModal)
                before.append(w);
        }
        live().append(this);
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] { poll(); });
        timer.start();
    }
    ~ModalScript() { live().removeAll(this); }
    ModalScript(const ModalScript &) = delete;
    ModalScript &operator=(const ModalScript &) = delete;

    ModalScript &then(Step step)
    {
        steps.append(std::move(step));
        return *this;
    }

    int pending() const { return int(steps.size()); }
    bool done() const { return steps.isEmpty(); }

    // Every window answered, in order; titles and seen hold each one's title and text.
    QList<Window> windows;
    QStringList titles;
    QStringList seen;
    // Every label text a progress dialog showed, without repeats in a row.
    QStringList progressTexts;
    // When set, Cancel is pressed on a progress dialog whose label contains it (once).
    QString cancelWhenProgressShows;

    // The window answered last; an empty record before the first.
    Window last() const { return windows.isEmpty() ? Window() : windows.last(); }

    // "title|text" of each message box answered.
    QStringList boxTexts() const
    {
        QStringList list;
        for (const Window &w : windows) {
            if (w.messageBox)
                list << w.title + QLatin1Char('|') + w.text;
        }
        return list;
    }

    // Forgets what was recorded so far; the steps stay.
    void clearSeen()
    {
        windows.clear();
        titles.clear();
        seen.clear();
    }

    // A window's text as recorded (see Window::text).
    static QString textOf(QWidget *w)
    {
        if (auto *box = qobject_cast<QMessageBox *>(w))
            return box->text();
        if (auto *input = qobject_cast<QInputDialog *>(w))
            return input->labelText();
        if (auto *menu = qobject_cast<QMenu *>(w)) {
            QStringList names;
            for (QAction *a : menu->actions())
                names.append(a->text());
            return names.join(QLatin1Char('|'));
        }
        QStringList texts;
        for (QLabel *label : w->findChildren<QLabel *>()) {
            if (!label->text().isEmpty())
                texts << label->text();
        }
        return texts.join(QLatin1Char('\n'));
    }

private:
    static QList<ModalScript *> &live()
    {
        static QList<ModalScript *> scripts;
        return scripts;
    }
    // Every window answered so far (or failed as unplanned): none is dealt with twice, so a dialog
    // that is active again once the box it opened closes is not a new window.
    static QList<QPointer<QWidget>> &handled()
    {
        static QList<QPointer<QWidget>> windows;
        windows.removeAll(nullptr);
        return windows;
    }

    // The script that deals with the next window: the newest with a step left, else the newest.
    static ModalScript *owner()
    {
        for (qsizetype i = live().size() - 1; i >= 0; --i) {
            if (!live().at(i)->steps.isEmpty())
                return live().at(i);
        }
        return live().isEmpty() ? nullptr : live().last();
    }

    static QWidget *openWindow()
    {
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget()))
            return menu;
        return QApplication::activeModalWidget();
    }

    void watchProgress()
    {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *progress = qobject_cast<QProgressDialog *>(w);
            if (!progress || !progress->isVisible())
                continue;
            const QLabel *label = progress->findChild<QLabel *>();
            const QString text = label ? label->text() : QString();
            if (progressTexts.isEmpty() || progressTexts.last() != text)
                progressTexts << text;
            if (!cancelWhenProgressShows.isEmpty() && text.contains(cancelWhenProgressShows)) {
                if (auto *cancel = progress->findChild<QPushButton *>()) {
                    cancelWhenProgressShows.clear();
                    cancel->click();
                }
            }
        }
    }

    void poll()
    {
        watchProgress();
        if (owner() != this)
            return;
        QWidget *w = openWindow();
        if (!w || !w->isVisible() || handled().contains(w) || before.contains(w))
            return;
        if (qobject_cast<QProgressDialog *>(w) && (progressDialogs == LeaveProgress || steps.isEmpty()))
            return;
        handled().append(w);
        Window seenWindow;
        seenWindow.title = w->windowTitle();
        seenWindow.text = textOf(w);
        seenWindow.parent = w->parentWidget();
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
            seenWindow.messageBox = true;
            seenWindow.informativeText = box->informativeText();
            seenWindow.detailedText = box->detailedText();
            seenWindow.icon = box->icon();
            seenWindow.format = box->textFormat();
            seenWindow.buttons = int(box->standardButtons());
        }
        QPointer<QWidget> target(w);
        if (steps.isEmpty()) {
            const QString message = QStringLiteral("A window nobody planned for opened (%1 \"%2\"): %3")
                                        .arg(QLatin1String(w->metaObject()->className()), seenWindow.title, seenWindow.text);
            QTest::qFail(qPrintable(message), __FILE__, __LINE__);
            QTimer::singleShot(0, &timer, [target] {
                if (!target)
                    return;
                if (auto *dialog = qobject_cast<QDialog *>(target.data()))
                    dialog->reject();
                else
                    target->close();
            });
            return;
        }
        windows.append(seenWindow);
        titles.append(seenWindow.title);
        seen.append(seenWindow.text);
        Step step = steps.takeFirst();
        // Run outside this timer's slot, so a window the step opens is answered too.
        QTimer::singleShot(0, &timer, [step, target] {
            if (target)
                step(target);
        });
    }

    const ProgressDialogs progressDialogs;
    QTimer timer;
    QList<Step> steps;
    QList<QPointer<QWidget>> before;
};

// The window as a T; when it is none, the test fails with the window's title and the window is
// closed, so the test goes on.
template <class T>
T *windowAs(QWidget *w)
{
    if (auto *typed = qobject_cast<T *>(w))
        return typed;
    QTest::qFail(qPrintable(QStringLiteral("\"%1\" is no %2").arg(w->windowTitle(), QLatin1String(T::staticMetaObject.className()))),
                 __FILE__, __LINE__);
    w->close();
    return nullptr;
}

// Common steps.
inline ModalScript::Step acceptDialog()
{
    return [](QWidget *w) { static_cast<QDialog *>(w)->accept(); };
}

inline ModalScript::Step rejectDialog()
{
    return [](QWidget *w) {
        if (auto *dialog = qobject_cast<QDialog *>(w))
            dialog->reject();
        else
            w->close();
    };
}

inline ModalScript::Step enterText(const QString &text)
{
    return [text](QWidget *w) {
        auto *input = static_cast<QInputDialog *>(w);
        input->setTextValue(text);
        input->accept();
    };
}

// Presses a message box's standard button; a window without it fails the test and is closed.
inline ModalScript::Step pressButton(QMessageBox::StandardButton which)
{
    return [which](QWidget *w) {
        auto *box = windowAs<QMessageBox>(w);
        if (!box)
            return;
        if (QAbstractButton *button = box->button(which)) {
            button->click();
            return;
        }
        QTest::qFail(qPrintable(QStringLiteral("\"%1\" has no such button").arg(w->windowTitle())), __FILE__, __LINE__);
        box->reject();
    };
}

// Closes a message box the way a host who just reads it does: its default button, else Ok, else
// it is rejected.
inline ModalScript::Step closeBox()
{
    return [](QWidget *w) {
        auto *box = windowAs<QMessageBox>(w);
        if (!box)
            return;
        if (box->defaultButton())
            box->defaultButton()->click();
        else if (QAbstractButton *ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->reject();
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

// Types the path into a file dialog as the host would: its folder, then the name.
inline void typePath(QFileDialog *dialog, const QString &path)
{
    const QFileInfo info(path);
    dialog->setDirectory(info.absolutePath());
    if (auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
        edit->setText(info.fileName());
}

// Picks `path` in a file dialog and accepts it.
inline ModalScript::Step chooseFile(const QString &path)
{
    return [path](QWidget *w) {
        auto *dialog = windowAs<QFileDialog>(w);
        if (!dialog)
            return;
        typePath(dialog, path);
        static_cast<QDialog *>(dialog)->accept();
    };
}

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
