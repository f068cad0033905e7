#pragma once

#include <QString>

// Rules for text that people type or that comes from file names, shared by every place that
// checks a name or a message.
namespace VisibleText {

// Whether the text shows nothing: it is empty, or made only of white space, control and format
// characters, the other characters that are drawn as nothing (zero-width spaces, joiners,
// byte-order marks, variation selectors, Hangul fillers, the blank braille pattern) and
// combining marks, which show as a stray accent at most without a character to sit on.
bool isBlank(const QString &text);

// The text cut to at most maxLength UTF-16 code units, between two characters as a reader sees
// them: never inside a surrogate pair, and never between a character and its marks unless one
// character alone runs past the length.
QString cutToLength(const QString &text, qsizetype maxLength);

// The text with every control character (line breaks and tabs included) turned into a space.
QString controlsToSpaces(const QString &text);

} // namespace VisibleText
