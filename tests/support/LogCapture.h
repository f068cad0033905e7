#pragma once

#include <memory>

#include <QList>
#include <QString>
#include <QStringList>

#include <spdlog/common.h>

namespace TestSupport {

class CaptureSink;

// Records every line logged through the default "tunemill" logger while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    struct Line {
        spdlog::level::level_enum level;
        QString text;
    };

    QList<Line> lines() const;
    QStringList texts() const;
    // How many lines contain `fragment`.
    int count(const QString &fragment) const;
    bool contains(const QString &fragment) const { return count(fragment) > 0; }
    // Whether a line at `level` contains `fragment`.
    bool contains(spdlog::level::level_enum level, const QString &fragment) const;
    void clear();

private:
    std::shared_ptr<CaptureSink> sink;
};

} // namespace TestSupport
