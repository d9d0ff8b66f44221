// The block check character of the blockwise transfer, against the TNC manual's example (the
// header asking for program 15: BCC 0011111) and blocks worked out by the same rule.

#include "tape/BlockCheck.h"

#include <gtest/gtest.h>

namespace {

struct BccCase {
    const char* name;
    unsigned char start;
    QByteArray payload;
    bool notControl;
    QByteArray framed; // start ... ETB BCC
};

void PrintTo(const BccCase& c, std::ostream* os) {
    *os << c.name;
}

class BlockCheckTable : public ::testing::TestWithParam<BccCase> {};

} // namespace

TEST_P(BlockCheckTable, FramesTheBlockWithItsBcc) {
    const BccCase& c = GetParam();
    const QByteArray framed = BlockCheck::Frame(c.start, c.payload, c.notControl);
    EXPECT_EQ(framed.toHex(' '), c.framed.toHex(' '));
    EXPECT_EQ(BlockCheck::Compute(framed.left(framed.size() - 1)),
              static_cast<unsigned char>(framed.back()));
}

// On a 7E line the parity bit rides in bit 8: the BCC is computed on the 7 data bits.
TEST(BlockCheck, IgnoresTheParityBit) {
    EXPECT_EQ(BlockCheck::Compute(QByteArray::fromHex("8148B135C517")), 0x1F);
}

INSTANTIATE_TEST_SUITE_P(Manual, BlockCheckTable,
                         ::testing::Values(BccCase{"HeaderReadProgram15", 0x01, "H15E", false,
                                                   QByteArray::fromHex("014831354517"
                                                                       "1F")},
                                           BccCase{"HeaderPunchProgram15", 0x01, "H15A", false,
                                                   QByteArray::fromHex("014831354117"
                                                                       "1B")},
                                           BccCase{"BeginPgm", 0x02, "0 BEGIN PGM 1 MM", false,
                                                   "\x02"
                                                   "0 BEGIN PGM 1 MM\x17\x09"},
                                           BccCase{"BeginPgmBccNotControl", 0x02,
                                                   "0 BEGIN PGM 1 MM", true,
                                                   "\x02"
                                                   "0 BEGIN PGM 1 MM \x17\x29"},
                                           BccCase{"ToolDef", 0x02, "1 TOOL DEF 1 L+0 R+3", false,
                                                   "\x02"
                                                   "1 TOOL DEF 1 L+0 R+3\x17\x77"},
                                           BccCase{"ToolDefBccNotControlNeedsNoBlank", 0x02,
                                                   "1 TOOL DEF 1 L+0 R+3", true,
                                                   "\x02"
                                                   "1 TOOL DEF 1 L+0 R+3\x17\x77"},
                                           BccCase{"EndPgm", 0x02, "26 END PGM 1 MM", false,
                                                   "\x02"
                                                   "26 END PGM 1 MM\x17\x35"}),
                         [](const auto& info) { return std::string(info.param.name); });
