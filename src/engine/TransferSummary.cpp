#include "engine/TransferSummary.h"

#include <QLocale>

namespace {

QString Number(double value, int decimals) {
    return QLocale::c().toString(value, 'f', decimals);
}

QString EndText(TransferKind kind, std::optional<EndReason> reason) {
    if (!reason)
        return QStringLiteral("running");
    switch (*reason) {
    case EndReason::EndCharacter:
        return QStringLiteral("ended by DC4");
    case EndReason::SecondPercent:
        return QStringLiteral("ended by the second %");
    case EndReason::Reset:
        return QStringLiteral("ended by RESET");
    case EndReason::Completed:
        return kind == TransferKind::Punch ? QStringLiteral("completed") : QStringLiteral("ended");
    case EndReason::Superseded:
        return QStringLiteral("ended by the next READ or PUNCH");
    case EndReason::PortLost:
        return QStringLiteral("ended by the port's loss");
    case EndReason::MemoryFull:
        return QStringLiteral("ended as the program memory was full");
    case EndReason::ProgramEnd:
        return QStringLiteral("ended at the program's end");
    case EndReason::Alarm:
        return QStringLiteral("stopped by an alarm");
    case EndReason::HostLeft:
        return QStringLiteral("ended as the host left");
    case EndReason::PortClosed:
        return QStringLiteral("ended by the port's closing");
    }
    return QString();
}

QString Count(qint64 n, const char* one, const char* many) {
    return QString::number(n) + QLatin1Char(' ') + CountNoun(n, one, many);
}

} // namespace

QString CountNoun(qint64 n, const char* one, const char* many) {
    return QLatin1String(n == 1 ? one : many);
}

QString ByteSizeText(qint64 bytes) {
    if (bytes < 1000)
        return Count(bytes, "byte", "bytes");
    if (bytes < 1000000) {
        const double kb = double(bytes) / 1e3;
        return Number(kb, kb < 10 ? 1 : 0) + QStringLiteral(" KB");
    }
    const double mb = double(bytes) / 1e6;
    return Number(mb, mb < 10 ? 2 : mb < 100 ? 1 : 0) + QStringLiteral(" MB");
}

QString TransferSummaryText(TransferKind kind, std::optional<EndReason> reason,
                            const TransferCounters& counters, qint64 elapsedMs,
                            const WireStats& wire) {
    const bool read = kind == TransferKind::Read;
    const qint64 bytes = read ? counters.bytesReceived : counters.bytesSent;
    const qint64 lines = read ? counters.linesReceived : counters.linesSent;
    const double seconds = double(elapsedMs) / 1000.0;
    const QString rate = ByteRateText(bytes, elapsedMs);
    QString text = QStringLiteral("%1 %2, %3 in %4 s (%5), %6")
                       .arg(read ? QStringLiteral("Received") : QStringLiteral("Sent"),
                            Count(lines, "line", "lines"), ByteSizeText(bytes),
                            Number(seconds, seconds < 1 ? 2 : 1), rate, EndText(kind, reason));
    if (read) {
        text += QStringLiteral(", max overrun %1").arg(wire.maxOverrun);
        if (wire.overrunsOverLimit > 0)
            text += QStringLiteral(" (%1 over the limit)").arg(wire.overrunsOverLimit);
        if (wire.parityErrors > 0)
            text +=
                QStringLiteral(", ") + Count(wire.parityErrors, "parity error", "parity errors");
    } else if (wire.hostHolds > 0) {
        text += QStringLiteral(", held by the host %1, at most %2 after a hold")
                    .arg(Count(wire.hostHolds, "time", "times"),
                         Count(wire.maxAfterHostHold, "character", "characters"));
    }
    if (wire.idleGaps > 0)
        text += QStringLiteral(", ") + Count(wire.idleGaps, "idle gap", "idle gaps") +
                QStringLiteral(" over 1 s");
    if (counters.bytesLost > 0)
        text += QStringLiteral(", ") + Count(counters.bytesLost, "byte", "bytes") +
                QStringLiteral(" never reached the host");
    return text;
}

QString ByteRateText(double bytesPerSecond) {
    if (!(bytesPerSecond > 0))
        return QStringLiteral("- B/s");
    if (bytesPerSecond >= 1e6)
        return Number(bytesPerSecond / 1e6, 2) + QStringLiteral(" MB/s");
    if (bytesPerSecond >= 1e3)
        return Number(bytesPerSecond / 1e3, 1) + QStringLiteral(" kB/s");
    return Number(bytesPerSecond, 0) + QStringLiteral(" B/s");
}

QString ByteRateText(qint64 bytes, qint64 ms) {
    return ms > 0 ? ByteRateText(double(bytes) * 1000.0 / double(ms)) : ByteRateText(0.0);
}

QString OverrunAlarmText(const WireHold& hold, int limit) {
    const char* after = hold.source == WireHold::Source::RtsOff ? "RTS off" : "DC3";
    return QStringLiteral("Overrun: %1 characters after %2 (limit %3)")
        .arg(hold.characters)
        .arg(QLatin1String(after))
        .arg(limit);
}
