#pragma once

#include <initializer_list>

#include <QColor>

// Colours that the host can read: contrast as the accessibility guidelines measure it (1:1 to
// 21:1), and the nearest colour that reaches a given contrast.
namespace ReadableColour {

// Texts need 4.5:1 against what they are drawn on, the outlines of controls 3:1; a little is
// added so that smoothing at glyph and line edges still reaches it.
inline constexpr double text = 4.6;
inline constexpr double outline = 3.5;

double contrast(const QColor &a, const QColor &b);

// `colour` drawn over the opaque `background`.
QColor over(const QColor &colour, const QColor &background);

// The first colour on the way from `from` to `towards` that stands out from each of `against` by
// at least `ratio`; `towards` when none does.
QColor firstReadable(const QColor &from, const QColor &towards, std::initializer_list<QColor> against, double ratio);

} // namespace ReadableColour
