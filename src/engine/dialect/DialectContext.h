#pragma once

#include "engine/ControlSettings.h"
#include "engine/TransferEnd.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class ProgramMemory;
class PunchFraming;

// What a control family's transfer needs of its control. Calls return before anything else runs.
class DialectContext {
public:
    virtual ~DialectContext() = default;

    virtual const ControlSettings& settings() const = 0;
    virtual const ProgramMemory& program() const = 0;
    // The name PUNCH sends and READ asks for: ProgramName, else the loaded file's base name
    // (empty when neither is known).
    virtual QString programName() const = 0;
    // Writes bytes as they are and counts them as sent.
    virtual void writeBytes(const QByteArray& bytes) = 0;
    // Program lines that went out whole (the bytes were counted by writeBytes).
    virtual void countSentLines(qint64 lines) = 0;
    virtual void showActiveLine(int line) = 0;
    // Adds a received line to the program memory (and to the line check); false when the memory
    // filled up and the transfer was stopped.
    virtual bool addReceivedLine(const QString& line) = 0;
    // The host's DC3 (true) or DC1 (false) for the running punch.
    virtual void hostFlowControl(bool hold) = 0;
    // Starts the punch job with this framing (it outlives the punch).
    virtual void startFramedPunch(const PunchFraming& framing) = 0;
    // The family's rule ended the transfer (a received program's end, a punch's last ACK).
    virtual void transferDone(EndReason reason) = 0;
    // An alarm: the family has told the host to stop; the control shows number and text, records
    // them with the line (1-based, 0: none) and ends the transfer.
    virtual void raiseAlarm(const QString& number, const QString& text, qint64 line) = 0;
    virtual void showStatus(const QString& text) = 0;
    // Whether the feed-hold emulation holds the control now.
    virtual bool feedHold() const = 0;

protected:
    DialectContext() = default;
    DialectContext(const DialectContext&) = default;
    DialectContext& operator=(const DialectContext&) = default;
};
