#include "program/ProgramStartup.h"

#include <chrono>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>
#include <QSslSocket>
#include <QTemporaryFile>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "core/Logging.h"
#include "platform/LeftoverLockFile.h"

namespace ProgramStartup {

namespace {

constexpr std::size_t logFileMaxBytes = 5242880;
constexpr std::size_t logFilesKept = 3;
// An empty lock file this much older than now is one an older version left, never one a copy
// that is starting is about to write its owner into.
constexpr int leftoverLockAgeSeconds = 10;

// Copies one file through a partial name, so a failed copy leaves nothing under the final name.
bool copyWhole(const QString &from, const QString &to, QString *problem)
{
    const QString partial = to + QStringLiteral(".part");
    // QFile::copy() refuses to overwrite, so a partial file left by an interrupted run would block
    // the next try.
    QFile::remove(partial);
    QFile source(from);
    if (!source.copy(partial)) {
        *problem = source.errorString();
        QFile::remove(partial);
        return false;
    }
    if (!QFile::rename(partial, to)) {
        *problem = QStringLiteral("the copy couldn't be renamed to %1").arg(to);
        QFile::remove(partial);
        return false;
    }
    return true;
}

// Why nothing can be written in folder: the first part of its path that is in the way, or what
// the system answers when a file is written there. Finding out leaves nothing behind: the lock
// file is never made here, and the file written to find out is removed again.
QString whyFolderCannotBeWritten(const QString &folder, const QString &lockPath)
{
    QString existing = folder;
    while (!QFileInfo::exists(existing) && QFileInfo(existing).dir().path() != existing)
        existing = QFileInfo(existing).dir().path();
    const QFileInfo in(existing);
    if (!in.isDir())
        return QCoreApplication::translate("Main", "%1 is a file, not a folder.").arg(QDir::toNativeSeparators(existing));
    if (existing != folder)
        return QCoreApplication::translate("Main", "no folder can be made inside %1.").arg(QDir::toNativeSeparators(existing));
    QTemporaryFile probe(folder + QStringLiteral("/.tunemill-probe-XXXXXX"));
    if (!probe.open())
        return probe.errorString();
    // A full disk still lets an empty file be made; writing into it is what fails.
    const QByteArray owner(64, ' ');
    if (probe.write(owner) != owner.size() || !probe.flush())
        return probe.errorString();
    return QCoreApplication::translate("Main", "the lock file %1 couldn't be taken.")
        .arg(QDir::toNativeSeparators(lockPath));
}

} // namespace

QString pointGStreamerAtBundledPlugins(const QString &executableFolder)
{
    if (executableFolder.isEmpty())
        return {};
    const QString folder = executableFolder + QLatin1String(pluginFolderName);
    if (!QFileInfo(folder).isDir())
        return {};
    // GStreamer reads this variable while it initialises, so it has to be set before gst_init().
    qputenv("GST_PLUGIN_PATH", folder.toUtf8());
    return folder;
}

int copyFormerSettings(QSettings &former, QSettings &current)
{
    // With fallbacks on, allKeys() would also list system-wide or organisation-wide keys, and a
    // current store with none of its own could look filled. They stay off in both objects
    // afterwards.
    former.setFallbacksEnabled(false);
    current.setFallbacksEnabled(false);
    if (!current.allKeys().isEmpty())
        return 0;
    const QStringList keys = former.allKeys();
    for (const QString &key : keys)
        current.setValue(key, former.value(key));
    current.sync();
    return int(keys.size());
}

DatabaseMove moveFormerDatabase(const QString &formerFolder, const QString &newFolder, QString *problem)
{
    if (formerFolder == newFolder)
        return DatabaseMove::NotNeeded;
    QDir().mkpath(newFolder);
    const QString target = newFolder + QLatin1String(databaseName);
    const QString former = formerFolder + QLatin1String(formerDatabaseName);
    if (QFileInfo::exists(target) || !QFileInfo::exists(former))
        return DatabaseMove::NotNeeded;

    QString reason;
    // Were the library copied first and the run cut short, the next run would find the target,
    // answer NotNeeded and leave the changes held in the log behind.
    const QString formerLog = former + QStringLiteral("-wal");
    const QString targetLog = target + QStringLiteral("-wal");
    // The write-ahead log goes first: the library file appearing is what marks the move as done.
    if (QFileInfo::exists(formerLog) && !QFileInfo::exists(targetLog) && !copyWhole(formerLog, targetLog, &reason)) {
        if (problem)
            *problem = reason;
        return DatabaseMove::Failed;
    }
    if (!copyWhole(former, target, &reason)) {
        // The log must not stay without its library, or a library created here later would find a
        // foreign log beside it.
        QFile::remove(targetLog);
        if (problem)
            *problem = reason;
        return DatabaseMove::Failed;
    }
    return DatabaseMove::Copied;
}

bool setUpLogging(const QString &dataFolder)
{
    try {
        const QString logFolder = dataFolder + QStringLiteral("/logs");
        QDir().mkpath(logFolder);
        const QString file = QDir::toNativeSeparators(logFolder + QStringLiteral("/tunemill.log"));
        auto console = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic);
        auto rotating = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file.toStdString(), logFileMaxBytes,
                                                                               logFilesKept, false);
        // Registering a name twice throws, so an earlier logger is dropped first. Both sinks exist
        // by now: a log file that can't be opened throws before this point and leaves the earlier
        // logger registered.
        spdlog::drop(Logging::loggerName);
        auto logger = std::make_shared<spdlog::logger>(Logging::loggerName, spdlog::sinks_init_list{console, rotating});
        logger->set_level(spdlog::level::info);
        logger->flush_on(spdlog::level::warn);
        spdlog::register_logger(logger);
        spdlog::set_default_logger(logger);
        spdlog::flush_every(std::chrono::seconds(3));
        return true;
    } catch (const spdlog::spdlog_ex &ex) {
        Logging::ensureDefaultLogger();
        spdlog::warn("[Main] Couldn't open the log file, logging to console only: {}", ex.what());
        return false;
    }
}

InstanceLock takeInstanceLock(const QString &dataFolder)
{
    InstanceLock attempt;
    const QString path = dataFolder + QLatin1String(lockFileName);
    if (QFileInfo(path).isDir()) {
        attempt.outcome = InstanceLock::Outcome::CannotWrite;
        attempt.folder = QDir::cleanPath(dataFolder);
        attempt.reason = QCoreApplication::translate("Main", "%1 is a folder, not a file.")
                             .arg(QDir::toNativeSeparators(path));
        return attempt;
    }
    auto lock = std::make_unique<QLockFile>(path);
    lock->setStaleLockTime(0);
    bool taken = lock->tryLock(200);
    if (!taken && lock->error() == QLockFile::LockFailedError
        && LeftoverLockFile::removeIfLeftover(path, leftoverLockAgeSeconds)) {
        spdlog::warn("[Main] Took over the empty lock file {}, which no running copy holds", path);
        taken = lock->tryLock(200);
    }
    if (taken) {
        attempt.outcome = InstanceLock::Outcome::Taken;
        attempt.lock = std::move(lock);
        return attempt;
    }
    if (lock->error() == QLockFile::LockFailedError) {
        attempt.outcome = InstanceLock::Outcome::HeldByAnotherCopy;
        return attempt;
    }
    attempt.outcome = InstanceLock::Outcome::CannotWrite;
    attempt.folder = QDir::cleanPath(dataFolder);
    attempt.reason = whyFolderCannotBeWritten(attempt.folder, path);
    return attempt;
}

QString cannotWriteLockMessage(const InstanceLock &attempt)
{
    // Both values go in with a single arg() call, so a folder name containing %2 isn't itself
    // replaced by the reason.
    return QCoreApplication::translate("Main",
                                       "Tunemill can't start: it couldn't make or write its data folder.\n\n"
                                       "Folder: %1\nReason: %2\n\nFix this, then start Tunemill again.")
        .arg(QDir::toNativeSeparators(attempt.folder), attempt.reason);
}

void chooseTlsBackend()
{
    // Qt wants the back end chosen before any TLS work starts. When OpenSSL isn't offered, Qt's
    // own choice stands.
    if (QSslSocket::availableBackends().contains(QStringLiteral("openssl")))
        QSslSocket::setActiveBackend(QStringLiteral("openssl"));
    spdlog::info("[Main] Secure connections use: {}", QSslSocket::activeBackend());
}

} // namespace ProgramStartup
