#pragma once

#include <optional>

#include <QString>

#include "core/LibraryRecords.h"

class FolderProbe;

// One song whose files are not where the library says.
struct MissingFileEntry {
    Song song;
    // What is missing, in words.
    QString whatMissing;
    // Where the missing file was expected; for a CD+G song with both files gone, the audio and
    // the graphics location on two lines.
    QString expectedLocation;
    // Exactly one of a CD+G song's two files is gone.
    bool partlyMissing = false;
};

// Checks whether songs' files and folders are still there. GUI thread only.
namespace MissingFileCheck {

// Nothing when everything the song needs is on disk. Only asks whether files exist.
std::optional<MissingFileEntry> checkSong(const Song &song);
// Where the song lives: the zip of a zip-pack song, else its file, else its ".cdg".
QString primaryPath(const Song &song);

// Whether the folder exists, asked on a probe thread; events keep being processed while it
// waits, for at most `timeoutMs`. A probe that has not answered by then counts as unreachable and
// its late answer is dropped. An empty path is unreachable without a probe.
bool isFolderReachable(const QString &path, int timeoutMs);
// The drive ("D:/"), network share ("//server/share") or, for other absolute paths, the mount
// point that holds the path; a relative path answers itself.
QString volumeRoot(const QString &path);
// The probe isFolderReachable asks through.
FolderProbe &folderProbe();

} // namespace MissingFileCheck
