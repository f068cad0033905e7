#pragma once

#include <QString>
#include <QStringList>

// The saved text reports (import problems, missing songs, removed songs): UTF-8 text, one line
// each, line ends as the platform writes them.
namespace TextListFile {

// The local time as the reports' "Generated: " line writes it.
QString generatedStamp();
// The local time as the reports' offered file names carry it ("yyyy-MM-dd_HHmmss").
QString fileNameStamp();

// Replaces the file with the lines, making its folder when missing. False with the file's error
// text when the file cannot be opened or a write fails, so a full disk is never told as saved.
bool write(const QString &path, const QStringList &lines, QString *error);

} // namespace TextListFile
