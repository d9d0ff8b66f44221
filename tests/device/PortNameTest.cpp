#include "device/naming/PortName.h"

#include <gtest/gtest.h>

namespace {

struct NameCase {
    const char* text;
    std::optional<PortChoice> port;
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class ParsePortNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ParsePortNameTest, NumberComNameOrPath) {
    const QMap<int, QString> configured{{7, "/tmp/ttyV0"}};
    EXPECT_EQ(ParsePortName(QString::fromLatin1(GetParam().text), configured), GetParam().port);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParsePortNameTest,
    ::testing::Values(NameCase{"7", PortChoice{7, ""}}, NameCase{"COM7", PortChoice{7, ""}},
                      NameCase{"com255", PortChoice{255, ""}},
                      NameCase{" 12 ", PortChoice{12, ""}},
                      NameCase{"/dev/ttyUSB0", PortChoice{33, "/dev/ttyUSB0"}},
                      NameCase{"/tmp/ttyV0", PortChoice{7, "/tmp/ttyV0"}},
                      NameCase{"/tmp/elsewhere", PortChoice{0, "/tmp/elsewhere"}},
                      NameCase{"0", std::nullopt}, NameCase{"256", std::nullopt},
                      NameCase{"COM", std::nullopt}, NameCase{"COM3X", std::nullopt},
                      NameCase{"ttyUSB0", std::nullopt}, NameCase{"", std::nullopt}));

TEST(PortChoiceName, ComNumberOrPath) {
    EXPECT_EQ(PortChoiceName({7, "/dev/ttyS6"}), "COM7");
    EXPECT_EQ(PortChoiceName({0, "/tmp/x"}), "/tmp/x");
}

} // namespace
