#pragma once

#include <QByteArray>
#include <optional>
#include <string>

// A line's rate and frame: "9600,7E2".
struct DncFrame {
    int baud = 9600;
    int dataBits = 8;
    char parity = 'N'; // 'N', 'E' or 'O'
    int stopBits = 1;

    // "4800,8N1" (data bits 5 to 8, parity N, E or O, stop bits 1 or 2); nothing when the text is
    // not such a frame.
    static std::optional<DncFrame> parse(const std::string& text);
};

// A model of a line whose two ends are set differently: the host's UART sends at its rate and
// frame, the control's UART samples at its own. carry() turns the bytes the host writes into
// the bytes a Linux serial driver at the control's settings hands to its program with parity
// checking off (as Kavro opens a port): it finds each start bit, samples the data bits in the
// middle of its own bit times, drops the parity bit unchecked, and passes a character whose stop
// bit was wrong as it came, but a break (all bits 0) as a NUL. The line rests at mark between
// writes. A model: no clock drift, no noise, no FIFO; real UARTs differ in how they look for the
// next start bit after a framing error. With both ends set alike it carries every byte as it is.
class DncLineModel {
public:
    DncLineModel(const DncFrame& host, const DncFrame& control);

    QByteArray carry(const unsigned char* data, size_t size) const;

private:
    DncFrame m_host;
    DncFrame m_control;
};
