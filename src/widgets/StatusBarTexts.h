#pragma once

#include <QObject>
#include <QString>

class ElidedLabel;
class QStatusBar;
class QTimer;

// The two texts of a window's status bar: a timed message on the left, which clears itself, and
// a lasting text on the right, which stays through timed messages and menu tips until it is set
// again. Neither makes the window wider; a text that does not fit is cut short with its whole
// text as the tooltip, and a gap keeps the two apart. While a timed message shows, the lasting
// text gives up its room first, down to "…", so the message can be read; once it is gone the
// lasting text has the room again.
class StatusBarTexts : public QObject {
    Q_OBJECT

public:
    // `gap` keeps the lasting text that far from whatever stands on its left.
    StatusBarTexts(QStatusBar *bar, int gap, QObject *parent = nullptr);

    void setLasting(const QString &text);
    QString lasting() const;
    // Replaces any timed message; it clears itself after timeoutMs.
    void showTimed(const QString &text, int timeoutMs);
    QString timed() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Caps the lasting text's width so that the timed message keeps its whole width where the
    // bar allows it.
    void fit();

    QStatusBar *bar = nullptr;
    ElidedLabel *timedLabel = nullptr;
    ElidedLabel *lastingLabel = nullptr;
    QTimer *clearTimer = nullptr;
};
