#pragma once

#include <QImage>
#include <QString>

namespace TestSupport {

// What zbarimg reads from the image saved as a PNG (raw bytes taken as UTF-8), or a null string
// when it reads nothing.
QString readQrWithZbar(const QImage &image);

} // namespace TestSupport
