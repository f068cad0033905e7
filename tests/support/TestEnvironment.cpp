#include "support/TestEnvironment.h"

#include <cstdlib>

#include <QAtomicInt>
#include <QDir>
#include <QTemporaryDir>

namespace TestSupport {

namespace {

QTemporaryDir *homeDir = nullptr;
QAtomicInt folderCounter;

void removeHome()
{
    delete homeDir;
    homeDir = nullptr;
}

} // namespace

void isolateHome()
{
    if (homeDir)
        return;
    // The system's temporary path is read here, before TMPDIR is changed below to point inside
    // this folder.
    homeDir = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/tunemill-test-XXXXXX"));
    homeDir->setAutoRemove(qEnvironmentVariableIsEmpty("TUNEMILL_KEEP_TEST_HOME"));
    const QString root = homeDir->path();
    const QByteArray home = QFile::encodeName(root);
    QDir(root).mkpath(QStringLiteral("tmp"));
    qputenv("HOME", home);
    qputenv("XDG_DATA_HOME", home + "/.local/share");
    qputenv("XDG_CONFIG_HOME", home + "/.config");
    qputenv("XDG_CACHE_HOME", home + "/.cache");
    qputenv("XDG_CONFIG_DIRS", home + "/.config-dirs");
    qputenv("XDG_DATA_DIRS", home + "/.data-dirs:/usr/local/share:/usr/share");
    qputenv("TMPDIR", home + "/tmp");
    std::atexit(removeHome);
}

void fixDisplayScale()
{
    for (const char *name : {"QT_FONT_DPI", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR",
                             "QT_ENABLE_HIGHDPI_SCALING", "QT_SCALE_FACTOR_ROUNDING_POLICY", "QT_USE_PHYSICAL_DPI"})
        qunsetenv(name);
}

QString testHome()
{
    return homeDir ? homeDir->path() : QString();
}

QString freshFolder(const QString &hint)
{
    // The counter is shared by all hints: "qr" and then "data" give cases/qr-0 and cases/data-1.
    const QString path = QStringLiteral("%1/cases/%2-%3").arg(testHome(), hint).arg(folderCounter.fetchAndAddRelaxed(1));
    QDir().mkpath(path);
    return path;
}

} // namespace TestSupport
