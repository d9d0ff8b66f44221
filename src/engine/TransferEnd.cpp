#include "engine/TransferEnd.h"

const char* TransferKindName(TransferKind kind) {
    return kind == TransferKind::Read ? "read" : "punch";
}

const char* EndReasonName(EndReason reason) {
    switch (reason) {
    case EndReason::EndCharacter:
        return "end character";
    case EndReason::SecondPercent:
        return "second %";
    case EndReason::Reset:
        return "reset";
    case EndReason::Completed:
        return "completed";
    case EndReason::Superseded:
        return "superseded";
    case EndReason::PortLost:
        return "port lost";
    case EndReason::MemoryFull:
        return "memory full";
    case EndReason::HostLeft:
        return "host left";
    case EndReason::ProgramEnd:
        return "program end";
    case EndReason::Alarm:
        return "alarm";
    case EndReason::PortClosed:
        return "port closed";
    }
    return "?";
}
