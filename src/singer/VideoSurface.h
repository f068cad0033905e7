#pragma once

class QWidget;

namespace VideoSurface {

// A plain black widget with a native window of its own, for a video sink to draw into. Qt never
// paints over it.
QWidget *create(QWidget *parent);

} // namespace VideoSurface
