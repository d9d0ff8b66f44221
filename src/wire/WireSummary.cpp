#include "wire/WireSummary.h"

#include "wire/WireRow.h"
#include "wire/WireText.h"

#include <QLocale>

namespace {

QString Ms(qint64 us) {
    return QLocale::c().toString(double(us) / 1000.0, 'f', 3) + QStringLiteral(" ms");
}

QString SourceName(WireHold::Source source) {
    switch (source) {
    case WireHold::Source::Dc3:
        return QStringLiteral("DC3");
    case WireHold::Source::RtsOff:
        return QStringLiteral("RTS off");
    case WireHold::Source::HostDc3:
        return QStringLiteral("host's DC3");
    case WireHold::Source::HostCtsOff:
        return QStringLiteral("host's CTS off");
    }
    return QString();
}

} // namespace

namespace WireSummary {

QString holdEnd(const WireHold& hold) {
    switch (hold.end) {
    case WireHold::End::Open:
        return QStringLiteral("counting");
    case WireHold::End::Paused:
        return QStringLiteral("paused at ") + Ms(hold.pauseUs);
    case WireHold::End::Late:
        return QStringLiteral("stopped late at ") + Ms(hold.pauseUs);
    case WireHold::End::NotPaused:
        return QStringLiteral("never paused");
    case WireHold::End::TooShort:
        return QStringLiteral("too short to tell");
    }
    return QString();
}

QString holdLine(const WireHold& hold, qint64 baseUs) {
    const WireRow at{WireRow::Kind::Note, 0, false, 0, 0, 0, 0, hold.atUs, baseUs};
    return QStringLiteral("  %1  %2: %3 after, %4%5")
        .arg(WireText::rowTime(at), 10)
        .arg(SourceName(hold.source))
        .arg(hold.characters)
        .arg(holdEnd(hold), hold.overLimit ? QStringLiteral(" (over)") : QString());
}

QStringList measurementLines(const WireStats& s) {
    QStringList lines;
    lines << QStringLiteral("Holds       %1 (DC3 or RTS off), %2 paused")
                 .arg(s.holds)
                 .arg(s.pausedHolds);
    if (s.ignoredHolds + s.lateHolds + s.shortHolds > 0)
        lines << QStringLiteral("            %1 never paused, %2 late, %3 too short")
                     .arg(s.ignoredHolds)
                     .arg(s.lateHolds)
                     .arg(s.shortHolds);
    lines << QStringLiteral("Overrun     max %1 (limit %2), %3 over")
                 .arg(s.maxOverrun)
                 .arg(s.setup.overrunLimit)
                 .arg(s.overrunsOverLimit);
    if (s.longestPauseUs >= 0)
        lines << QStringLiteral("Pause       longest ") + Ms(s.longestPauseUs);
    if (s.rtsHolds > 0)
        lines << QStringLiteral("RTS off     %1 holds, at most %2 characters after")
                     .arg(s.rtsHolds)
                     .arg(s.maxAfterRtsOff);
    if (s.reactions > 0) {
        lines << QStringLiteral("Reaction    %1 to DC1 or RTS on, mean %2")
                     .arg(s.reactions)
                     .arg(Ms(qint64(s.meanReactionUs())));
        lines << QStringLiteral("            shortest %1, longest %2")
                     .arg(Ms(s.shortestReactionUs), Ms(s.longestReactionUs));
    } else if (s.ignoredHolds > 0 && s.pausedHolds + s.lateHolds == 0) {
        lines << QStringLiteral("Reaction    none: the host never paused");
    } else {
        lines << QStringLiteral("Reaction    none measured yet");
    }
    if (s.hostHolds > 0)
        lines << QStringLiteral("Host held   the punch %1 times, at most %2 characters after")
                     .arg(s.hostHolds)
                     .arg(s.maxAfterHostHold);
    return lines;
}

QStringList recentHoldLines(const WireStats& s, int shown) {
    if (s.recentHolds.empty() || shown <= 0)
        return {};
    QStringList lines{QStringLiteral("Last holds (ms since the transfer started):")};
    const std::size_t count = s.recentHolds.size();
    const std::size_t from = count > std::size_t(shown) ? count - std::size_t(shown) : 0;
    for (std::size_t i = from; i < count; ++i)
        lines << holdLine(s.recentHolds[i], s.startUs >= 0 ? s.startUs : 0);
    return lines;
}

QStringList definitionLines(qint64 pauseGapUs) {
    return {QStringLiteral("Paused: silent for %1 (the longer of 20 ms").arg(Ms(pauseGapUs)),
            QStringLiteral("and 10 characters), and for more than twice the"),
            QStringLiteral("longest gap after the signal, when the hold"),
            QStringLiteral("ended, after no more than the limit. Late: the"),
            QStringLiteral("same after more than the limit. Never paused:"),
            QStringLiteral("still sending, or sending again, at the end."),
            QStringLiteral("A hold ends at DC1 or RTS on, at the next hold,"),
            QStringLiteral("or after 1 s of silence. Bytes already at the"),
            QStringLiteral("machine when the signal went out do not count."),
            QStringLiteral("Reactions count only where the host had stopped.")};
}

} // namespace WireSummary
