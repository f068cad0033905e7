#pragma once

#include <QStringList>

// What one import or one whole folder scan did. Counters start at 0.
struct ImportResult {
    // Songs added to the library.
    int imported = 0;
    // Files left out because they are already in the library (by path; break music by content).
    int skipped = 0;
    // Files whose names did not split into the pattern's fields and were named by best guess.
    int mismatched = 0;
    // One plain line for each file that could not be imported, in the order the files were met;
    // the songs a failed save took with it share one line.
    QStringList problems;
    // Songs that a failed save took with it, and the problem lines about them (a summary line,
    // and where the importer names them, one line a song).
    int unsaved = 0;
    int unsavedLines = 0;
    // Set by the caller when the host stopped the run before its last file.
    bool cancelled = false;

    // The files the problem lines stand for.
    int problemFileCount() const { return int(problems.size()) - unsavedLines + unsaved; }
};
