#pragma once

#include "engine/PunchFraming.h"

#include <optional>

// What a SINUMERIK control sends on its V.24 interface (docs/controls.md S4, S8, S9): in tape
// format (V24Controls bit 6) the lines "%_N_<name>_MPF" and ";$PATH=/_N_MPF_DIR" first (the
// program memory's own when it starts with a "%_N_" line), then the program, each block ending
// CR LF (bit 2) or LF; the end-of-transmission character (EndOfTransfer) last. With bit 0 and
// Xon/Xoff the first byte waits for the host's DC1 (S2).
class SinumerikPunchFraming : public PunchFraming {
public:
    // name: the program's name for the header (empty when the memory brings its own).
    SinumerikPunchFraming(const QString& name, bool tapeFormat, bool crLf,
                          std::optional<unsigned char> endOfTransfer, bool waitForXon);

    std::pair<int, int> lineRange(const ProgramMemory& memory) const override;
    QByteArray lead() const override { return m_lead; }
    QByteArray line(const QByteArray& text) const override { return text + m_eol; }
    QByteArray trail() const override { return m_trail; }
    bool waitsForHostStart() const override { return m_waitForXon; }

    // Whether the memory starts with a header of its own ("%_N_..." line).
    static bool hasHeader(const ProgramMemory& memory);
    // S10: 0-9, A-Z, a-z and "_", 1 to 24 characters.
    static bool isValidName(const QString& name);

private:
    QByteArray m_eol;
    QByteArray m_lead;
    QByteArray m_trail;
    bool m_waitForXon;
};
