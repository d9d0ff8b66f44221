#pragma once

#include "runner/DncExecution.h"

#include <QString>
#include <QStringList>
#include <optional>

// One step of a machine's script, as a shop file's Script= writes it (steps separated by ';'):
//   read                 READ; the program, once it has ended, to the machine's Folder
//   punch FILE           PUNCH the program FILE
//   soak                 the line check's repeat cycle against Reference= until the shop stops
//   dnc RATE [BUFFER]    READ in DNC mode: RATE blocks/s out of a BUFFER-byte input buffer
//   reset, delete        the keys RESET and DELETE
//   wait T, wait A..B    T seconds, or a time drawn evenly from A to B (by --seed)
//   unplug T             the port goes away for T s (a network port drops its connection)
//   power-off T          RTS and DTR off, the port closed for T s, then as at start-up
//   repeat, repeat N     the script again from its first step: for ever, or N more times
// Times are seconds with up to three decimals.
struct ShopStep {
    enum class Kind { Read, Punch, Soak, Dnc, Reset, Delete, Wait, Unplug, PowerOff, Repeat };

    static constexpr qint64 kMaxMs = 7LL * 24 * 3600 * 1000; // a week
    static constexpr int kMaxRepeats = 1000000;

    Kind kind = Kind::Read;
    QString text;      // as written, trimmed: "dnc 50 4096"
    QString file;      // punch: the program file
    QStringList lines; // punch: its lines (filled in by the shop file's check)
    DncSettings dnc;   // dnc
    qint64 minMs = 0;  // wait, unplug, power-off
    qint64 maxMs = 0;  // wait A..B: B; else minMs
    int repeats = -1;  // repeat N: N; repeat: -1 (for ever)

    // One step; nothing and *error ("'dnc fast': RATE must be a number ...") when it is no step.
    static std::optional<ShopStep> parse(const QString& text, QString* error);
    // A script: each ';'-separated step (empty ones refused); the first problem names the
    // step. A repeat or a soak must be the last step: nothing after them would ever run.
    static std::optional<QList<ShopStep>> parseScript(const QString& script, QString* error);
    // The steps every Script= may use, for messages.
    static QString allowedText();
};
