/*
 * Decides which recorded file of a song is gone and lets callers ask whether a folder answers.
 * checkSong() returns nothing when the files the song needs exist, else an entry with the missing
 * part and the expected path. isFolderReachable() waits for a shared probe in a local event loop
 * with a time limit. volumeRoot() cuts a path down to its drive, network share or mount point,
 * using the mount table only for absolute Unix paths.
 */
#include "library/MissingFileCheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFutureWatcher>
#include <QTimer>

#include "library/FolderProbe.h"
#include "platform/VolumeMounts.h"

namespace MissingFileCheck {

namespace {

// Free functions have no QObject tr(), so the namespace name serves as the translation context.
QString tr(const char *text)
{
    return QCoreApplication::translate("MissingFileCheck", text);
}

bool present(const QString &path)
{
    return !path.isEmpty() && QFile::exists(path);
}

MissingFileEntry entryFor(const Song &song, const QString &whatMissing, const QString &expected, bool partly = false)
{
    return MissingFileEntry{song, whatMissing, expected, partly};
}

bool hasDriveLetter(const QString &path)
{
    return path.size() >= 2 && path.at(1) == QLatin1Char(':') && path.at(0).isLetter();
}

} // namespace

std::optional<MissingFileEntry> checkSong(const Song &song)
{
    // Comes first because a song still to be extracted is judged by its archive alone, whatever
    // its media type.
    if (song.needsZipExtraction) {
        if (song.archivePath.isEmpty())
            return entryFor(song, tr("No zip file path on record"), tr("(nothing recorded)"));
        if (QFile::exists(song.archivePath))
            return std::nullopt;
        return entryFor(song, tr("Original zip file"), song.archivePath);
    }
    if (song.mediaType == MediaType::Cdg) {
        const bool audio = present(song.filePath);
        const bool graphics = present(song.cdgPath);
        if (audio && graphics)
            return std::nullopt;
        const QString audioText = song.filePath.isEmpty() ? tr("(no audio path on record)") : song.filePath;
        const QString graphicsText = song.cdgPath.isEmpty() ? tr("(no CDG path on record)") : song.cdgPath;
        // One surviving half makes the entry partial; the path given is that of the half that is
        // missing.
        if (audio)
            return entryFor(song, tr("CDG graphics file (audio still there)"), graphicsText, true);
        if (graphics)
            return entryFor(song, tr("Audio file (CDG graphics still there)"), audioText, true);
        return entryFor(song, tr("Audio and CDG graphics files"), audioText + QLatin1Char('\n') + graphicsText);
    }
    if (song.filePath.isEmpty())
        return entryFor(song, tr("No file path on record"), tr("(nothing recorded)"));
    if (QFile::exists(song.filePath))
        return std::nullopt;
    return entryFor(song, tr("Video file"), song.filePath);
}

QString primaryPath(const Song &song)
{
    if (song.needsZipExtraction)
        return song.archivePath;
    return song.filePath.isEmpty() ? song.cdgPath : song.filePath;
}

FolderProbe &folderProbe()
{
    // Never destroyed: a probe blocked on a dead share must not hold up the program's exit.
    static FolderProbe *probe = new FolderProbe;
    return *probe;
}

bool isFolderReachable(const QString &path, int timeoutMs)
{
    if (path.isEmpty())
        return false;
    const QFuture<bool> future = folderProbe().probe(path);
    // The local loop keeps events flowing, so other slots can run before this returns. A timeout
    // leaves the probe running, and a later call for the same path joins it.
    if (!future.isFinished()) {
        QEventLoop loop;
        QFutureWatcher<bool> watcher;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&watcher, &QFutureWatcher<bool>::finished, &loop, &QEventLoop::quit);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        watcher.setFuture(future);
        limit.start(timeoutMs);
        if (!future.isFinished())
            loop.exec();
    }
    // result() would block on an unfinished probe, so a timeout is answered as false before
    // reaching it.
    return future.isFinished() && future.result();
}

QString volumeRoot(const QString &path)
{
    QString windowsStyle = path;
    // Backslashes are legal in Unix file names, so they are converted only in paths that look like
    // Windows ones.
    if (hasDriveLetter(path) || path.startsWith(QLatin1String("\\\\")))
        windowsStyle.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Cleaning would fold a network path's leading "//" into one slash on this platform.
    const bool network = windowsStyle.startsWith(QLatin1String("//"));
    const QString c = network ? QStringLiteral("//") + QDir::cleanPath(windowsStyle.mid(2)) : QDir::cleanPath(windowsStyle);
    if (network) {
        // Server and share form the root: //nas/music/rock becomes //nas/music, while //nas alone
        // comes back unchanged.
        const QStringList parts = c.mid(2).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (parts.size() < 2)
            return c;
        return QStringLiteral("//") + parts.at(0) + QLatin1Char('/') + parts.at(1);
    }
    // C:\Songs\a.cdg has become C:/Songs/a.cdg by now, and its first three characters are C:/.
    if (c.size() >= 2 && c.at(1) == QLatin1Char(':'))
        return c.left(3);
    if (c.startsWith(QLatin1Char('/')))
        return VolumeMounts::mountPointOf(c, VolumeMounts::mountPoints());
    return c;
}

} // namespace MissingFileCheck
