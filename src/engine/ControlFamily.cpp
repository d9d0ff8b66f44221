#include "engine/ControlFamily.h"

namespace ControlFamilyText {

QStringList names() {
    return {QStringLiteral("panel"), QStringLiteral("fanuc"), QStringLiteral("heidenhain"),
            QStringLiteral("sinumerik")};
}

QString name(ControlFamily family) {
    return names().value(static_cast<int>(family));
}

std::optional<ControlFamily> from(const QString& text) {
    const QStringList all = names();
    for (int i = 0; i < all.size(); ++i) {
        if (all.at(i).compare(text.trimmed(), Qt::CaseInsensitive) == 0)
            return static_cast<ControlFamily>(i);
    }
    return std::nullopt;
}

QString title(ControlFamily family) {
    return family == ControlFamily::Panel ? QString() : name(family).toUpper();
}

} // namespace ControlFamilyText
