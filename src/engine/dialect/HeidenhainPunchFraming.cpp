#include "engine/dialect/HeidenhainPunchFraming.h"

#include "tape/ControlChars.h"
#include "tape/ProgramMemory.h"

std::pair<int, int> HeidenhainPunchFraming::lineRange(const ProgramMemory& memory) const {
    int end = memory.lineCount();
    while (end > 0 && memory.line(end - 1).trimmed().isEmpty())
        --end;
    return {0, end};
}

QByteArray HeidenhainPunchFraming::lead() const {
    return QByteArray(kLeaderNuls, char(ControlChar::NUL));
}

QByteArray HeidenhainPunchFraming::line(const QByteArray& text) const {
    return text + "\r\n";
}

QByteArray HeidenhainPunchFraming::trail() const {
    return QByteArray("\x03\x04", 2);
}
