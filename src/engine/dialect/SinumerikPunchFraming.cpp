#include "engine/dialect/SinumerikPunchFraming.h"

#include "tape/ProgramMemory.h"

SinumerikPunchFraming::SinumerikPunchFraming(const QString& name, bool tapeFormat, bool crLf,
                                             std::optional<unsigned char> endOfTransfer,
                                             bool waitForXon)
    : m_eol(crLf ? "\r\n" : "\n"), m_waitForXon(waitForXon) {
    if (tapeFormat && !name.isEmpty())
        m_lead = "%_N_" + name.toLatin1() + "_MPF" + m_eol + ";$PATH=/_N_MPF_DIR" + m_eol;
    if (endOfTransfer)
        m_trail = QByteArray(1, char(*endOfTransfer));
}

bool SinumerikPunchFraming::hasHeader(const ProgramMemory& memory) {
    return memory.lineCount() > 0 && memory.line(0).startsWith(QLatin1String("%_N_"));
}

bool SinumerikPunchFraming::isValidName(const QString& name) {
    if (name.isEmpty() || name.size() > 24)
        return false;
    for (const QChar c : name) {
        const bool allowed = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                             (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                             (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                             c == QLatin1Char('_');
        if (!allowed)
            return false;
    }
    return true;
}

std::pair<int, int> SinumerikPunchFraming::lineRange(const ProgramMemory& memory) const {
    int end = memory.lineCount();
    while (end > 0 && memory.line(end - 1).trimmed().isEmpty())
        --end;
    return {0, end};
}
