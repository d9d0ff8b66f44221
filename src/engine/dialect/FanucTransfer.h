#pragma once

#include "engine/dialect/DialectTransfer.h"
#include "engine/dialect/FanucPunchFraming.h"

#include <QByteArray>
#include <optional>

class DialectContext;

// The reader/punch interface of a FANUC control (docs/controls.md, rows F1 to F19).
//
// READ sends DC1 and skips the label up to the first end of block (LF; EIA: its end-of-block
// code); from there each end of block closes a block, CR is ignored, NUL and DEL are tape feed,
// and the next "%" ends the program: Kavro sends DC3 (reader stop). Checks while reading:
// TH (ISO on a port with 8 data bits: a byte of odd parity, or a character outside the ISO
// tape code) -> alarm 001; TV (TvCheck=1: a block whose characters, its end of block included,
// are odd in number) -> 002; the host overrunning a hold beyond OverrunLimit -> 087; DSR off on a
// port that reports it -> 086 (also while punching). An alarm sends DC3 while reading, DC4 while
// punching, and with RemoteBuffer=1 NAK after it; RESET sends the same with SYN.
// PUNCH goes out through the punch job with FanucPunchFraming; the host's DC3 (93h or 13h) and
// DC1 hold and release it.
class FanucTransfer : public DialectTransfer {
public:
    explicit FanucTransfer(DialectContext& context);

    void startRead() override;
    void startPunch() override;
    void received(const char* bytes, int count) override;
    void reset(bool punching) override;
    void stop() override { m_state = State::Idle; }
    void holdHost(bool hold) override;
    void overrunExceeded(int characters) override;
    void modemInputsChanged(const ModemInputs& inputs) override;
    int tapeCode() const override;

    // Whether a 7-bit character belongs to the ISO tape code as the TH check takes it.
    static bool isIsoCharacter(unsigned char c);

private:
    enum class State { Idle, LabelSkip, Program, Punching };

    void receiveByte(unsigned char raw);
    void closeBlock();
    void endProgram();
    void alarm(const char* number, const char* text);
    void writeSignal(unsigned char code);

    DialectContext& m_context;
    State m_state = State::Idle;
    QByteArray m_block;
    qint64 m_blocks = 0; // blocks stored by this READ
    std::optional<bool> m_dsr;
    std::optional<FanucPunchFraming> m_framing;
};
