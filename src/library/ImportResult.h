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
    // One plain line for each file that could not be imported, in the order the files were met.
    QStringList problems;
    // Set by the caller when the host stopped the run before its last file.
    bool cancelled = false;
};
