#pragma once

#include <QFile>
#include <QImage>
#include <QSettings>
#include <QString>
#include <QVariant>

#include "core/SettingsKeys.h"

namespace BackgroundFixtures {

// Writes a picture of the given size into the folder and answers its path; a width of 0 writes
// a file that is not a picture at all.
inline QString writePicture(const QString &folder, const QString &name, int width = 64, int height = 36)
{
    const QString path = folder + QLatin1Char('/') + name;
    if (width == 0) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write("this is not a picture");
        return path;
    }
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    image.save(path);
    return path;
}

// Stores the background choice; seconds are left unstored when not given.
inline void store(const QString &path, const QVariant &seconds = {}, bool shuffle = false)
{
    QSettings settings;
    settings.setValue(SettingsKeys::singerWindowBackgroundImagePath, path);
    if (seconds.isValid())
        settings.setValue(SettingsKeys::singerWindowBackgroundRotationSeconds, seconds);
    settings.setValue(SettingsKeys::singerWindowBackgroundShuffle, shuffle);
}

} // namespace BackgroundFixtures
