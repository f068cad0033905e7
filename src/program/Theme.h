#pragma once

#include <QPalette>
#include <QString>

// Switches the whole application between the platform's own look as found at start-up (light)
// and the Fusion style with a fixed dark palette (dark). Every open window follows at once.
namespace Theme {

enum class Mode { Light = 0, Dark = 1 };

// Takes the start-up palette and style once per process; later calls do nothing.
void captureDefaults();
// Captures the defaults first when that has not happened yet. Every open window takes the look
// at once, as a fresh start in it would show; placeholder texts and the outlines of controls are
// readable in either look.
void apply(Mode mode);
// "dark" (case-sensitive) gives Dark; every other text gives Light.
Mode fromName(const QString &name);
QString nameOf(Mode mode);

// The look captured at start-up.
QPalette savedPalette();
QString savedStyleName();
bool defaultsCaptured();

} // namespace Theme
