#pragma once

class QStackedLayout;
class QWidget;
class BackgroundImageWidget;
class CdgRenderWidget;

// The three pages the singer window and its monitor switch between, in a stack: the video
// surface, the CD+G graphics and the background picture.
struct SingerPages {
    // A black widget with a native window of its own for a video sink; Qt never paints over it.
    QWidget *video = nullptr;
    CdgRenderWidget *cdg = nullptr;
    BackgroundImageWidget *background = nullptr;
    QStackedLayout *stack = nullptr;

    // Builds the pages on `host` in a stack without margins, the background page current.
    static SingerPages build(QWidget *host);
};
