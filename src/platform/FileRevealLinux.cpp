/*
 * Shows a file by sending ShowItems over the session bus when a file manager is registered there,
 * and otherwise opens the containing folder through the desktop's URL handler, which selects
 * nothing. A test handler, when set, takes the place of both ways.
 */
#include "platform/FileReveal.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace {

std::function<void(const QString &)> &testHandler()
{
    static std::function<void(const QString &)> handler;
    return handler;
}

const char *const fileManagerService = "org.freedesktop.FileManager1";

} // namespace

namespace FileReveal {

void showInFolder(const QString &filePath)
{
    if (testHandler()) {
        testHandler()(filePath);
        return;
    }
    const QFileInfo info(filePath);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // A failed lookup makes value() false, so it leads to the plain folder opening just as an
    // unregistered name does.
    if (bus.isConnected() && bus.interface()
        && bus.interface()->isServiceRegistered(QString::fromLatin1(fileManagerService)).value()) {
        QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(fileManagerService),
                                                           QStringLiteral("/org/freedesktop/FileManager1"),
                                                           QString::fromLatin1(fileManagerService),
                                                           QStringLiteral("ShowItems"));
        // ShowItems takes a list of URIs and then a startup id, which stays empty here. send()
        // only queues the message, so true does not mean that the file was shown.
        call << QStringList{QUrl::fromLocalFile(info.absoluteFilePath()).toString()} << QString();
        if (bus.send(call))
            return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(info.absolutePath()));
}

void setHandlerForTesting(std::function<void(const QString &filePath)> handler)
{
    testHandler() = std::move(handler);
}

} // namespace FileReveal
