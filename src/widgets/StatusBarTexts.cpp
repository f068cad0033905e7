#include "widgets/StatusBarTexts.h"

#include <algorithm>

#include <QEvent>
#include <QStatusBar>
#include <QTimer>
#include <QWidgetItem>

#include "widgets/ElidedLabel.h"

namespace {

// The width a layout asks for on a widget's behalf: its hint held within its limits, or nothing
// while it is hidden.
int askedWidth(QWidget *widget)
{
    return QWidgetItem(widget).sizeHint().width();
}

} // namespace

StatusBarTexts::StatusBarTexts(QStatusBar *bar, int gap, QObject *parent)
    : QObject(parent)
    , bar(bar)
{
    timedLabel = new ElidedLabel(bar);
    bar->addWidget(timedLabel, 1);
    lastingLabel = new ElidedLabel(bar);
    lastingLabel->setIndent(gap);
    bar->addPermanentWidget(lastingLabel);
    clearTimer = new QTimer(this);
    clearTimer->setSingleShot(true);
    connect(clearTimer, &QTimer::timeout, this, [this] {
        timedLabel->setFullText(QString());
        fit();
    });
    bar->installEventFilter(this);
}

void StatusBarTexts::setLasting(const QString &text)
{
    lastingLabel->setFullText(text);
    fit();
}

QString StatusBarTexts::lasting() const
{
    return lastingLabel->fullText();
}

void StatusBarTexts::showTimed(const QString &text, int timeoutMs)
{
    timedLabel->setFullText(text);
    clearTimer->start(timeoutMs);
    fit();
}

QString StatusBarTexts::timed() const
{
    return timedLabel->fullText();
}

bool StatusBarTexts::eventFilter(QObject *watched, QEvent *event)
{
    // A new width, or a change of what the bar holds (a menu tip hides the timed message).
    if (watched == bar && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        fit();
    return QObject::eventFilter(watched, event);
}

void StatusBarTexts::fit()
{
    int widest = QWIDGETSIZE_MAX;
    if (!timedLabel->fullText().isEmpty() && !timedLabel->isHidden()) {
        // The bar asks for its own parts (margins, spacing, a size grip) and for what its items
        // ask, so its width less its own parts and the whole timed message is the lasting text's.
        const int ownParts = bar->sizeHint().width() - askedWidth(timedLabel) - askedWidth(lastingLabel);
        widest = std::max(lastingLabel->minimumSizeHint().width(),
                          bar->width() - ownParts - timedLabel->sizeHint().width());
    }
    lastingLabel->setMaximumWidth(widest);
}
