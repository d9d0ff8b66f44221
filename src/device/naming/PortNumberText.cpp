#include "device/naming/PortNumberText.h"

#include <limits>

namespace {

bool IsBlankOrControl(QChar c) {
    return c.unicode() <= 0x20;
}

// A whole decimal number with an optional leading sign, in the range of int.
std::optional<int> WholeDecimal(QStringView text) {
    qsizetype i = 0;
    const bool negative = !text.isEmpty() && text.front() == QLatin1Char('-');
    if (!text.isEmpty() && (text.front() == QLatin1Char('-') || text.front() == QLatin1Char('+')))
        i = 1;
    if (i == text.size())
        return std::nullopt;
    qint64 magnitude = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        magnitude = magnitude * 10 + (c - u'0');
        if (magnitude > qint64(std::numeric_limits<int>::max()) + 1)
            return std::nullopt;
    }
    const qint64 value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(value);
}

} // namespace

std::optional<int> PortNumberFromText(const QString& text) {
    QStringView name(text);
    const qsizetype equals = name.indexOf(QLatin1Char('='));
    if (equals >= 0)
        name = name.left(equals);
    while (!name.isEmpty() && IsBlankOrControl(name.front()))
        name = name.mid(1);
    while (!name.isEmpty() && IsBlankOrControl(name.back()))
        name.chop(1);
    return WholeDecimal(name);
}
