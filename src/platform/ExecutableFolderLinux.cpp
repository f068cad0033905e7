/*
 * Follows the kernel's /proc/self/exe link to the program file and answers that file's folder.
 */
#include "platform/ExecutableFolder.h"

#include <QFileInfo>

namespace ExecutableFolder {

QString path()
{
    const QFileInfo link(QStringLiteral("/proc/self/exe"));
    const QString target = link.symLinkTarget();
    if (target.isEmpty())
        return {};
    return QFileInfo(target).absolutePath();
}

} // namespace ExecutableFolder
