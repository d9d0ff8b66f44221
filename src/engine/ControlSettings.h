#pragma once

#include "engine/ControlFamily.h"
#include "engine/DialectOptions.h"

#include <QString>
#include <QStringList>
#include <optional>

// The settings of one emulated control: the port's line parameters, the handshake, the tape code,
// the end character and the options of the panel. A pick list of the panel may have no entry
// selected; each field can say so (Unset, nullopt, -1), and the control then uses the fallback
// the panel's lists have always had. The texts the panel and the settings file show are mapped
// here and only at those edges.

enum class Handshake { Unset, XonXoff, CtsRts, None };
enum class Parity { Unset, Even, Odd, None };
enum class EndCharacter { Unset, Etx, Eot, Dc4 }; // "#3", "#4", "#20"

struct ControlSettings {
    // What the port is set to when a list has no entry selected.
    static constexpr int kFallbackBaudRate = 2400;
    static constexpr int kFallbackDataBits = 8;
    static constexpr int kFallbackStopBits = 1;

    // Line parameters; nullopt when no entry is selected. Applying them then uses the fallbacks
    // above, and leaves the port's parity as it was.
    std::optional<int> baudRate = 1200;
    std::optional<int> dataBits = 7;
    std::optional<int> stopBits = 2;
    Parity parity = Parity::Even;
    Handshake handshake = Handshake::XonXoff;
    EndCharacter endCharacter = EndCharacter::Dc4;
    // The tape code list's index: 0 ASCII, 1 ISO, 2 EIA; -1 when none is selected. (A stored value
    // beyond the list is kept by the settings file but selects no entry.)
    int formatType = 0;

    bool ctsAlways = false;     // "CTS/RTS Always On"
    bool dtrAlways = false;     // "DTR/DSR Always On"
    bool secondPercent = false; // "Stop on Second %"
    bool checkLines = false;    // "Use Check Lines"
    bool dripFeed = false;      // "Drip Feed" (Switch2)
    bool fastDripFeed = false;  // "Speed" (Switch1): 250 ms instead of 1000 ms

    // The program memory's limit ("MaxProgramMB" in the settings file): a received program that
    // reaches it is stopped as by RESET, as a control raises its memory-full alarm.
    static constexpr qint64 kMegabyte = 1024 * 1024;
    static constexpr qint64 kDefaultMaxProgramMB = 1024;
    qint64 maxProgramBytes = kDefaultMaxProgramMB * kMegabyte;

    // Settings of kavro.ini without a control on the panel.
    // Characters the host may send after Kavro's DC3 (or RTS off) before the overrun alarm.
    int overrunLimit = 10;
    // The punch goes on when the host sends DC3 or drops CTS, as it did before it obeyed the
    // host: to test how a host copes with a control that does not stop.
    bool punchIgnoresHost = false;
    // On a port without a UART (a pty, a network endpoint) bytes cross no faster than the rate and
    // frame allow, as on a cable ("EmulateLineRate"); a real UART paces itself.
    bool emulateLineRate = false;

    // The control Kavro plays ("Control"): the panel, or a family's reader/punch interface with
    // the options only that family reads.
    ControlFamily control = ControlFamily::Panel;
    DialectOptions dialect;

    // The line parameters as the port is set to them (the fallbacks where no entry is selected).
    int lineBaudRate() const { return baudRate.value_or(kFallbackBaudRate); }
    int lineDataBits() const { return dataBits.value_or(kFallbackDataBits); }
    int lineStopBits() const { return stopBits.value_or(kFallbackStopBits); }
    // Bits one character takes on the line: start, data, parity and stop bits.
    int bitsPerCharacter() const {
        return 1 + lineDataBits() + (parity == Parity::Even || parity == Parity::Odd ? 1 : 0) +
               lineStopBits();
    }
    // The tape code READ and PUNCH use: ISO or EIA when selected, else ASCII.
    int tapeCode() const { return formatType == 1 || formatType == 2 ? formatType : 0; }

    bool operator==(const ControlSettings&) const = default;
};

// The entries of the panel's lists, in their order.
namespace SettingsText {

QStringList baudRates();     // "1200" ... "115200"
QStringList handshakes();    // "Xon/Xoff", "CTS/RTS", "None"
QStringList dataBits();      // "7", "8"
QStringList parities();      // "Even", "Odd", "None"
QStringList stopBits();      // "1", "2"
QStringList endCharacters(); // "#3", "#4", "#20"
QStringList tapeCodes();     // "ASCII", "ISO", "EIA"

// An entry's text; empty for Unset or nullopt.
QString handshake(Handshake handshake);
QString parity(Parity parity);
QString endCharacter(EndCharacter end);
QString number(std::optional<int> value);

// The entry a text names, matched without regard to letter case; Unset (nullopt) when the text
// names none of the list's entries.
Handshake toHandshake(const QString& text);
Parity toParity(const QString& text);
EndCharacter toEndCharacter(const QString& text);
std::optional<int> toBaudRate(const QString& text);
std::optional<int> toDataBits(const QString& text);
std::optional<int> toStopBits(const QString& text);

} // namespace SettingsText
