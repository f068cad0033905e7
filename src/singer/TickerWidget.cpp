/*
 * Scrolls one composed line of text from right to left. The setters store their piece and call
 * rebuildText, which joins the pieces that are not empty, measures the line and restarts it; the
 * timer, started on show and stopped on hide, calls tick to advance scrollOffset, and paintEvent
 * draws from that offset. Measuring and drawing both use textFont, or the line would restart at
 * the wrong moment.
 */
#include "singer/TickerWidget.h"

#include <algorithm>

#include <QFontMetrics>
#include <QPainter>

namespace {

const QString separator = QStringLiteral("      \u2022      ");

// Text from outside (names, titles, the host's message) with its bidi embeddings, overrides and
// isolates taken out, then set in an isolate of its own, so nothing in it can reorder the rest of
// the line.
QString isolated(const QString &text)
{
    QString clean;
    clean.reserve(text.size() + 2);
    clean.append(QChar(0x2068));
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069))
            continue;
        clean.append(c);
    }
    clean.append(QChar(0x2069));
    return clean;
}

} // namespace

TickerWidget::TickerWidget(QWidget *parent)
    : QWidget(parent)
    , timer(new QTimer(this))
{
    setFixedHeight(44);
    setStyleSheet(QStringLiteral("background-color: black;"));
    timer->setInterval(tickIntervalMs);
    connect(timer, &QTimer::timeout, this, &TickerWidget::tick);
}

QFont TickerWidget::textFont() const
{
    QFont f = font();
    f.setPointSize(16);
    f.setWeight(QFont::Bold);
    return f;
}

void TickerWidget::setNowSinging(const QString &text)
{
    nowSinging = text;
    rebuildText();
    update();
}

void TickerWidget::setUpNext(const QStringList &names)
{
    upNext = names;
    rebuildText();
    update();
}

void TickerWidget::setMessage(const QString &text)
{
    message = text;
    rebuildText();
    update();
}

void TickerWidget::setSpeed(int pixels)
{
    // A speed of 0 would freeze the line and a negative one would run it backwards.
    pixelsPerTick = std::clamp(pixels, 1, 20);
}

void TickerWidget::rebuildText()
{
    QStringList parts;
    if (!nowSinging.isEmpty())
        parts.append(tr("Now Singing: %1").arg(isolated(nowSinging)));
    if (!upNext.isEmpty()) {
        QStringList names;
        for (const QString &name : upNext)
            names.append(isolated(name));
        parts.append(tr("Up Next: %1").arg(names.join(separator)));
    }
    if (!message.isEmpty())
        parts.append(isolated(message));
    composedText = parts.join(separator);
    composedWidth = QFontMetrics(textFont()).horizontalAdvance(composedText);
    // The old offset belonged to a line of another width, so a change starts again at the right
    // edge.
    scrollOffset = 0;
}

void TickerWidget::tick()
{
    if (composedText.isEmpty())
        return;
    scrollOffset += pixelsPerTick;
    // The text's right end has passed the left edge. With text 300 wide in a strip of 800, the
    // restart comes once the offset exceeds 1100.
    if (composedWidth + width() - scrollOffset < 0)
        scrollOffset = 0;
    update();
}

void TickerWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (composedText.isEmpty())
        return;
    const QFont f = textFont();
    const QFontMetrics metrics(f);
    painter.setFont(f);
    painter.setPen(Qt::white);
    // Centres the glyphs, not the baseline: height 44, ascent 20 and descent 6 give 29, so the
    // text spans 9 to 35.
    const int baseline = (height() + metrics.ascent() - metrics.descent()) / 2;
    painter.drawText(width() - scrollOffset, baseline, composedText);
}

void TickerWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    timer->start();
}

void TickerWidget::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    timer->stop();
}
