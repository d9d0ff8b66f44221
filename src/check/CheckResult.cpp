#include "check/CheckResult.h"

QString CheckResult::verdictText(Verdict verdict) {
    switch (verdict) {
    case Verdict::Pass:
        return QStringLiteral("pass");
    case Verdict::Fail:
        return QStringLiteral("FAIL");
    case Verdict::Skip:
        break;
    }
    return QStringLiteral("skip");
}
