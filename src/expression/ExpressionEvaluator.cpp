#include "expression/ExpressionEvaluator.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr int kMaxInputChars = 79;
constexpr int kStackEntries = 20;
constexpr int kMaxFunctionNameChars = 5;
constexpr double kDegreesPerRadian = 57.2957795131;
constexpr double kExpLimit = 88.0;
constexpr double kIntegerLimit = 1e9;
constexpr double kSqrLimit = 1e18;
constexpr int kMaxExponentDigits = 3;

enum Kind : std::uint8_t {
    Plus,
    Minus,
    Times,
    Divide,
    Power,
    Colon,
    Open,
    Close,
    Number,
    Function,
    End,
    Bad,
    kKindCount
};

// Left sides of the grammar rules.
enum Symbol : std::uint8_t { Sum, Product, PowerTerm, Signed, Primary, Atom, kSymbolCount };

// The grammar: R1 Sum -> Sum + Product, R2 Sum -> Sum - Product, R3 Sum -> Product,
// R4 Product -> Product * Power, R5 Product -> Product / Power, R6 Product -> Power,
// R7 Power -> Signed ^ Power, R8 Power -> Signed, R9 Signed -> - Primary, R10 Signed -> Primary,
// R11 Primary -> Atom, R12 Atom -> ( Sum ), R13 Atom -> number, R14 Atom -> function ( Sum ).
struct Rule {
    Symbol left;
    int length;
};
constexpr Rule kRules[15] = {
    {Sum, 0},     {Sum, 3},     {Sum, 3},       {Sum, 1},       {Product, 3},
    {Product, 3}, {Product, 1}, {PowerTerm, 3}, {PowerTerm, 1}, {Signed, 2},
    {Signed, 1},  {Primary, 1}, {Atom, 3},      {Atom, 1},      {Atom, 4},
};

// An action: shift to a state, reduce by a rule, accept, or syntax error.
struct Action {
    enum Type : std::uint8_t { Error, Shift, Reduce, Accept } type;
    std::uint8_t target;
};
constexpr Action E{Action::Error, 0};
constexpr Action A{Action::Accept, 0};
constexpr Action S(int state) {
    return {Action::Shift, static_cast<std::uint8_t>(state)};
}
constexpr Action R(int rule) {
    return {Action::Reduce, static_cast<std::uint8_t>(rule)};
}

constexpr int kStateCount = 27;

// clang-format off
constexpr Action kActions[kStateCount][kKindCount] = {
    //  +       -       *       /       ^       :       (       )       num    func    end    bad
    {E,      S(5),   E,      E,      E,      E,      S(8),   E,      S(9),  S(10),  E,     E    }, // 0
    {S(11),  S(12),  E,      E,      E,      E,      E,      E,      E,     E,      A,     E    }, // 1
    {R(3),   R(3),   S(13),  S(14),  R(3),   R(3),   R(3),   R(3),   R(3),  R(3),   R(3),  R(3) }, // 2
    {R(6),   R(6),   R(6),   R(6),   R(6),   R(6),   R(6),   R(6),   R(6),  R(6),   R(6),  R(6) }, // 3
    {R(8),   R(8),   R(8),   R(8),   S(15),  R(8),   R(8),   R(8),   R(8),  R(8),   R(8),  R(8) }, // 4
    {E,      E,      E,      E,      E,      E,      S(8),   E,      S(9),  S(10),  E,     E    }, // 5
    {R(10),  R(10),  R(10),  R(10),  R(10),  R(10),  R(10),  R(10),  R(10), R(10),  R(10), R(10)}, // 6
    {R(11),  R(11),  R(11),  R(11),  R(11),  R(11),  R(11),  R(11),  R(11), R(11),  R(11), R(11)}, // 7
    {E,      S(5),   E,      E,      E,      E,      S(8),   E,      S(9),  S(10),  E,     E    }, // 8
    {R(13),  R(13),  R(13),  R(13),  R(13),  R(13),  R(13),  R(13),  R(13), R(13),  R(13), R(13)}, // 9
    {E,      E,      E,      E,      E,      E,      S(18),  E,      E,     E,      E,     E    }, // 10
    {E,      S(5),   E,      E,      E,      E,      S(8),   E,      S(9),  S(10),  E,     E    }, // 11
    {E,      S(5),   E,      E,      E,      E,      S(8),   E,      S(9),  S(10),  E,     E    }, // 12
    {E,      S(5),   E,      E,      E,      E,      S(8),   E,      S(9),  S(10),  E,     E    }, // 13
    {E,      S(5),   E,      E,      E,      E,      S(8),   E,      S(9),  S(10),  E,     E    }, // 14
    {E,      S(5),   E,      E,      E,      E,      S(8),   E,      S(9),  S(10),  E,     E    }, // 15
    {R(9),   R(9),   R(9),   R(9),   R(9),   R(9),   R(9),   R(9),   R(9),  R(9),   R(9),  R(9) }, // 16
    {S(11),  S(12),  E,      E,      E,      E,      E,      S(24),  E,     E,      E,     E    }, // 17
    {E,      S(5),   E,      E,      E,      E,      S(8),   E,      S(9),  S(10),  E,     E    }, // 18
    {R(1),   R(1),   S(13),  S(14),  R(1),   R(1),   R(1),   R(1),   R(1),  R(1),   R(1),  R(1) }, // 19
    {R(2),   R(2),   S(13),  S(14),  R(2),   R(2),   R(2),   R(2),   R(2),  R(2),   R(2),  R(2) }, // 20
    {R(4),   R(4),   R(4),   R(4),   R(4),   R(4),   R(4),   R(4),   R(4),  R(4),   R(4),  R(4) }, // 21
    {R(5),   R(5),   R(5),   R(5),   R(5),   R(5),   R(5),   R(5),   R(5),  R(5),   R(5),  R(5) }, // 22
    {R(7),   R(7),   R(7),   R(7),   R(7),   R(7),   R(7),   R(7),   R(7),  R(7),   R(7),  R(7) }, // 23
    {R(12),  R(12),  R(12),  R(12),  R(12),  R(12),  R(12),  R(12),  R(12), R(12),  R(12), R(12)}, // 24
    {S(11),  S(12),  E,      E,      E,      E,      E,      S(26),  E,     E,      E,     E    }, // 25
    {R(14),  R(14),  R(14),  R(14),  R(14),  R(14),  R(14),  R(14),  R(14), R(14),  R(14), R(14)}, // 26
};

// The state after a reduction: from the state on top after the pops, by the rule's left side;
// -1 where the grammar has none.
constexpr std::int8_t kGoto[kStateCount][kSymbolCount] = {
    // Sum Product Power Signed Primary Atom
    {1,  2,  3,  4,  6,  7 }, // 0
    {-1, -1, -1, -1, -1, -1}, // 1
    {-1, -1, -1, -1, -1, -1}, // 2
    {-1, -1, -1, -1, -1, -1}, // 3
    {-1, -1, -1, -1, -1, -1}, // 4
    {-1, -1, -1, -1, 16, 7 }, // 5
    {-1, -1, -1, -1, -1, -1}, // 6
    {-1, -1, -1, -1, -1, -1}, // 7
    {17, 2,  3,  4,  6,  7 }, // 8
    {-1, -1, -1, -1, -1, -1}, // 9
    {-1, -1, -1, -1, -1, -1}, // 10
    {-1, 19, 3,  4,  6,  7 }, // 11
    {-1, 20, 3,  4,  6,  7 }, // 12
    {-1, -1, 21, 4,  6,  7 }, // 13
    {-1, -1, 22, 4,  6,  7 }, // 14
    {-1, -1, 23, 4,  6,  7 }, // 15
    {-1, -1, -1, -1, -1, -1}, // 16
    {-1, -1, -1, -1, -1, -1}, // 17
    {25, 2,  3,  4,  6,  7 }, // 18
    {-1, -1, -1, -1, -1, -1}, // 19
    {-1, -1, -1, -1, -1, -1}, // 20
    {-1, -1, -1, -1, -1, -1}, // 21
    {-1, -1, -1, -1, -1, -1}, // 22
    {-1, -1, -1, -1, -1, -1}, // 23
    {-1, -1, -1, -1, -1, -1}, // 24
    {-1, -1, -1, -1, -1, -1}, // 25
    {-1, -1, -1, -1, -1, -1}, // 26
};
// clang-format on

// Function names in the order they are tried: SQRT before SQR.
constexpr const char* kFunctionNames[] = {"ABS",   "ATAN", "COS",  "EXP", "LN",
                                          "ROUND", "SIN",  "SQRT", "SQR", "TRUNC"};

struct Payload {
    double value = 0;
    char name[kMaxFunctionNameChars + 1] = {};
};

struct Token {
    Kind kind = End;
    Payload payload;
};

struct StackEntry {
    int state = 0;
    Payload payload;
};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

double RoundHalfToEven(double x) {
    const double lower = std::floor(x);
    const double fraction = x - lower;
    if (fraction > 0.5)
        return lower + 1;
    if (fraction < 0.5)
        return lower;
    return std::fmod(lower, 2.0) == 0 ? lower : lower + 1;
}

// One evaluation: the input, the stack and the two flags. Lives on the caller's stack and
// allocates nothing.
class Evaluator {
public:
    explicit Evaluator(const QString& text);
    EvalOutcome run(double* value);

private:
    int inputLength() const { return m_end - m_start; }
    void readToken();
    void readNumber();
    void readFunction();
    bool push(int state, const Payload& payload);
    bool reduce(int rule);
    double ruleValue(int rule, const StackEntry* rhs);
    double applyFunction(const char* name, double x);
    void mathError() { m_mathError = true; }

    // The input with one spare place in front, where the "0" of a leading point goes.
    char m_input[kMaxInputChars + 2] = {};
    int m_start = 1;
    int m_end = 1;
    StackEntry m_stack[kStackEntries];
    int m_depth = 0;
    Token m_token;
    bool m_syntaxError = false;
    bool m_mathError = false;
};

Evaluator::Evaluator(const QString& text) {
    // Blanks removed, the first 79 characters kept, each as a single byte; a character without
    // a single-byte form becomes "?".
    for (QChar c : text) {
        if (inputLength() == kMaxInputChars)
            break;
        if (c == QLatin1Char(' '))
            continue;
        const char16_t code = c.unicode();
        m_input[m_end++] = code <= 0xFF ? static_cast<char>(code) : '?';
    }
}

void Evaluator::readToken() {
    m_token = Token{};
    if (inputLength() == 0) {
        m_token.kind = End;
        return;
    }
    if (m_input[m_start] == '.') {
        m_input[--m_start] = '0';
        if (inputLength() > kMaxInputChars)
            --m_end;
    }
    while (m_start < m_end && m_input[m_start] == ' ')
        ++m_start;
    if (inputLength() == 0) {
        m_token.kind = End;
        return;
    }
    const char c = m_input[m_start];
    if (IsDigit(c) || c == '.') {
        readNumber();
        return;
    }
    if (IsLetter(c)) {
        readFunction();
        return;
    }
    ++m_start;
    switch (c) {
    case '+':
        m_token.kind = Plus;
        break;
    case '-':
        m_token.kind = Minus;
        break;
    case '*':
        m_token.kind = Times;
        break;
    case '/':
        m_token.kind = Divide;
        break;
    case '^':
        m_token.kind = Power;
        break;
    case ':':
        m_token.kind = Colon;
        break;
    case '(':
        m_token.kind = Open;
        break;
    case ')':
        m_token.kind = Close;
        break;
    default:
        m_token.kind = Bad;
        break;
    }
}

void Evaluator::readNumber() {
    const char* begin = m_input + m_start;
    const char* end = m_input + m_end;
    const char* p = begin;
    int points = 0;
    for (; p < end && (IsDigit(*p) || *p == '.'); ++p)
        points += *p == '.';
    bool wellFormed = points <= 1;
    bool negativeExponent = false;
    if (p < end && *p == 'E') {
        ++p;
        if (p < end && (*p == '+' || *p == '-'))
            negativeExponent = *p++ == '-';
        int digits = 0;
        for (; p < end && digits < kMaxExponentDigits && IsDigit(*p); ++p)
            ++digits;
        wellFormed = wellFormed && digits > 0;
    }
    m_start += static_cast<int>(p - begin);
    m_token.kind = Number;
    if (!wellFormed) {
        mathError();
        return;
    }
    double value = 0;
    const std::from_chars_result result = std::from_chars(begin, p, value);
    if (result.ec == std::errc::result_out_of_range && negativeExponent)
        value = 0; // too small for a double
    else if (result.ec != std::errc() || result.ptr != p)
        mathError();
    m_token.payload.value = value;
}

void Evaluator::readFunction() {
    const char* begin = m_input + m_start;
    for (const char* name : kFunctionNames) {
        const int length = static_cast<int>(std::strlen(name));
        if (length <= inputLength() && std::memcmp(begin, name, length) == 0) {
            m_start += length;
            m_token.kind = Function;
            std::memcpy(m_token.payload.name, name, length + 1);
            return;
        }
    }
    m_syntaxError = true;
}

bool Evaluator::push(int state, const Payload& payload) {
    if (m_depth == kStackEntries) {
        m_syntaxError = true;
        return false;
    }
    m_stack[m_depth++] = StackEntry{state, payload};
    return true;
}

bool Evaluator::reduce(int rule) {
    const int length = kRules[rule].length;
    m_depth -= length;
    Payload result;
    result.value = ruleValue(rule, m_stack + m_depth);
    // A result beyond the range of a double (1E300*1E300) is no value: a math error, as 0.
    if (!std::isfinite(result.value)) {
        mathError();
        result.value = 0;
    }
    const int next = kGoto[m_stack[m_depth - 1].state][kRules[rule].left];
    if (next < 0) {
        m_syntaxError = true;
        return false;
    }
    return push(next, result);
}

double Evaluator::ruleValue(int rule, const StackEntry* rhs) {
    switch (rule) {
    case 1:
        return rhs[0].payload.value + rhs[2].payload.value;
    case 2:
        return rhs[0].payload.value - rhs[2].payload.value;
    case 4:
        return rhs[0].payload.value * rhs[2].payload.value;
    case 5:
        if (rhs[2].payload.value == 0) {
            mathError();
            return 0;
        }
        return rhs[0].payload.value / rhs[2].payload.value;
    case 7: {
        const double base = rhs[0].payload.value;
        if (base <= 0) {
            mathError();
            return 0;
        }
        const double exponent = rhs[2].payload.value * std::log(base);
        if (exponent < -kExpLimit || exponent > kExpLimit) {
            mathError();
            return 0;
        }
        return std::exp(exponent);
    }
    case 9:
        return -rhs[1].payload.value;
    case 12:
        return rhs[1].payload.value;
    case 14:
        return applyFunction(rhs[0].payload.name, rhs[2].payload.value);
    default:
        return rhs[0].payload.value; // R3, R6, R8, R10, R11, R13
    }
}

double Evaluator::applyFunction(const char* name, double x) {
    const auto is = [name](const char* candidate) { return std::strcmp(name, candidate) == 0; };
    const auto outside = [this](double v, double low, double high) {
        if (v < low || v > high) {
            mathError();
            return true;
        }
        return false;
    };
    if (is("ABS"))
        return std::fabs(x);
    if (is("ATAN"))
        return std::atan(x) * kDegreesPerRadian;
    if (is("COS"))
        return std::cos(x / kDegreesPerRadian);
    if (is("SIN"))
        return std::sin(x / kDegreesPerRadian);
    if (is("EXP"))
        return outside(x, -kExpLimit, kExpLimit) ? 0 : std::exp(x);
    if (is("LN")) {
        if (x <= 0) {
            mathError();
            return 0;
        }
        return std::log(x);
    }
    if (is("ROUND"))
        return outside(x, -kIntegerLimit, kIntegerLimit) ? 0 : RoundHalfToEven(x);
    if (is("SQRT"))
        return outside(x, 0, INFINITY) ? 0 : std::sqrt(x);
    if (is("SQR"))
        return outside(x, -kSqrLimit, kSqrLimit) ? 0 : x * x;
    if (is("TRUNC"))
        return outside(x, -kIntegerLimit, kIntegerLimit) ? 0 : std::trunc(x);
    m_syntaxError = true; // not reached: only these names are read as functions
    return 0;
}

EvalOutcome Evaluator::run(double* value) {
    push(0, Payload{});
    readToken();
    while (!m_syntaxError) {
        const Action action = kActions[m_stack[m_depth - 1].state][m_token.kind];
        if (action.type == Action::Shift) {
            if (push(action.target, m_token.payload))
                readToken();
        } else if (action.type == Action::Reduce) {
            reduce(action.target);
        } else if (action.type == Action::Accept) {
            break;
        } else {
            m_syntaxError = true;
        }
    }
    *value = 0;
    if (m_syntaxError)
        return EvalOutcome::SyntaxError;
    if (m_mathError)
        return EvalOutcome::MathError;
    *value = m_stack[m_depth - 1].payload.value;
    return EvalOutcome::Value;
}

} // namespace

EvalOutcome EvaluateExpressionOutcome(const QString& text, double* value) {
    double result = 0;
    Evaluator evaluator(text);
    const EvalOutcome outcome = evaluator.run(&result);
    if (value)
        *value = result;
    return outcome;
}

double EvaluateExpression(const QString& text) {
    double value = 0;
    EvaluateExpressionOutcome(text, &value);
    return value;
}
