#pragma once

#include "engine/PunchFraming.h"

// What a FANUC punch sends (docs/controls.md F16, F17): DC2, "%" and an end of block, each block
// of the program with its end of block, "%", DC4. The end of block is LF, or LF CR CR
// (EobOutput=LFCRCR), in the tape code (EIA: its end-of-block code); the control codes go out
// as ISO bytes (F2), or as they are with the ASCII tape code. A "%" line at the start or the end
// of the program memory is the tape's own and is not sent twice.
class FanucPunchFraming : public PunchFraming {
public:
    FanucPunchFraming(int tapeCode, bool lfCrCr);

    std::pair<int, int> lineRange(const ProgramMemory& memory) const override;
    QByteArray lead() const override;
    QByteArray line(const QByteArray& text) const override;
    QByteArray trail() const override;

    // A control code as the control sends it in this tape code.
    static QByteArray signal(unsigned char code, int tapeCode);

private:
    int m_tapeCode;
    QByteArray m_eob;
};
