#include "check/CheckRun.h"

#include <algorithm>

bool CheckRun::passed() const {
    return !results.isEmpty() && count(CheckResult::Verdict::Fail) == 0;
}

int CheckRun::count(CheckResult::Verdict verdict) const {
    return static_cast<int>(
        std::count_if(results.begin(), results.end(),
                      [verdict](const CheckResult& r) { return r.verdict == verdict; }));
}
