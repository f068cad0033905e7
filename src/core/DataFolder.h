#pragma once

#include <QString>

namespace DataFolder {

// The application data location ("~/.local/share/Tunemill/Tunemill" on Linux).
QString path();

// Where downloads go: the "download/folder" setting, or the data folder's "/library/downloads"
// when it is absent or empty.
QString downloadFolder();

// Makes the folder (and its parents) when missing. The folder holds e-mail addresses and PIN
// hashes, so it is left readable by its owner only. Answers false with a reason on failure.
bool ensure(const QString &folder, QString *error = nullptr);

} // namespace DataFolder
