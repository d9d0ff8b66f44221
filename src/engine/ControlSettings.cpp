#include "engine/ControlSettings.h"

#include <QLocale>

namespace {

int IndexIgnoringCase(const QStringList& entries, const QString& text) {
    for (int i = 0; i < entries.size(); ++i) {
        if (entries.at(i).compare(text, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

std::optional<int> NumberEntry(const QStringList& entries, const QString& text) {
    const int index = IndexIgnoringCase(entries, text);
    if (index < 0)
        return std::nullopt;
    return QLocale::c().toInt(entries.at(index));
}

template <class Enum> Enum EnumEntry(const QStringList& entries, const QString& text) {
    // Unset is the enum's first value; the entries follow in the list's order.
    return static_cast<Enum>(IndexIgnoringCase(entries, text) + 1);
}

template <class Enum> QString EntryText(const QStringList& entries, Enum value) {
    return entries.value(static_cast<int>(value) - 1);
}

} // namespace

namespace SettingsText {

QStringList baudRates() {
    return {QStringLiteral("1200"),  QStringLiteral("2400"),  QStringLiteral("4800"),
            QStringLiteral("9600"),  QStringLiteral("14400"), QStringLiteral("19200"),
            QStringLiteral("38400"), QStringLiteral("115200")};
}

QStringList handshakes() {
    return {QStringLiteral("Xon/Xoff"), QStringLiteral("CTS/RTS"), QStringLiteral("None")};
}

QStringList dataBits() { return {QStringLiteral("7"), QStringLiteral("8")}; }

QStringList parities() {
    return {QStringLiteral("Even"), QStringLiteral("Odd"), QStringLiteral("None")};
}

QStringList stopBits() { return {QStringLiteral("1"), QStringLiteral("2")}; }

QStringList endCharacters() {
    return {QStringLiteral("#3"), QStringLiteral("#4"), QStringLiteral("#20")};
}

QStringList tapeCodes() {
    return {QStringLiteral("ASCII"), QStringLiteral("ISO"), QStringLiteral("EIA")};
}

QString handshake(Handshake value) { return EntryText(handshakes(), value); }
QString parity(Parity value) { return EntryText(parities(), value); }
QString endCharacter(EndCharacter value) { return EntryText(endCharacters(), value); }

QString number(std::optional<int> value) {
    return value ? QLocale::c().toString(*value) : QString();
}

Handshake toHandshake(const QString& text) { return EnumEntry<Handshake>(handshakes(), text); }
Parity toParity(const QString& text) { return EnumEntry<Parity>(parities(), text); }
EndCharacter toEndCharacter(const QString& text) {
    return EnumEntry<EndCharacter>(endCharacters(), text);
}
std::optional<int> toBaudRate(const QString& text) { return NumberEntry(baudRates(), text); }
std::optional<int> toDataBits(const QString& text) { return NumberEntry(dataBits(), text); }
std::optional<int> toStopBits(const QString& text) { return NumberEntry(stopBits(), text); }

} // namespace SettingsText
