#include "support/NotAsRoot.h"

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "support/TestEnvironment.h"

namespace TestSupport {

int notAsRoot(const std::function<int()> &work)
{
    const pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(125);
        _exit(work());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool openToEveryone(const QString &folder)
{
    const QString home = QDir(testHome()).canonicalPath();
    QString dir = QDir(folder).canonicalPath();
    if (home.isEmpty() || !dir.startsWith(home + QLatin1Char('/')))
        return false;
    if (!QFile::setPermissions(dir, QFile::Permissions(0x7777)))
        return false;
    while (dir != home) {
        dir = QFileInfo(dir).path();
        if (!QFile::setPermissions(dir, QFile::permissions(dir) | QFile::ExeOther))
            return false;
    }
    return true;
}

} // namespace TestSupport
