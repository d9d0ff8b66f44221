#pragma once

#include "wire/WireHold.h"
#include "wire/WireStats.h"
#include "engine/TransferCounters.h"
#include "engine/TransferEnd.h"

#include <QString>
#include <optional>

// The status line's texts about what passed the wire.

// After a transfer: "Received 5004 lines, 172 KB in 15.1 s (11.4 KB/s), ended by DC4, max overrun
// 3" for READ; "Sent 5004 lines, 172 KB in 15.1 s (11.4 KB/s), completed" for PUNCH, with how
// often the host held it. Bytes and lines are the control's counts, the rest the wire's
// measurements. KB = 1000 bytes.
QString TransferSummaryText(TransferKind kind, std::optional<EndReason> reason,
                            const TransferCounters& counters, qint64 elapsedMs,
                            const WireStats& wire);

// "Overrun: 14 characters after DC3 (limit 10)", or "... after RTS off ...".
QString OverrunAlarmText(const WireHold& hold, int limit);

// 512 -> "512 bytes", 1500 -> "1.5 KB", 172000 -> "172 KB", 3610000 -> "3.61 MB".
QString ByteSizeText(qint64 bytes);
