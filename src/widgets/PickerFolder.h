#pragma once

#include <QStandardPaths>
#include <QString>

// Where a file or folder picker opens, so that it never opens in the program's working folder
// (somewhere meaningless for a program started from a menu). Each picker keeps its own
// settings key for the last folder it was used in.
namespace PickerFolder {

// The folder remembered under `settingsKey` when it still exists, else standardFolder(fallback).
QString startFolder(const char *settingsKey, QStandardPaths::StandardLocation fallback);
// `folder` when it exists, else standardFolder(fallback).
QString existingFolder(const QString &folder, QStandardPaths::StandardLocation fallback);
// The standard folder of that kind (Music, Pictures) when it exists, else the home folder.
QString standardFolder(QStandardPaths::StandardLocation location);
// Remembers under `settingsKey` the folder that holds what the host picked: a file's folder,
// or a picked folder's parent (where its siblings are). An empty path changes nothing.
void rememberPick(const char *settingsKey, const QString &pickedPath);

} // namespace PickerFolder
