#pragma once

#include <functional>

#include <QString>
#include <QStringList>

#include "library/BulkCommitLedger.h"
#include "library/ImportResult.h"

class Database;

// Turns audio files into break-music songs. A file whose content is already in the library
// (any category, found by the SHA-256 of its bytes) is skipped, whatever its name; title, artist
// and length come from the tags, else from the file name. Made on the stack for one import; each
// run is one bulk transaction, and what was added before a stop stays added; songs that a failed
// commit lost are not counted as added, and each file lost gets a problem line of its own.
class BackgroundMusicImporter {
public:
    // Called with each file's name just before that file is handled; false stops the run there.
    using FileCallback = std::function<bool(const QString &fileName)>;

    explicit BackgroundMusicImporter(Database *database);

    ImportResult importFiles(const QStringList &paths, const FileCallback &onFile = {});
    void importFile(const QString &path, ImportResult &result);

    // Every break-music file under a folder and its subfolders, full paths, unsorted.
    static QStringList listAudioFiles(const QString &folder);
    // A problem line for each break-music file under a folder that listAudioFiles cannot see (a
    // name that is no UTF-8 text, a path longer than the system allows), and for each folder
    // under it that could not be read.
    static QStringList unreachableProblems(const QString &folder);
    // "*.mp3", "*.wav", "*.flac", "*.m4a", "*.ogg", "*.aac", "*.wma".
    static const QStringList &audioNameFilters();
private:
    // Takes what a failed commit lost off `result`, naming each file.
    void settleCommits(ImportResult &result);

    Database *database = nullptr;
    BulkCommitLedger commits;
};
