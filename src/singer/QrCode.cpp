/*
 * Encodes text with qrcodegen at medium error correction and paints each dark module as a solid
 * square. Failures while encoding or creating the image are logged and end in a null image, so
 * callers get no exception from them.
 */
#include "singer/QrCode.h"

#include <exception>
#include <limits>
#include <stdexcept>

#include <qrcodegen/qrcodegen.hpp>

#include "core/Logging.h"

QImage QrCode::render(const QString &text, int moduleScale, int borderModules)
{
    if (text.isEmpty() || moduleScale <= 0 || borderModules < 0)
        return {};
    try {
        const QByteArray utf8 = text.toUtf8();
        const qrcodegen::QrCode code = qrcodegen::QrCode::encodeText(utf8.constData(), qrcodegen::QrCode::Ecc::MEDIUM);
        const int modules = code.getSize();
        // A 21-module code at scale 4 with border 4 is 4 * (21 + 8) = 116 pixels wide. The sum is
        // done in 64 bits so it can be compared with the int limit below.
        const qint64 side = qint64(moduleScale) * (qint64(modules) + 2 * qint64(borderModules));
        QImage image;
        if (side <= std::numeric_limits<int>::max())
            image = QImage(int(side), int(side), QImage::Format_RGB32);
        // Covers both a side too long for an int and an image Qt could not allocate.
        if (image.isNull())
            throw std::runtime_error("an image of " + std::to_string(side) + " x " + std::to_string(side)
                                     + " pixels cannot be made");
        // White also forms the quiet zone, so only dark modules need drawing.
        image.fill(Qt::white);
        const QRgb dark = 0xFF000000u;
        for (int y = 0; y < modules; ++y) {
            for (int x = 0; x < modules; ++x) {
                if (!code.getModule(x, y))
                    continue;
                const int left = moduleScale * (borderModules + x);
                const int top = moduleScale * (borderModules + y);
                for (int row = top; row < top + moduleScale; ++row) {
                    auto *line = reinterpret_cast<QRgb *>(image.scanLine(row));
                    std::fill(line + left, line + left + moduleScale, dark);
                }
            }
        }
        return image;
    } catch (const qrcodegen::data_too_long &e) {
        // This handler has to precede the general one, which would match the same exception.
        spdlog::error("[QrCode] Text too long to encode as a QR code: {}", e.what());
    } catch (const std::exception &e) {
        spdlog::error("[QrCode] Failed to render QR code: {}", e.what());
    }
    return {};
}
