#pragma once

// Which transfer a control runs, and why one ended.
enum class TransferKind { Read, Punch };

enum class EndReason {
    EndCharacter,  // DC4 arrived while "#20" is the end character
    SecondPercent, // the second line holding "%" arrived with "Stop on Second %"
    Reset,         // RESET (the operator, or a stop request)
    Completed,     // the punch sent every line and its end character
    Superseded,    // READ or PUNCH started again before this one ended
    PortLost,      // the port's device vanished
    MemoryFull,    // the program memory reached its limit, or memory ran out
    HostLeft,      // a network endpoint's host left a punch, or a READ it had begun to send
    ProgramEnd,    // a control family's own end of a received program ("%", ETX, its end char)
    Alarm,         // a control family's alarm stopped the transfer
    PortClosed,    // the port was closed on purpose (unplugged, or the control powered off)
};

// A received program that ended as the control ends one: at the end character or the second %.
constexpr bool ProgramEnded(EndReason reason) {
    return reason == EndReason::EndCharacter || reason == EndReason::SecondPercent ||
           reason == EndReason::ProgramEnd;
}

const char* TransferKindName(TransferKind kind); // "read", "punch"
const char* EndReasonName(EndReason reason);     // "end character", "second %", ...
