#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QString>
#include <QWidget>

#include "singer/CdgDecoder.h"

// Shows CD+G graphics scaled to the widget, aspect ratio kept, centred, pixels kept sharp.
// The playback controller loads a song and feeds it the song position.
class CdgRenderWidget : public QWidget {
    Q_OBJECT

public:
    explicit CdgRenderWidget(QWidget *parent = nullptr);

    // Reads the whole file. On failure the widget paints black until the next successful load,
    // and errorOut says why.
    bool loadFile(const QString &path, QString *errorOut);
    // Reads a whole .cdg file without touching any widget; errorOut says why it could not.
    static bool readFile(const QString &path, QByteArray *out, QString *errorOut);
    // Always succeeds; used for graphics read into memory from a zip pack.
    bool loadFromData(const QByteArray &cdgBytes);
    // Applies the graphics up to the position and repaints the part of the picture they changed;
    // nothing while nothing is loaded or when the picture stays the same.
    void setPositionMs(qint64 ms);

    bool isLoaded() const { return loaded; }
    const CdgDecoder &decoder() const { return cdg; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Where the picture sits: scaled to the widget with its aspect ratio kept, centred.
    QRect pictureArea() const;
    // Exactly the widget pixels whose nearest screen pixel lies in the given screen pixels.
    QRect widgetAreaFor(const QRect &screenArea) const;
    // Brings the scaled copy of the screen up to date with the decoder: all of it after a load or
    // a resize, otherwise only what changed since the last paint.
    void refreshScaled();
    // Samples the decoder's screen into the scaled copy over the given picture pixels.
    void scaleInto(const QRect &pictureRect);

    CdgDecoder cdg;
    bool loaded = false;
    // The picture at widget size, sampled here (not by the painter), so a partial repaint copies
    // exactly the pixels a full paint would.
    QImage scaled;
    bool scaledStale = true;
    QRect pendingScreenArea;
};
