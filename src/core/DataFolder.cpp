/*
 * Finds the data and download folders and prepares a folder for private use. The paths follow the
 * application and organisation names, so those must be set first.
 */
#include "core/DataFolder.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include "core/SettingsKeys.h"

namespace DataFolder {

QString path()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString downloadFolder()
{
    const QString stored = QSettings().value(QLatin1String(SettingsKeys::downloadFolder)).toString();
    return stored.isEmpty() ? path() + QStringLiteral("/library/downloads") : stored;
}

bool ensure(const QString &folder, QString *error)
{
    // mkpath() also succeeds when the folder is already there, so an existing one gets its
    // permissions tightened too.
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("Couldn't create the folder %1").arg(folder);
        return false;
    }
    // On a folder, the execute right is what allows entering it.
    const auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    if (!QFile::setPermissions(folder, ownerOnly)) {
        if (error)
            *error = QStringLiteral("Couldn't make the folder %1 private").arg(folder);
        return false;
    }
    return true;
}

} // namespace DataFolder
