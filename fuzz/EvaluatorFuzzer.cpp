// Fuzzes the expression evaluator with any text (read as UTF-8 and as Latin-1). Checks: the
// result is a finite number; after a syntax or math error it is 0; both entry points agree.

#include "expression/ExpressionEvaluator.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

void Evaluate(const QString& text) {
    double value = -1;
    const EvalOutcome outcome = EvaluateExpressionOutcome(text, &value);
    Check(std::isfinite(value), "the result is finite");
    Check(outcome == EvalOutcome::Value || value == 0, "an error gives 0");
    const double plain = EvaluateExpression(text);
    Check(plain == value || (std::isnan(plain) && std::isnan(value)), "entry points agree");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    Evaluate(QString::fromUtf8(text, qsizetype(size)));
    Evaluate(QString::fromLatin1(text, qsizetype(size)));
    return 0;
}
