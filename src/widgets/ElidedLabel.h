#pragma once

#include <QLabel>
#include <QString>

// One line of plain text that never makes its window wider: text that does not fit is cut short
// with "…" and shown whole in the tooltip. It asks for the whole text's width where there is room.
// Text is left-aligned; an indent keeps it that far from the left edge.
class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    void setFullText(const QString &text);
    QString fullText() const { return whole; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Room taken by margins and the indent.
    int padding() const;
    void elide();

    QString whole;
};
