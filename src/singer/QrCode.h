#pragma once

#include <QImage>
#include <QString>

namespace QrCode {

// A black-on-white QR code of the text: moduleScale pixels a module and a quiet zone of
// borderModules modules on every side. A null image for an empty text, a scale below 1, a
// negative border or a text that cannot be encoded (the last two are logged).
QImage render(const QString &text, int moduleScale, int borderModules);

} // namespace QrCode
