#pragma once

#include "engine/TransferCounters.h"
#include "engine/TransferEnd.h"
#include "wire/WireHold.h"
#include "wire/WireStats.h"

#include <QString>
#include <optional>

// The status line's texts about what passed the wire.

// After a transfer: "Received 5004 lines, 172 KB in 15.1 s (11.4 kB/s), ended by DC4, max overrun
// 3" for READ; "Sent 5004 lines, 172 KB in 15.1 s (11.4 kB/s), completed" for PUNCH, with how
// often the host held it. Bytes and lines are the control's counts, the rest the wire's
// measurements. KB = 1000 bytes.
QString TransferSummaryText(TransferKind kind, std::optional<EndReason> reason,
                            const TransferCounters& counters, qint64 elapsedMs,
                            const WireStats& wire);

// "Overrun: 14 characters after DC3 (limit 10)", or "... after RTS off ...".
QString OverrunAlarmText(const WireHold& hold, int limit);

// The rate of bytes moved: 11520.0 -> "11.5 kB/s", 2.5e6 -> "2.50 MB/s", 300 -> "300 B/s"; "- B/s"
// when nothing can be said (no time passed). The one rate text of the panel, kavro-cli and the
// shop.
QString ByteRateText(double bytesPerSecond);
QString ByteRateText(qint64 bytes, qint64 ms);

// 512 -> "512 bytes", 1500 -> "1.5 KB", 172000 -> "172 KB", 3610000 -> "3.61 MB".
QString ByteSizeText(qint64 bytes);
// The noun for a count of n: one for 1, many otherwise ("byte", "bytes").
QString CountNoun(qint64 n, const char* one, const char* many);
