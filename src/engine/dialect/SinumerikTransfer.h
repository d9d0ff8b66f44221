#pragma once

#include "engine/dialect/DialectTransfer.h"
#include "engine/dialect/SinumerikPunchFraming.h"

#include <QByteArray>
#include <optional>

class DialectContext;

// The V.24 interface of a SINUMERIK 840D-style control (docs/controls.md, rows S1 to S12), in
// ASCII, set by the bits of V24Controls. READ sends nothing first; with bit 0 and Xon/Xoff it
// throws input away until the host's DC1. In tape format (bit 6) what comes before the first
// "%" line is leader and ignored; the "%_N_..." and ";$PATH=" lines are kept as the program's
// first lines. Blocks end with LF; CR (dropped by bit 2, and without it too: the memory holds no
// line ends) and the other control characters but TAB are ignored; with bit 3 the EndOfTransfer
// character ends the program. With bit 4, DSR going off on a port that reports it interrupts READ
// or PUNCH. PUNCH goes out through the punch job with SinumerikPunchFraming; the host's DC3 / DC1
// hold it with Xon/Xoff. RESET sends nothing.
class SinumerikTransfer : public DialectTransfer {
public:
    explicit SinumerikTransfer(DialectContext& context);

    void startRead() override;
    void startPunch() override;
    void received(const char* bytes, int count) override;
    void reset(bool punching) override;
    void stop() override { m_state = State::Idle; }
    void holdHost(bool hold) override;
    void modemInputsChanged(const ModemInputs& inputs) override;
    int tapeCode() const override { return 0; }

private:
    enum class State { Idle, WaitForXon, Leader, Program, Punching };

    void receiveByte(unsigned char byte);
    void takeLine();
    bool xonXoff() const;
    bool bit(int n) const;

    DialectContext& m_context;
    State m_state = State::Idle;
    QByteArray m_line;
    qint64 m_lines = 0;
    std::optional<bool> m_dsr;
    std::optional<SinumerikPunchFraming> m_framing;
};
