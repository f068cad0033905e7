#pragma once

#include <QString>

// Rules for text that people type or that comes from file names, shared by every place that
// checks a name or a message.
namespace VisibleText {

// Whether the text shows nothing: it is empty, or made only of white space, control and format
// characters and the other characters that are drawn as nothing (zero-width spaces, joiners,
// byte-order marks, variation selectors, Hangul fillers).
bool isBlank(const QString &text);

// The text with every control character (line breaks and tabs included) turned into a space.
QString controlsToSpaces(const QString &text);

} // namespace VisibleText
