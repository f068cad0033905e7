/*
 * Makes a widget with a native window and no system background; a parent, when given, owns it.
 */
#include "singer/VideoSurface.h"

#include <QWidget>

QWidget *VideoSurface::create(QWidget *parent)
{
    auto *surface = new QWidget(parent);
    surface->setAttribute(Qt::WA_NativeWindow);
    surface->setAttribute(Qt::WA_PaintOnScreen);
    surface->setAttribute(Qt::WA_NoSystemBackground);
    surface->setStyleSheet(QStringLiteral("background-color: black;"));
    return surface;
}
