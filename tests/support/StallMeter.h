#pragma once

#include <algorithm>

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace TestSupport {

// The longest gap between ticks of a short timer while it lives: how long the thread's event
// loop was blocked.
class StallMeter : public QObject {
public:
    explicit StallMeter(int tickMs = 10)
    {
        clock.start();
        connect(&tick, &QTimer::timeout, this, [this] { longest = std::max(longest, clock.restart()); });
        tick.start(tickMs);
    }
    qint64 longest = 0;

private:
    QTimer tick;
    QElapsedTimer clock;
};

} // namespace TestSupport
