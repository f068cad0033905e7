/*
 * Registers Song with Qt's meta-type system, once through a static, and gives folder paths one
 * spelling.
 */
#include "core/LibraryRecords.h"

#include <QDir>
#include <QFileInfo>

void registerLibraryMetaTypes()
{
    static const int songType = qRegisterMetaType<Song>("Song");
    Q_UNUSED(songType);
}

QString cleanFolderPath(const QString &path)
{
    return path.isEmpty() ? path : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}
