/*
 * Writes text lines to a file and makes the two time stamps. write creates the folder, opens the
 * file, sends the lines through a text stream and reports success once both buffers are emptied
 * without error.
 */
#include "library/TextListFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

namespace TextListFile {

QString generatedStamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString fileNameStamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HHmmss"));
}

bool write(const QString &path, const QStringList &lines, QString *error)
{
    const QString folder = QFileInfo(path).absolutePath();
    // mkpath also succeeds when the folder already exists. error may be null and is set on failure
    // only.
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("Couldn't create the folder %1").arg(folder);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    QTextStream out(&file);
    out.setEncoding(QStringConverter::Utf8);
    for (const QString &line : lines)
        out << line << '\n';
    out.flush();
    // The stream's buffer went into the file object above; file.flush hands that object's own
    // buffer to the system, where a full disk can first show.
    const bool written = out.status() == QTextStream::Ok && file.error() == QFileDevice::NoError && file.flush();
    if (!written && error)
        *error = file.error() != QFileDevice::NoError ? file.errorString() : QStringLiteral("Write failed");
    file.close();
    // Closing can still fail after a good flush, so the result is checked once more.
    if (written && file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return written;
}

} // namespace TextListFile
