/*
 * Stores the remote's password as a salt and a hash in QSettings and decides whether the remote
 * may be on. hasPassword is the base condition that isEnabled, setEnabled and checkPassword all
 * test first, so a password has to be set before the remote can be enabled. setPassword and
 * checkPassword must hash in the same way, or no stored password would match again.
 */
#include "requests/KjRemoteAuth.h"

#include <QFile>
#include <QSettings>

#include "core/Logging.h"
#include "core/SettingsKeys.h"
#include "db/Database.h"

namespace KjRemoteAuth {

namespace {

constexpr int minimumPasswordLength = 6;

} // namespace

bool hasPassword()
{
    QSettings settings;
    const QString hash = settings.value(SettingsKeys::kjRemotePasswordHash).toString();
    const QString salt = settings.value(SettingsKeys::kjRemotePasswordSalt).toString();
    // Both parts are required, since a hash cannot be checked without the salt it was made with.
    return !hash.isEmpty() && !salt.isEmpty();
}

bool isEnabled()
{
    return hasPassword() && QSettings().value(SettingsKeys::kjRemoteEnabled, false).toBool();
}

bool setEnabled(bool enabled)
{
    if (enabled && !hasPassword()) {
        spdlog::warn("[KjRemoteAuth] Refused to enable the remote - no password has been set");
        return false;
    }
    QSettings().setValue(SettingsKeys::kjRemoteEnabled, enabled);
    spdlog::info("[KjRemoteAuth] Remote {}", enabled ? "enabled" : "disabled");
    return true;
}

bool setPassword(const QString &password)
{
    if (password.length() < minimumPasswordLength)
        return false;
    const QString salt = Database::generateSalt();
    const QString hash = Database::hashPassword(password, salt);
    QSettings settings;
    settings.setValue(SettingsKeys::kjRemotePasswordSalt, salt);
    settings.setValue(SettingsKeys::kjRemotePasswordHash, hash);
    // Writes the settings out now, so that the file exists when protectSettingsFile changes its
    // mode; with no file that call does nothing.
    settings.sync();
    protectSettingsFile();
    spdlog::info("[KjRemoteAuth] Remote password set");
    return true;
}

bool protectSettingsFile()
{
    const QString path = QSettings().fileName();
    // Also the way out where QSettings is not backed by a file, as with the Windows registry.
    if (!QFile::exists(path))
        return true;
    if (!QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        spdlog::warn("[KjRemoteAuth] Couldn't make the settings file {} private", path);
        return false;
    }
    return true;
}

void clearPassword()
{
    QSettings settings;
    settings.remove(SettingsKeys::kjRemotePasswordHash);
    settings.remove(SettingsKeys::kjRemotePasswordSalt);
    // Stored explicitly because setPassword leaves the flag alone: a leftover true would switch
    // the remote back on with the next password.
    settings.setValue(SettingsKeys::kjRemoteEnabled, false);
    spdlog::info("[KjRemoteAuth] Remote password cleared, remote disabled");
}

bool checkPassword(const QString &password)
{
    if (!hasPassword())
        return false;
    QSettings settings;
    const QString salt = settings.value(SettingsKeys::kjRemotePasswordSalt).toString();
    const QString stored = settings.value(SettingsKeys::kjRemotePasswordHash).toString();
    return Database::hashesMatch(Database::hashPassword(password, salt), stored);
}

} // namespace KjRemoteAuth
