#include "DncLineModel.h"

#include <cmath>
#include <vector>

std::optional<DncFrame> DncFrame::parse(const std::string& text) {
    const size_t comma = text.find(',');
    if (comma == std::string::npos || text.size() != comma + 4)
        return std::nullopt;
    DncFrame frame;
    try {
        size_t used = 0;
        frame.baud = std::stoi(text.substr(0, comma), &used);
        if (used != comma || frame.baud < 50 || frame.baud > 4000000)
            return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
    const char data = text[comma + 1];
    const char parity =
        static_cast<char>(std::toupper(static_cast<unsigned char>(text[comma + 2])));
    const char stop = text[comma + 3];
    if (data < '5' || data > '8' || (parity != 'N' && parity != 'E' && parity != 'O') ||
        (stop != '1' && stop != '2'))
        return std::nullopt;
    frame.dataBits = data - '0';
    frame.parity = parity;
    frame.stopBits = stop - '0';
    return frame;
}

DncLineModel::DncLineModel(const DncFrame& host, const DncFrame& control)
    : m_host(host), m_control(control) {}

QByteArray DncLineModel::carry(const unsigned char* data, size_t size) const {
    // The host's bits, one per host bit time, mark (1) at rest.
    std::vector<bool> bits;
    bits.reserve(size * 12 + 1);
    bits.push_back(true);
    for (size_t i = 0; i < size; ++i) {
        const unsigned char byte = data[i];
        bits.push_back(false);
        int ones = 0;
        for (int b = 0; b < m_host.dataBits; ++b) {
            const bool bit = (byte >> b) & 1;
            ones += bit;
            bits.push_back(bit);
        }
        if (m_host.parity != 'N')
            bits.push_back(m_host.parity == 'E' ? (ones % 2) != 0 : (ones % 2) == 0);
        for (int s = 0; s < m_host.stopBits; ++s)
            bits.push_back(true);
    }
    const double hostBit = 1.0 / m_host.baud;
    const double controlBit = 1.0 / m_control.baud;
    const auto level = [&](double t) {
        const auto index = static_cast<long long>(std::floor(t / hostBit));
        return index < 0 || index >= static_cast<long long>(bits.size()) ? true : bits[index];
    };
    const double end = bits.size() * hostBit;
    QByteArray out;
    double t = 0;
    while (t < end) {
        // The next falling edge: the start of a host bit that is 0 (or now, when the line is 0
        // already after a stop bit that was not there).
        auto index = static_cast<long long>(std::floor(t / hostBit));
        while (index < static_cast<long long>(bits.size()) && bits[index])
            ++index;
        if (index >= static_cast<long long>(bits.size()))
            break;
        const double start = std::max(t, index * hostBit);
        if (level(start + controlBit / 2)) {
            t = start + controlBit / 2; // a glitch, not a start bit
            continue;
        }
        int value = 0;
        for (int b = 0; b < m_control.dataBits; ++b) {
            if (level(start + (b + 1.5) * controlBit))
                value |= 1 << b;
        }
        const int parityBits = m_control.parity != 'N' ? 1 : 0;
        const double stopAt = start + (1 + m_control.dataBits + parityBits + 0.5) * controlBit;
        const bool framingError = !level(stopAt);
        out.append(static_cast<char>(framingError && value == 0 ? 0 : value));
        t = stopAt;
    }
    return out;
}
