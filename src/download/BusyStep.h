#pragma once

#include <memory>

#include <QString>

class QLabel;
class QProgressDialog;
class QWidget;

// A window-modal busy indicator (range 0 to 0, minimum duration 0) for a step that blocks the GUI
// thread in a nested event loop. Shown at once with one pass of event processing; closed when the
// object goes away. Titled after the window it blocks (the program's name when that has none).
// With a cancel text it shows that button and stays up when pressed; without one, Esc and the
// close button cannot take it down.
class BusyStep {
public:
    BusyStep(QWidget *parent, const QString &text, const QString &cancelText = QString());
    ~BusyStep();
    BusyStep(const BusyStep &) = delete;
    BusyStep &operator=(const BusyStep &) = delete;

    // Shows outside text (tool output) as plain text and processes pending events once.
    void setText(const QString &text);
    QProgressDialog *dialog() const { return progress.get(); }

private:
    std::unique_ptr<QProgressDialog> progress;
    QLabel *label = nullptr;
};
