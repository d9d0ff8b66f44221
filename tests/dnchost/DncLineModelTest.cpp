// The host tool's model of a line whose ends are set differently: alike it carries every byte,
// a parity bit read as data sets the 8th bit, and a host at half the rate arrives garbled.

#include "DncLineModel.h"

#include <gtest/gtest.h>

namespace {

QByteArray AllBytes() {
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(static_cast<char>(i));
    return bytes;
}

QByteArray Carry(const char* host, const char* control, const QByteArray& bytes) {
    const DncLineModel model(*DncFrame::parse(host), *DncFrame::parse(control));
    return model.carry(reinterpret_cast<const unsigned char*>(bytes.constData()),
                       static_cast<size_t>(bytes.size()));
}

TEST(DncLineModel, EndsSetAlikeCarryEveryByte) {
    for (const char* frame : {"9600,8N1", "2400,8E2", "115200,8O1"}) {
        SCOPED_TRACE(frame);
        EXPECT_EQ(Carry(frame, frame, AllBytes()), AllBytes());
    }
}

TEST(DncLineModel, AParityBitReadAsDataSetsTheEighthBit) {
    const QByteArray text("N10 G01 X1.5\r\n");
    const QByteArray got = Carry("9600,7E1", "9600,8N1", text);
    ASSERT_EQ(got.size(), text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto sent = static_cast<unsigned char>(text.at(i));
        const bool odd = __builtin_popcount(sent) % 2 != 0;
        EXPECT_EQ(static_cast<unsigned char>(got.at(i)), odd ? sent | 0x80 : sent) << i;
    }
    // 8 data bits into 7 and parity: the text itself comes through (the parity is not checked).
    EXPECT_EQ(Carry("9600,8N1", "9600,7E2", text), text);
}

TEST(DncLineModel, AHostAtAnotherRateArrivesGarbled) {
    const QByteArray text = QByteArray("N10 G01 X1.5 Y-2.25 F600\r\n").repeated(10);
    const QByteArray slower = Carry("4800,8N1", "9600,8N1", text);
    const QByteArray faster = Carry("19200,8N1", "9600,8N1", text);
    EXPECT_GT(slower.size(), text.size());
    EXPECT_LT(faster.size(), text.size());
    EXPECT_NE(slower.left(text.size()), text);
    EXPECT_FALSE(DncFrame::parse("9600,9N1"));
    EXPECT_FALSE(DncFrame::parse("fast,8N1"));
}

} // namespace
