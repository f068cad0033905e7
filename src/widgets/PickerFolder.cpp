#include "widgets/PickerFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace PickerFolder {

QString startFolder(const char *settingsKey, QStandardPaths::StandardLocation fallback)
{
    const QString remembered = QSettings().value(QLatin1String(settingsKey)).toString();
    if (!remembered.isEmpty() && QFileInfo(remembered).isDir())
        return remembered;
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
    QSettings().setValue(QLatin1String(settingsKey), QFileInfo(pickedPath).absolutePath());
}

} // namespace PickerFolder
