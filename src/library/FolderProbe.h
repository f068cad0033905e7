#pragma once

#include <functional>
#include <memory>

#include <QFuture>
#include <QHash>
#include <QString>

class QThreadPool;

// Asks on threads of its own whether folders exist. A folder on a network drive that stops
// answering can block the question for minutes: such a path keeps its one probe in flight and
// later questions about it share that probe, so a hung share never piles up threads or starves
// the probes of other folders. Used from the GUI thread only.
class FolderProbe {
public:
    using ProbeFunction = std::function<bool(const QString &path)>;

    explicit FolderProbe(int maxThreads = 16);
    // Never waits for a probe that is still blocked; its thread is left to end on its own.
    ~FolderProbe();
    FolderProbe(const FolderProbe &) = delete;
    FolderProbe &operator=(const FolderProbe &) = delete;

    // The probe of the path still in flight, or a new one.
    QFuture<bool> probe(const QString &path);
    // How many paths have a probe still in flight.
    int inFlight();

    // Replaces the question asked on the probe threads (QDir::exists of the path); an empty
    // function brings it back.
    void setProbeFunction(ProbeFunction function);

private:
    void dropFinished();

    std::unique_ptr<QThreadPool> pool;
    QHash<QString, QFuture<bool>> running;
    ProbeFunction probeFunction;
};
