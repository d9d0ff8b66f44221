#pragma once

#include <QByteArray>
#include <utility>

class ProgramMemory;

// How a control family frames what its punch sends: the bytes before the first line, each line
// with its end, and the bytes after the last one. The punch job asks for them as it goes; without
// a framing it punches as the panel does (lines with CR LF in the tape code, then the end
// character). The bytes are ready to write (already in the family's code).
class PunchFraming {
public:
    virtual ~PunchFraming() = default;

    // The lines [first, end) of the memory that are punched.
    virtual std::pair<int, int> lineRange(const ProgramMemory& memory) const = 0;
    // Before the first line (sent also when no line is punched).
    virtual QByteArray lead() const = 0;
    // One line of the memory (its Latin-1 text) as it goes on the wire, its end included.
    virtual QByteArray line(const QByteArray& text) const = 0;
    // After the last line, when the punch completed (not after RESET: the family's reset sends
    // what it sends then).
    virtual QByteArray trail() const = 0;
    // The punch waits for the host's DC1 before the first byte.
    virtual bool waitsForHostStart() const { return false; }

protected:
    PunchFraming() = default;
    PunchFraming(const PunchFraming&) = default;
    PunchFraming& operator=(const PunchFraming&) = default;
};
