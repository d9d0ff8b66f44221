#include "tape/BlockCheck.h"

namespace BlockCheck {

unsigned char Compute(const QByteArray& startThroughEtb) {
    unsigned char bcc = 0;
    for (const char c : startThroughEtb)
        bcc ^= static_cast<unsigned char>(c) & 0x7F;
    return bcc;
}

QByteArray Frame(unsigned char start, const QByteArray& payload, bool notControl) {
    QByteArray block;
    block.reserve(payload.size() + 4);
    block.append(char(start));
    block.append(payload);
    block.append(char(ETB));
    unsigned char bcc = Compute(block);
    if (notControl && bcc < 0x20) {
        block.insert(block.size() - 1, ' ');
        bcc ^= 0x20;
    }
    block.append(char(bcc));
    return block;
}

} // namespace BlockCheck
