#include "engine/dialect/FanucPunchFraming.h"

#include "tape/ControlChars.h"
#include "tape/ProgramMemory.h"
#include "tape/TapeCodes.h"

FanucPunchFraming::FanucPunchFraming(int tapeCode, bool lfCrCr) : m_tapeCode(tapeCode) {
    if (tapeCode == TapeEia)
        m_eob = EncodeTapeText("\n", TapeEia);
    else
        m_eob = EncodeTapeText(lfCrCr ? QByteArray("\n\r\r") : QByteArray("\n"), tapeCode);
}

QByteArray FanucPunchFraming::signal(unsigned char code, int tapeCode) {
    const QByteArray byte(1, char(code));
    return tapeCode == TapeAscii ? byte : EncodeTapeText(byte, TapeIso);
}

std::pair<int, int> FanucPunchFraming::lineRange(const ProgramMemory& memory) const {
    const auto isPercent = [&](int i) { return memory.line(i).trimmed() == QLatin1String("%"); };
    int first = 0;
    int end = memory.lineCount();
    while (end > first && memory.line(end - 1).trimmed().isEmpty())
        --end;
    if (first < end && isPercent(first))
        ++first;
    if (end > first && isPercent(end - 1))
        --end;
    return {first, end};
}

QByteArray FanucPunchFraming::lead() const {
    return signal(ControlChar::DC2, m_tapeCode) + EncodeTapeText("%", m_tapeCode) + m_eob;
}

QByteArray FanucPunchFraming::line(const QByteArray& text) const {
    return EncodeTapeText(text, m_tapeCode) + m_eob;
}

QByteArray FanucPunchFraming::trail() const {
    return EncodeTapeText("%", m_tapeCode) + signal(ControlChar::DC4, m_tapeCode);
}
