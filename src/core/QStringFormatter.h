#pragma once

#include <QByteArray>
#include <QString>

#include <fmt/format.h>

// Lets QString go straight into "{}" placeholders of log lines (written as UTF-8).
template <>
struct fmt::formatter<QString> : fmt::formatter<fmt::string_view> {
    template <typename FormatContext>
    auto format(const QString &s, FormatContext &ctx) const
    {
        const QByteArray utf8 = s.toUtf8();
        return fmt::formatter<fmt::string_view>::format(fmt::string_view(utf8.constData(), size_t(utf8.size())), ctx);
    }
};
