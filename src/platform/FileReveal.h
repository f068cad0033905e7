#pragma once

#include <functional>

#include <QString>

// Asks the desktop to show a file in its folder, selected where the file manager can do that.
namespace FileReveal {

// Fire and forget: the desktop's answer is not waited for.
void showInFolder(const QString &filePath);

// Replaces the desktop call (for tests); an empty function restores it.
void setHandlerForTesting(std::function<void(const QString &filePath)> handler);

} // namespace FileReveal
