#pragma once

#include <memory>

#include <QString>

class QLockFile;
class QSettings;

// The steps the entry point takes before any window exists, each on its own so it can be run
// and checked apart from the others.
namespace ProgramStartup {

inline constexpr const char *formerName = "Zelk";
inline constexpr const char *programName = "Tunemill";
inline constexpr const char *applicationVersion = "0.1.0";
inline constexpr const char *programVersion = "0.3.6";
inline constexpr const char *pluginFolderName = "/gstreamer-plugins";
inline constexpr const char *formerDatabaseName = "/zelk.db";
inline constexpr const char *databaseName = "/tunemill.db";
inline constexpr const char *lockFileName = "/tunemill.lock";

// Points GST_PLUGIN_PATH at the plug-in folder beside the executable when there is one; the
// variable is left alone otherwise. Answers the folder set, or an empty text.
QString pointGStreamerAtBundledPlugins(const QString &executableFolder);

// Copies every key of the former store when the current one holds none and the former one holds
// some; answers the number of keys copied. Neither store's fallbacks are read.
int copyFormerSettings(QSettings &former, QSettings &current);

enum class DatabaseMove { NotNeeded, Copied, Failed };

// When the data folder changed, makes the new one and copies the former library file (with its
// write-ahead log) there unless the new folder already has one. The former files stay as they
// are. A failed copy leaves no partial file behind and says why in *problem.
DatabaseMove moveFormerDatabase(const QString &formerFolder, const QString &newFolder, QString *problem);

// The rotating log file in "/logs" of the data folder, beside the colour console; flushed on
// warnings and every 3 seconds. When the file can't be opened the console logger stays and the
// answer is false.
bool setUpLogging(const QString &dataFolder);

// The single-instance lock of the data folder, taken within 200 ms. A lock left by a copy that is
// gone is taken over, and so is an empty lock file no process holds that is older than a few
// seconds (an older version left those). A lock held by another living copy is told apart from a
// lock file that can't be written at all (a full disk, a read-only folder, a folder in its
// place), which names the folder that couldn't be made or written and why, and leaves nothing
// behind.
struct InstanceLock {
    enum class Outcome { Taken, HeldByAnotherCopy, CannotWrite };
    Outcome outcome = Outcome::CannotWrite;
    // Set only when the lock was taken.
    std::unique_ptr<QLockFile> lock;
    QString folder;
    QString reason;
};
InstanceLock takeInstanceLock(const QString &dataFolder);

// The text of the box shown when the lock file can't be written.
QString cannotWriteLockMessage(const InstanceLock &attempt);

// Makes OpenSSL the TLS back end when Qt offers it and logs the one in use.
void chooseTlsBackend();

} // namespace ProgramStartup
