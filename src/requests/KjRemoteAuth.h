#pragma once

#include <QString>

// The KJ remote's password (kept only as salt and hash in the settings store) and its enabled
// flag. No state of its own: every call reads the settings, so a change at the booth takes
// effect on the next request.
namespace KjRemoteAuth {

bool hasPassword();
// Without a password the remote is disabled, whatever the stored flag says.
bool isEnabled();
// Enabling without a password is refused (false, nothing stored); disabling always succeeds.
bool setEnabled(bool enabled);
// Refuses passwords shorter than 6 characters. Leaves the enabled flag and open remote
// sessions alone.
bool setPassword(const QString &password);
// Removes the password and disables the remote.
void clearPassword();
// Makes the settings file readable and writable by its owner only, as it holds the password's
// salt and hash; later writes of the settings keep the file's mode. False when it failed.
bool protectSettingsFile();
// Constant-time comparison against the stored hash; false without a stored password.
bool checkPassword(const QString &password);

} // namespace KjRemoteAuth
