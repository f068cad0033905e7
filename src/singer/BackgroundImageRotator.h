#pragma once

#include <QObject>
#include <QPixmap>
#include <QStringList>
#include <QTimer>

// Supplies the background picture between songs: one picture, or a folder of pictures shown one
// after another on a timer, in file-name order or shuffled afresh on every pass.
class BackgroundImageRotator : public QObject {
    Q_OBJECT

public:
    static constexpr int minimumSeconds = 5;
    static constexpr int maximumSeconds = 3600;
    static constexpr int defaultSeconds = 60;

    explicit BackgroundImageRotator(QObject *parent = nullptr);

    // The picture file patterns, in the order the dialogs offer them.
    static QStringList supportedImageFilters();
    // The pictures of a folder, files only, sorted by name.
    static QStringList listPictures(const QString &folder);

    // Reads the settings and starts over. With no picture chosen, or none that can be read, it
    // hands out an empty picture, so the pages show black as the host is told.
    void reload();
    // Pausing keeps the current picture and place; un-pausing starts a full new interval.
    void setPaused(bool paused);
    // Shows the next readable picture of the folder, rescanning it at the end of a pass.
    void showNext();

    const QPixmap &currentPixmap() const { return current; }
    QStringList pictureList() const { return pictures; }
    bool isRotating() const { return timer->isActive(); }
    int intervalMs() const { return timer->interval(); }

Q_SIGNALS:
    void imageChanged(QPixmap image);

private:
    void scanFolder();
    void showBlack();

    QTimer *timer = nullptr;
    QPixmap current;
    QStringList pictures;
    QString folder;
    int nextIndex = 0;
    bool shuffle = false;
    bool paused = false;
};
