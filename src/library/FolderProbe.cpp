/*
 * Runs folder questions on a private thread pool and keeps the future of each unfinished one under
 * its path. A repeated path gets that same future while the entry lasts. Finished entries are
 * swept out before a lookup or a count, so a path whose probe has ended is asked anew.
 */
#include "library/FolderProbe.h"

#include <QDir>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include "core/Logging.h"

namespace {

bool folderExists(const QString &path)
{
    return QDir(path).exists();
}

} // namespace

FolderProbe::FolderProbe(int maxThreads) : pool(std::make_unique<QThreadPool>()), probeFunction(folderExists)
{
    pool->setMaxThreadCount(maxThreads);
}

FolderProbe::~FolderProbe()
{
    // Queued probes go first, so only ones already running can remain; releasing the pool skips
    // the wait in its destructor.
    pool->clear();
    if (pool->activeThreadCount() > 0) {
        spdlog::warn("[FolderProbe] {} folder probe(s) still blocked at exit; not waiting for them",
                     pool->activeThreadCount());
        (void)pool.release();
    }
}

void FolderProbe::dropFinished()
{
    running.removeIf([](const QHash<QString, QFuture<bool>>::iterator it) { return it.value().isFinished(); });
}

QFuture<bool> FolderProbe::probe(const QString &path)
{
    dropFinished();
    const auto it = running.constFind(path);
    if (it != running.constEnd())
        return it.value();
    const ProbeFunction function = probeFunction;
    QFuture<bool> future = QtConcurrent::run(pool.get(), [function, path] { return function(path); });
    running.insert(path, future);
    return future;
}

int FolderProbe::inFlight()
{
    dropFinished();
    return int(running.size());
}

void FolderProbe::setProbeFunction(ProbeFunction function)
{
    probeFunction = function ? std::move(function) : ProbeFunction(folderExists);
}
