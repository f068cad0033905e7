#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Karaoke zip packs: an ordinary zip archive holding a .cdg graphics file and its audio file.
// Stateless: every call opens the archive, does its work and closes it again. Failures answer
// false with a sentence for the host in *errorOut (which callers always pass); nothing throws.
namespace KaraokeZipPack {

// Lower-case audio suffixes a pack's audio entry may have, in this order.
const QStringList &audioSuffixes();

// Largest uncompressed .cdg entry that is loaded into memory (64 MiB).
inline constexpr quint64 maxCdgBytes = 0x4000000;

// Finds the first readable .cdg entry and the first readable audio entry, whatever their folders.
// Names are given as stored in the archive. Entries compressed with anything but stored or
// deflate are never chosen. On failure the names found so far stay in the outputs.
bool inspect(const QString &zipPath, QString *cdgEntryOut, QString *audioEntryOut, QString *errorOut,
             quint64 *cdgSizeOut = nullptr);

// Largest audio entry taken out of a pack (2 GiB): far above any real song, so only a damaged
// or hostile pack is refused.
inline constexpr quint64 maxAudioBytes = 0x80000000;

// Writes the entry to a new "tunemill-zipplay-<uuid>.<suffix>" file in the temporary folder.
// The caller deletes the file when done with it; on failure no file is left behind. Entries
// over maxAudioBytes or over the temporary folder's free space are refused before anything is
// written. The copy runs on a thread of its own while the calling thread's event loop keeps
// running (a nested loop), so windows and phones are served meanwhile.
bool extractAudio(const QString &zipPath, const QString &entryName, QString *tempPathOut, QString *errorOut);

// Test seam: the largest audio entry taken out from now on (0 restores maxAudioBytes), and the
// free space assumed in the temporary folder (-1 asks the file system).
void setAudioLimitsForTesting(quint64 maxBytes, qint64 freeBytes = -1);

// Reads the entry into memory. Entries larger than maxCdgBytes are refused before any data is read.
bool extractCdg(const QString &zipPath, const QString &entryName, QByteArray *out, QString *errorOut);

// Playing time of CD+G data of that many bytes (7200 bytes a second), rounded half up; 0 for none.
qint64 cdgDurationMs(qint64 cdgBytes);

// Deletes "tunemill-zipplay-*" files that an earlier run left in the temporary folder.
void sweepLeftoverTempFiles();

} // namespace KaraokeZipPack
