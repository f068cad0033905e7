/*
 * Creates the three pages and their stack on a host widget, which owns them through Qt's parent
 * links; the returned struct holds plain pointers.
 */
#include "singer/SingerPages.h"

#include <QStackedLayout>
#include <QWidget>

#include "singer/BackgroundImageWidget.h"
#include "singer/CdgRenderWidget.h"

SingerPages SingerPages::build(QWidget *host)
{
    SingerPages pages;
    pages.video = new QWidget(host);
    pages.video->setAttribute(Qt::WA_NativeWindow);
    pages.video->setAttribute(Qt::WA_PaintOnScreen);
    pages.video->setAttribute(Qt::WA_NoSystemBackground);
    pages.video->setStyleSheet(QStringLiteral("background-color: black;"));
    pages.cdg = new CdgRenderWidget(host);
    pages.background = new BackgroundImageWidget(host);
    // This constructor installs the stack as the host's layout, so the host must not have one
    // already.
    pages.stack = new QStackedLayout(host);
    pages.stack->setContentsMargins(0, 0, 0, 0);
    pages.stack->addWidget(pages.video);
    pages.stack->addWidget(pages.cdg);
    pages.stack->addWidget(pages.background);
    pages.stack->setCurrentWidget(pages.background);
    return pages;
}
