#pragma once

#include <QPixmap>
#include <QWidget>

// Paints one picture scaled to fit, centred on black.
class BackgroundImageWidget : public QWidget {
public:
    explicit BackgroundImageWidget(QWidget *parent = nullptr);

    // A null picture clears it.
    void setPixmap(const QPixmap &pixmap);
    const QPixmap &pixmap() const { return picture; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap picture;
};
