#pragma once

#include <QByteArray>

// The block check character of a blockwise transfer (HEIDENHAIN's BCC protocol): every bit
// column of the block is made even, from its start character (SOH or STX) through ETB, on the 7
// data bits; the BCC itself is sent as an ordinary character.
namespace BlockCheck {

inline constexpr unsigned char SOH = 0x01;
inline constexpr unsigned char STX = 0x02;
inline constexpr unsigned char ETB = 0x17;

// XOR of the 7 data bits of every byte given (start character through ETB).
unsigned char Compute(const QByteArray& startThroughEtb);
// start, payload, ETB and the BCC; with notControl a blank goes before ETB when the BCC would
// otherwise be below 20h (the blank is data and counts in the BCC).
QByteArray Frame(unsigned char start, const QByteArray& payload, bool notControl = false);

} // namespace BlockCheck
