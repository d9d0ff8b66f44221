#pragma once

#include "engine/PunchFraming.h"

// What a HEIDENHAIN TNC sends with the standard protocol (docs/controls.md H8): 50 NULs, every
// line of the program memory ending CR LF, then ETX EOT.
class HeidenhainPunchFraming : public PunchFraming {
public:
    static constexpr int kLeaderNuls = 50;

    std::pair<int, int> lineRange(const ProgramMemory& memory) const override;
    QByteArray lead() const override;
    QByteArray line(const QByteArray& text) const override;
    QByteArray trail() const override;
};
