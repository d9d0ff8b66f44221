#pragma once

#include <QString>

// Evaluates an arithmetic expression: decimal numbers (exponent "E" with at most three digits),
// + - * / ^, a unary minus, parentheses and the functions ABS, ATAN, COS, EXP, LN, ROUND, SIN,
// SQRT, SQR, TRUNC (angles in degrees). Blanks are removed first and only the first 79
// characters count. The parser is a table-driven shift-reduce parser with a stack of 20 entries,
// so deep nesting is a syntax error. Returns 0 after a syntax error or a math error; a result
// that is not finite (one that overflows, such as 1E300*1E300) is a math error.
double EvaluateExpression(const QString& text);

enum class EvalOutcome { Value, SyntaxError, MathError };

// The same evaluation, telling the outcome; value receives the result (0 after an error).
EvalOutcome EvaluateExpressionOutcome(const QString& text, double* value);
