#pragma once

#include <QString>
#include <optional>

// What else makes a run fail (exit 1) besides a program that did not end as asked: overruns over
// the control's OverrunLimit, parity errors. Given as "overrun", "parity" or "overrun,parity"
// (--fail-on, the shop's FailOn key).
struct FailOn {
    bool overrun = false;
    bool parity = false;

    // nullopt for a word that is neither; an empty text is neither one.
    static std::optional<FailOn> parse(const QString& text);
    // Why a run with these counts fails, or empty when it does not: "2 overruns over the limit".
    QString verdict(qint64 overrunsOverLimit, qint64 parityErrors) const;

    bool operator==(const FailOn&) const = default;
};
