#include "core/VisibleText.h"

#include <QList>
#include <QTextBoundaryFinder>

namespace VisibleText {

namespace {

// Code points that are drawn as nothing although they are letters or marks (Unicode's
// default-ignorable code points outside the format category).
bool drawnAsNothing(char32_t c)
{
    return c == 0x034F || c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 || (c >= 0x180B && c <= 0x180F)
           || c == 0x2800 || c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFFA0 || (c >= 0xFFF0 && c <= 0xFFF8)
           || (c >= 0xE0000 && c <= 0xE0FFF);
}

bool invisible(char32_t c)
{
    const QChar::Category category = QChar::category(c);
    return QChar::isSpace(c) || category == QChar::Other_Control || category == QChar::Other_Format
           || QChar::isMark(c) || drawnAsNothing(c);
}

} // namespace

bool isBlank(const QString &text)
{
    for (const uint c : text.toUcs4()) {
        if (!invisible(c))
            return false;
    }
    return true;
}

QString cutToLength(const QString &text, qsizetype maxLength)
{
    if (text.size() <= maxLength)
        return text;
    if (maxLength <= 0)
        return QString();
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    graphemes.setPosition(maxLength);
    qsizetype cut = graphemes.isAtBoundary() ? maxLength : graphemes.toPreviousBoundary();
    if (cut <= 0) {
        cut = maxLength;
        if (text.at(cut).isLowSurrogate() && text.at(cut - 1).isHighSurrogate())
            --cut;
    }
    return text.left(cut);
}

QString controlsToSpaces(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    }
    return out;
}

} // namespace VisibleText
