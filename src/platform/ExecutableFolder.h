#pragma once

#include <QString>

// Where the running program's executable lives.
namespace ExecutableFolder {

// The absolute folder of the running executable, or an empty text when the system can't say.
QString path();

} // namespace ExecutableFolder
