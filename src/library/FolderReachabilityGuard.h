#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include "library/FolderProbe.h"

class Database;
class QTimer;

// Notices when the download folder, a song folder or a background-music folder stops answering
// (typically a network or cloud drive), without the GUI ever waiting on it: a probe that has not
// answered within the time limit counts as unreachable. A folder is reported once when it turns
// unreachable, and again only after it has been found reachable in between.
class FolderReachabilityGuard : public QObject {
    Q_OBJECT

public:
    enum class FolderKind { Download = 0, Song = 1, BackgroundMusic = 2 };
    Q_ENUM(FolderKind)

    static constexpr int checkIntervalMs = 60000;
    static constexpr int defaultProbeTimeoutMs = 5000;

    // Without a database only the download folder is probed.
    explicit FolderReachabilityGuard(Database *database, QObject *parent = nullptr);

    // On checks every minute, the first one a minute from now; off stops that. Probes already
    // running go on.
    void setEnabled(bool on);
    // Starts one probe for every folder and returns at once.
    void checkAll();

    // Checks started and not yet decided.
    int checksInFlight() const { return undecided; }
    // How long a probe may take before its folder counts as unreachable.
    void setProbeTimeoutMs(int ms) { probeTimeoutMs = ms; }
    FolderProbe &folderProbe() { return probe; }

Q_SIGNALS:
    void unreachableFolderDetected(const QString &path, FolderReachabilityGuard::FolderKind kind);

private:
    QList<QPair<QString, FolderKind>> collectFolders();
    void runCheck(const QString &path, FolderKind kind);
    void handleResult(const QString &path, FolderKind kind, bool reachable);

    Database *database = nullptr;
    QTimer *checkTimer = nullptr;
    // Last answer per path; a path never probed counts as reachable.
    QHash<QString, bool> lastReachable;
    FolderProbe probe;
    int probeTimeoutMs = defaultProbeTimeoutMs;
    int undecided = 0;
};
