/*
 * Measures the contrast between colours and searches for one that stands out enough. firstReadable
 * mixes two colours step by step and tests each mix with contrast(), which compares luminances.
 */
#include "widgets/ReadableColour.h"

#include <algorithm>
#include <cmath>

namespace ReadableColour {

namespace {

// Undoes the sRGB gamma, since luminance weights apply to linear light.
double channel(double value)
{
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

double luminance(const QColor &colour)
{
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

} // namespace

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // Runs from 1 for equal luminance to 21 for black on white, 1.05 / 0.05, in either order.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor over(const QColor &colour, const QColor &background)
{
    const float a = colour.alphaF();
    return QColor::fromRgbF(colour.redF() * a + background.redF() * (1 - a),
                            colour.greenF() * a + background.greenF() * (1 - a),
                            colour.blueF() * a + background.blueF() * (1 - a));
}

// Tries 41 mixes, 0.025 apart, and keeps the nearest to the start. If none passes, the target is
// returned without reaching the ratio.
QColor firstReadable(const QColor &from, const QColor &towards, std::initializer_list<QColor> against, double ratio)
{
    constexpr int steps = 40;
    for (int step = 0; step <= steps; ++step) {
        const float t = float(step) / steps;
        const QColor mix = QColor::fromRgbF(from.redF() + (towards.redF() - from.redF()) * t,
                                            from.greenF() + (towards.greenF() - from.greenF()) * t,
                                            from.blueF() + (towards.blueF() - from.blueF()) * t);
        if (std::all_of(against.begin(), against.end(), [&](const QColor &c) { return contrast(mix, c) >= ratio; }))
            return mix;
    }
    return towards;
}

} // namespace ReadableColour
