#pragma once

#include <QLayout>
#include <QList>
#include <QRect>
#include <QStyle>

// A left-to-right layout that wraps its items onto further lines when it is narrow. Hidden
// widgets take no space. A spacing of -1 lets the style decide.
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget *parent = nullptr, int margin = 0, int horizontalSpacing = -1,
                        int verticalSpacing = -1);
    ~FlowLayout() override;

    void addItem(QLayoutItem *item) override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    int count() const override;

    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override;
    void setGeometry(const QRect &rect) override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

    int horizontalSpacing() const;
    int verticalSpacing() const;

private:
    // Places the items inside `rect` (or only measures, with testOnly) and answers the height used.
    int arrangeItems(const QRect &rect, bool testOnly) const;
    int styleSpacing(QStyle::PixelMetric pm) const;

    QList<QLayoutItem *> items;
    int hSpacing = -1;
    int vSpacing = -1;
};
