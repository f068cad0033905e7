#include "singer/BackgroundImageRotator.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator64>
#include <QSettings>

#include "core/Logging.h"
#include "core/SettingsKeys.h"

BackgroundImageRotator::BackgroundImageRotator(QObject *parent)
    : QObject(parent)
    , timer(new QTimer(this))
{
    connect(timer, &QTimer::timeout, this, &BackgroundImageRotator::showNext);
}

QStringList BackgroundImageRotator::supportedImageFilters()
{
    return {QStringLiteral("*.png"), QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"),
            QStringLiteral("*.bmp"), QStringLiteral("*.gif"), QStringLiteral("*.webp")};
}

// Lists files directly in the folder, sorted by name. QDir matches the filters without regard to
// case, so .JPG is found too.
QStringList BackgroundImageRotator::listPictures(const QString &folder)
{
    const QDir dir(folder);
    QStringList paths;
    for (const QString &name : dir.entryList(supportedImageFilters(), QDir::Files, QDir::Name))
        paths.append(dir.filePath(name));
    return paths;
}

void BackgroundImageRotator::reload()
{
    QSettings settings;
    const QString path = settings.value(SettingsKeys::singerWindowBackgroundImagePath).toString();
    shuffle = settings.value(SettingsKeys::singerWindowBackgroundShuffle, false).toBool();
    timer->stop();
    pictures.clear();
    folder.clear();
    nextIndex = 0;

    // Nothing chosen, or nothing that can be shown: the background pages go black at once.
    if (path.isEmpty()) {
        showBlack();
        return;
    }

    if (QFileInfo(path).isDir()) {
        folder = path;
        scanFolder();
        if (pictures.isEmpty()) {
            spdlog::warn("[BackgroundImageRotator] No usable images found in {}", path);
            showBlack();
            return;
        }
        current = QPixmap();
        showNext();
        if (current.isNull())
            showBlack();
        if (pictures.size() > 1) {
            const int seconds = std::clamp(
                settings.value(SettingsKeys::singerWindowBackgroundRotationSeconds, defaultSeconds).toInt(),
                minimumSeconds, maximumSeconds);
            timer->setInterval(seconds * 1000);
            if (!paused)
                timer->start();
            spdlog::info("[BackgroundImageRotator] Rotating {} images every {}s from {}", pictures.size(), seconds,
                         folder);
        }
        return;
    }

    QPixmap picture;
    if (!picture.load(path)) {
        spdlog::warn("[BackgroundImageRotator] Couldn't load background image {}", path);
        showBlack();
        return;
    }
    current = picture;
    Q_EMIT imageChanged(current);
}

void BackgroundImageRotator::showBlack()
{
    current = QPixmap();
    Q_EMIT imageChanged(current);
}

void BackgroundImageRotator::setPaused(bool pause)
{
    // Without this check, a repeated resume would restart the countdown and delay the next
    // picture.
    if (pause == paused)
        return;
    paused = pause;
    if (paused)
        timer->stop();
    else if (pictures.size() > 1)
        timer->start();
}

void BackgroundImageRotator::scanFolder()
{
    if (folder.isEmpty())
        return;
    pictures = listPictures(folder);
    if (shuffle) {
        QRandomGenerator64 *random = QRandomGenerator64::global();
        // Fisher-Yates shuffle: bounded excludes its upper limit, hence the + 1. With three
        // pictures, i = 2 draws from 0 to 2 and i = 1 from 0 to 1.
        for (qsizetype i = pictures.size() - 1; i > 0; --i)
            pictures.swapItemsAt(i, qsizetype(random->bounded(quint64(i) + 1)));
    }
    nextIndex = 0;
}

void BackgroundImageRotator::showNext()
{
    if (pictures.isEmpty())
        return;
    // Each full pass ends with a new scan, which picks up added or deleted files and shuffles
    // again if asked.
    if (nextIndex >= pictures.size()) {
        scanFolder();
        if (pictures.isEmpty())
            return;
    }
    const int startIndex = nextIndex;
    // nextIndex moves on before loading, so a broken file is passed over at once. The loop ends at
    // the list's end without wrapping, so a folder of unreadable files can't keep it running.
    while (nextIndex < pictures.size()) {
        const QString path = pictures.at(nextIndex++);
        QPixmap picture;
        if (picture.load(path)) {
            current = picture;
            Q_EMIT imageChanged(current);
            return;
        }
        spdlog::warn("[BackgroundImageRotator] Skipping unreadable image {}", path);
    }
    spdlog::warn("[BackgroundImageRotator] No image could be loaded from {} (tried {} of them)", folder,
                 pictures.size() - startIndex);
}
