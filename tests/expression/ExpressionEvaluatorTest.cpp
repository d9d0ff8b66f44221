#include "expression/ExpressionEvaluator.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Outcome = EvalOutcome;

const char* Name(Outcome outcome) {
    switch (outcome) {
    case Outcome::Value:
        return "value";
    case Outcome::SyntaxError:
        return "syntax error";
    case Outcome::MathError:
        return "math error";
    }
    return "?";
}

void ExpectEvaluates(const QString& text, Outcome outcome, double expected,
                     double relativeTolerance = 1e-15) {
    double value = -12345;
    EXPECT_EQ(Name(EvaluateExpressionOutcome(text, &value)), Name(outcome)) << text.toStdString();
    EXPECT_NEAR(value, expected, std::fabs(expected) * relativeTolerance) << text.toStdString();
    EXPECT_EQ(EvaluateExpression(text), value) << text.toStdString();
}

TEST(ExpressionEvaluator, EdgeCases) {
    struct Case {
        const char* text;
        Outcome outcome;
        double value; // 0 for errors
        double relativeTolerance = 1e-15;
    };
    constexpr Outcome V = Outcome::Value;
    constexpr Outcome Syntax = Outcome::SyntaxError;
    constexpr Outcome Math = Outcome::MathError;
    const Case cases[] = {
        {"12", V, 12},
        {"1+2*3", V, 7},
        {"8/2/2", V, 2},
        {"2-3-4", V, -5},
        {"2^3^2", V, 512, 1e-12},
        {"(2^3)^2", V, 64, 1e-12},
        {"2^-1", V, 0.5, 1e-12},
        {"2*-3", V, -6},
        {"2--3", V, 5},
        {"-(3)", V, -3},
        {"-ABS(-3)", V, -3},
        {"--2", Syntax, 0},
        {"2*--3", Syntax, 0},
        {"-2^2", Math, 0},
        {"0^2", Math, 0},
        {"2^200", Math, 0}, // 200 ln 2 is above 88
        {"2^-200", Math, 0},
        {"2^126", V, std::ldexp(1.0, 126), 1e-12},
        {"1.5E2", V, 150},
        {"1E-2", V, 0.01},
        {"5.E2", V, 500},
        {".5", V, 0.5},
        {"1+.5", V, 1.5},
        {"1E+2", V, 100},
        {"1E123", V, 1e123},
        {"1e3", Syntax, 0},
        {"1E1234", Syntax, 0},
        {"1E", Math, 0},
        {"1E+", Math, 0},
        {"1.2.3", Math, 0},
        {"1E999", Math, 0},
        {"1..", Math, 0},
        {"1E-999", V, 0},
        {"SQRT(16)", V, 4},
        {"SQR(4)", V, 16},
        {"sqrt(4)", Syntax, 0},
        {"ABSOLUTE(3)", Syntax, 0},
        {"X", Syntax, 0},
        {"3X", Syntax, 0},
        {"ABS", Syntax, 0},
        {"ABS 3", Syntax, 0}, // blanks go first: ABS3
        {"ROUND(2.5)", V, 2},
        {"ROUND(3.5)", V, 4},
        {"ROUND(-2.5)", V, -2},
        {"ROUND(-3.5)", V, -4},
        {"ROUND(2.4999)", V, 2},
        {"ROUND(1E9)", V, 1e9},
        {"ROUND(1000000000.5)", Math, 0},
        {"TRUNC(-2.7)", V, -2},
        {"TRUNC(2.7)", V, 2},
        {"TRUNC(-1E9)", V, -1e9},
        {"TRUNC(1.1E9)", Math, 0},
        {"LN(0)", Math, 0},
        {"LN(-1)", Math, 0},
        {"LN(1)", V, 0},
        {"EXP(89)", Math, 0},
        {"EXP(-89)", Math, 0},
        {"EXP(88)", V, std::exp(88.0), 1e-15},
        {"EXP(-88)", V, std::exp(-88.0), 1e-15},
        {"1/0", Math, 0},
        {"1/(1-1)", Math, 0},
        {"0/5", V, 0},
        {"SQRT(-1)", Math, 0},
        {"SQRT(0)", V, 0},
        {"SQR(1E18)", V, 1e36},
        {"SQR(-1.1E18)", Math, 0},
        {"ABS(-2)", V, 2},
        {"SIN(30)", V, 0.5, 1e-12},
        {"COS(60)", V, 0.5000000000003, 1e-13},
        {"ATAN(1)", V, 45.00000000001, 1e-13},
        {"3 4", V, 34},
        {" 1 + 2 ", V, 3},
        {"", Syntax, 0},
        {"   ", Syntax, 0},
        {"(1", Syntax, 0},
        {"1)", Syntax, 0},
        {"()", Syntax, 0},
        {"1:2", Syntax, 0},
        {"1+", Syntax, 0},
        {"1$", Syntax, 0},
        {"1/0+", Syntax, 0},      // a syntax error outweighs a math error
        {"1/0+2", Math, 0},       // math errors let the parse go on
        {"2\t", Syntax, 0},       // only U+0020 counts as a blank
        {"1\xC3\xA9", Syntax, 0}, // a character outside ASCII is a bad token
        {"12=", Syntax, 0},
    };
    for (const Case& c : cases)
        ExpectEvaluates(QString::fromUtf8(c.text), c.outcome, c.value, c.relativeTolerance);
}

TEST(ExpressionEvaluator, ResultsBeyondTheRangeOfADoubleAreMathErrors) {
    // Every way to leave the finite doubles: a product, a sum, a difference, a quotient, through
    // a function, and on the way to a finite final result; the largest finite results still
    // count as values.
    struct Case {
        const char* text;
        Outcome outcome;
        double value;
    };
    constexpr Outcome V = Outcome::Value;
    constexpr Outcome Math = Outcome::MathError;
    const Case cases[] = {
        {"1E300*1E300", Math, 0},
        {"-1E300*1E300", Math, 0},
        {"1E308+1E308", Math, 0},
        {"-1E308-1E308", Math, 0},
        {"1E300/1E-300", Math, 0},
        {"ABS(1E300*1E300)", Math, 0},
        {"SQRT(1E300*1E300)", Math, 0},
        {"1E300*1E300*0", Math, 0},
        {"1/(1E300*1E300)", Math, 0},
        {"1E300*1E300-1E300*1E300", Math, 0},
        {"1E308+1E307", V, 1.1e308},
        {"1E300*1E8", V, 1e308},
    };
    for (const Case& c : cases) {
        ExpectEvaluates(QString::fromLatin1(c.text), c.outcome, c.value, 1e-15);
        double value = 0;
        EvaluateExpressionOutcome(QString::fromLatin1(c.text), &value);
        EXPECT_TRUE(std::isfinite(value)) << c.text;
    }
}

TEST(ExpressionEvaluator, DegreeFactorIsNotExactlyPi) {
    // The factor 57.2957795131 is a little larger than 180/pi, and the results show it.
    EXPECT_GT(EvaluateExpression("COS(60)") - 0.5, 1e-13);
    EXPECT_GT(EvaluateExpression("ATAN(1)") - 45.0, 1e-12);
}

QString Nested(int depth, const QString& open, const QString& inner) {
    return open.repeated(depth) + inner + QStringLiteral(")").repeated(depth);
}

TEST(ExpressionEvaluator, NestingIsLimitedByTheStack) {
    ExpectEvaluates(Nested(17, "(", "5"), Outcome::Value, 5);
    ExpectEvaluates(Nested(18, "(", "5"), Outcome::SyntaxError, 0);
    ExpectEvaluates(Nested(8, "ABS(", "-1"), Outcome::Value, 1);
    ExpectEvaluates(Nested(9, "ABS(", "-1"), Outcome::SyntaxError, 0);
    ExpectEvaluates("1+(2+(3+(4+(5+(6+(7+(8+9)))))))", Outcome::SyntaxError, 0);
    ExpectEvaluates("1+(2+(3+(4+(5+(6+7)))))", Outcome::Value, 28);
}

TEST(ExpressionEvaluator, OnlyTheFirst79CharactersCount) {
    const QString digits79 = QStringLiteral("1234567890").repeated(8).left(79);
    const double value79 = digits79.toDouble();
    ExpectEvaluates(digits79 + QStringLiteral("1"), Outcome::Value, value79, 1e-15);
    ExpectEvaluates(digits79 + QStringLiteral("+++"), Outcome::Value, value79, 1e-15);
    // Blanks are removed before the 79 characters are counted.
    ExpectEvaluates(QStringLiteral(" ").repeated(100) + QStringLiteral("1+1") +
                        QStringLiteral("0").repeated(76) + QStringLiteral("9"),
                    Outcome::Value, 1 + 1e76, 1e-15);
    // A leading point at the limit: "0" in front, the last character dropped.
    ExpectEvaluates(QStringLiteral(".") + QStringLiteral("5").repeated(78), Outcome::Value,
                    (QStringLiteral("0.") + QStringLiteral("5").repeated(77)).toDouble(), 1e-15);
}

} // namespace
