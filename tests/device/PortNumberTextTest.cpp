#include "device/naming/PortNumberText.h"

#include <gtest/gtest.h>

namespace {

TEST(PortNumberFromText, ReadsTheNamePartOfAPortListText) {
    struct Case {
        QString text;
        std::optional<int> number;
    };
    const Case cases[] = {
        {"3= ( USB Serial Port )", 3},
        {"12=", 12},
        {"7", 7},
        {"-5", -5},
        {"+4", 4},
        {" \t12 \r=x", 12},
        {QString::fromUtf8("\x01 9\x1F="), 9},
        {"  255  ", 255},
        {"4=5", 4},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"COM3", std::nullopt},
        {"=", std::nullopt},
        {" = 3", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"1 2", std::nullopt},
        {"3a=", std::nullopt},
        {"0x10", std::nullopt},
        {"1.0", std::nullopt},
        {"--5", std::nullopt},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {QString::fromUtf8("\xD9\xA3"), std::nullopt}, // an Arabic-Indic digit is no decimal digit
    };
    for (const Case& c : cases)
        EXPECT_EQ(PortNumberFromText(c.text), c.number) << c.text.toStdString();
}

} // namespace
