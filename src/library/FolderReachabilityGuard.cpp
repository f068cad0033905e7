/*
 * Each timer tick gathers the folders, starts a probe for each and arms a time limit beside it.
 * The answer or the limit, whichever arrives first, reaches handleResult() through the event loop
 * and is compared there with the previous answer for that path. The signal goes out only on a
 * change from reachable to unreachable, so repeated failures stay silent.
 */
#include "library/FolderReachabilityGuard.h"

#include <memory>

#include <QFutureWatcher>
#include <QTimer>

#include "core/DataFolder.h"
#include "db/Database.h"

FolderReachabilityGuard::FolderReachabilityGuard(Database *database, QObject *parent)
    : QObject(parent), database(database), checkTimer(new QTimer(this))
{
    checkTimer->setInterval(checkIntervalMs);
    connect(checkTimer, &QTimer::timeout, this, &FolderReachabilityGuard::checkAll);
}

void FolderReachabilityGuard::setEnabled(bool on)
{
    if (on)
        checkTimer->start();
    else
        checkTimer->stop();
}

void FolderReachabilityGuard::checkAll()
{
    for (const auto &[path, kind] : collectFolders())
        runCheck(path, kind);
}

QList<QPair<QString, FolderReachabilityGuard::FolderKind>> FolderReachabilityGuard::collectFolders()
{
    QList<QPair<QString, FolderKind>> folders;
    const QString download = DataFolder::downloadFolder();
    if (!download.isEmpty())
        folders.append({download, FolderKind::Download});
    if (!database)
        return folders;
    for (const SongFolder &folder : database->allSongFolders())
        if (!folder.path.isEmpty())
            folders.append({folder.path, FolderKind::Song});
    for (const BackgroundMusicFolder &folder : database->allBackgroundMusicFolders())
        if (!folder.path.isEmpty())
            folders.append({folder.path, FolderKind::BackgroundMusic});
    return folders;
}

void FolderReachabilityGuard::runCheck(const QString &path, FolderKind kind)
{
    const QFuture<bool> future = probe.probe(path);
    auto *watcher = new QFutureWatcher<bool>(this);
    auto *limit = new QTimer(this);
    limit->setSingleShot(true);
    // Whichever of the answer and the time limit comes first decides; both run on this thread.
    auto decided = std::make_shared<bool>(false);
    // Goes up here and down in whichever handler decides, so each check is counted off once.
    ++undecided;

    connect(watcher, &QFutureWatcher<bool>::finished, this, [this, watcher, limit, decided, path, kind] {
        // The watcher is freed even after a timeout, since a late answer still arrives here; that
        // answer is then ignored and the next check asks again.
        watcher->deleteLater();
        if (*decided)
            return;
        *decided = true;
        --undecided;
        limit->stop();
        limit->deleteLater();
        handleResult(path, kind, watcher->future().result());
    });
    connect(limit, &QTimer::timeout, this, [this, limit, decided, path, kind] {
        if (*decided)
            return;
        *decided = true;
        --undecided;
        limit->deleteLater();
        handleResult(path, kind, false);
    });
    // Set only after connecting, as QFutureWatcher could otherwise miss the finish.
    watcher->setFuture(future);
    limit->start(probeTimeoutMs);
}

void FolderReachabilityGuard::handleResult(const QString &path, FolderKind kind, bool reachable)
{
    // Answers true, false, false, true, false for one path emit twice: at the second and at the
    // last.
    const bool previous = lastReachable.value(path, true);
    lastReachable.insert(path, reachable);
    if (!reachable && previous)
        Q_EMIT unreachableFolderDetected(path, kind);
}
