/*
 * Saves the image in a fresh folder and runs the zbarimg program on it, which must be on the PATH.
 */
#include "support/ZbarReader.h"

#include <QProcess>

#include "support/TestEnvironment.h"

namespace TestSupport {

QString readQrWithZbar(const QImage &image)
{
    const QString path = freshFolder(QStringLiteral("qr")) + QStringLiteral("/code.png");
    if (!image.save(path, "PNG"))
        return {};
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), QStringLiteral("-Sbinary"), path});
    if (!zbar.waitForFinished(30000) || zbar.exitCode() != 0)
        return {};
    QString text = QString::fromUtf8(zbar.readAllStandardOutput());
    // zbarimg ends its output with a newline; one is cut, so a newline within the code's own text
    // stays.
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

} // namespace TestSupport
