#pragma once

#include <QFont>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

// One line of text scrolling in from the right: now singing, up next and a custom message.
// It ticks only while shown.
class TickerWidget : public QWidget {
    Q_OBJECT

public:
    static constexpr int tickIntervalMs = 30;

    explicit TickerWidget(QWidget *parent = nullptr);

    void setNowSinging(const QString &text);
    void setUpNext(const QStringList &names);
    void setMessage(const QString &text);
    // Held between 1 and 20 pixels a tick; takes effect at the next tick.
    void setSpeed(int pixelsPerTick);

    QString text() const { return composedText; }
    int textWidth() const { return composedWidth; }
    int offset() const { return scrollOffset; }
    int speed() const { return pixelsPerTick; }
    bool isTicking() const { return timer->isActive(); }
    QFont textFont() const;

    // Moves the text one step; the timer calls it.
    void tick();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void rebuildText();

    QString nowSinging;
    QStringList upNext;
    QString message;
    int pixelsPerTick = 2;
    QString composedText;
    int composedWidth = 0;
    int scrollOffset = 0;
    QTimer *timer = nullptr;
};
