/*
 * Hooks an in-memory sink into the default logger for the lifetime of a LogCapture. Queries work
 * on a copy of the captured lines, so logging can go on while they search.
 */
#include "support/LogCapture.h"

#include <algorithm>
#include <mutex>

#include <spdlog/sinks/base_sink.h>

#include "core/Logging.h"

namespace TestSupport {

// The base class holds mutex_ while it calls sink_it_, which must therefore not lock it again;
// snapshot() and reset() come from outside and take it themselves.
class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    QList<LogCapture::Line> snapshot()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return captured;
    }
    void reset()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        captured.clear();
    }

protected:
    void sink_it_(const spdlog::details::log_msg &msg) override
    {
        // The payload is the bare message without the pattern's prefix, and its length is passed
        // because the view need not be null-terminated.
        captured.append({msg.level, QString::fromUtf8(msg.payload.data(), int(msg.payload.size()))});
    }
    void flush_() override {}

private:
    QList<LogCapture::Line> captured;
};

LogCapture::LogCapture()
    : sink(std::make_shared<CaptureSink>())
{
    auto logger = Logging::ensureDefaultLogger();
    logger->sinks().push_back(sink);
}

LogCapture::~LogCapture()
{
    auto &sinks = Logging::ensureDefaultLogger()->sinks();
    // Removes by pointer identity, so other sinks stay attached.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
}

QList<LogCapture::Line> LogCapture::lines() const
{
    return sink->snapshot();
}

QStringList LogCapture::texts() const
{
    QStringList out;
    for (const Line &l : sink->snapshot())
        out.append(l.text);
    return out;
}

int LogCapture::count(const QString &fragment) const
{
    int n = 0;
    for (const Line &l : sink->snapshot())
        n += l.text.contains(fragment) ? 1 : 0;
    return n;
}

bool LogCapture::contains(spdlog::level::level_enum level, const QString &fragment) const
{
    const auto all = sink->snapshot();
    return std::any_of(all.begin(), all.end(), [&](const Line &l) { return l.level == level && l.text.contains(fragment); });
}

void LogCapture::clear()
{
    sink->reset();
}

} // namespace TestSupport
