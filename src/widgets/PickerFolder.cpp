/*
 * Chooses the folder a picker opens in and remembers the last one used. The choice falls from the
 * remembered folder to the standard one and then to the home folder, each tested on disk except
 * the last.
 */
#include "widgets/PickerFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace PickerFolder {

QString startFolder(const char *settingsKey, QStandardPaths::StandardLocation fallback)
{
    return existingFolder(QSettings().value(QLatin1String(settingsKey)).toString(), fallback);
}

QString existingFolder(const QString &folder, QStandardPaths::StandardLocation fallback)
{
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        return folder;
    return standardFolder(fallback);
}

QString standardFolder(QStandardPaths::StandardLocation location)
{
    const QString standard = QStandardPaths::writableLocation(location);
    if (!standard.isEmpty() && QFileInfo(standard).isDir())
        return standard;
    return QDir::homePath();
}

void rememberPick(const char *settingsKey, const QString &pickedPath)
{
    if (pickedPath.isEmpty())
        return;
    // Picking /music/rock/a.mp3 stores /music/rock.
    QSettings().setValue(QLatin1String(settingsKey), QFileInfo(pickedPath).absolutePath());
}

} // namespace PickerFolder
