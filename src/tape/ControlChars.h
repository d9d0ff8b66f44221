#pragma once

// The control characters of the tape interface, by their ASCII names.
namespace ControlChar {
inline constexpr unsigned char NUL = 0x00;
inline constexpr unsigned char ETX = 0x03;
inline constexpr unsigned char EOT = 0x04;
inline constexpr unsigned char LF = 0x0A;
inline constexpr unsigned char CR = 0x0D;
inline constexpr unsigned char DC1 = 0x11; // XON
inline constexpr unsigned char DC2 = 0x12;
inline constexpr unsigned char DC3 = 0x13; // XOFF
inline constexpr unsigned char DC4 = 0x14;
inline constexpr unsigned char ESC = 0x1B;
} // namespace ControlChar
