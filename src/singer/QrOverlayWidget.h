#pragma once

#include <QFont>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

// The QR card with the caption "SELECT A SONG" floating over the singer window's background.
// The host drags it and resizes it by its corner grip; its placement is kept in the settings as
// fractions of the parent, so it follows resizes, full screen and restarts.
class QrOverlayWidget : public QWidget {
    Q_OBJECT

public:
    static constexpr int captionHeight = 24;
    static constexpr int minimumSide = 80;
    static constexpr int gripSize = 18;
    // The caption's letters keep this far from the card's sides.
    static constexpr int captionMargin = 4;

    explicit QrOverlayWidget(QWidget *parent = nullptr);

    void setUrl(const QString &url);
    QString url() const { return address; }
    const QImage &image() const { return qrImage; }

    void restorePlacement();
    void savePlacement();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    enum class DragMode { None, Move, Resize };

    void setSide(int side);
    // `font` in bold, made smaller when needed so that `text` fits in `room` pixels.
    static QFont captionFont(QFont font, const QString &text, int room);

    QString address;
    QImage qrImage;
    DragMode dragMode = DragMode::None;
    QPoint pressGlobalPos;
    QRect pressGeometry;
};
