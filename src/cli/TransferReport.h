#pragma once

#include "engine/ControlAlarm.h"
#include "engine/ControlSettings.h"
#include "engine/TransferCounters.h"
#include "runner/DncExecution.h"
#include "runner/SoakCycle.h"
#include "wire/WireStats.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// What a run of kavro-cli did, written as JSON by --report: the settings, the port, the bytes
// and lines each way, the signals sent, the bytes lost at a network endpoint, the duration and
// rate, the end and the exit code, and each soak cycle. Each part is a key of its own, so further
// parts (such as wire measurements) are added with setSection() without touching the rest.
class TransferReport {
public:
    TransferReport(const QString& program, const QString& version, const QString& command);

    void setSettings(const ControlSettings& settings);
    void setPort(const QString& name, const QString& devicePath);
    // The transfer's counters, its duration, and the rate of the bytes it moved (received for
    // read and soak, sent for punch) over transferUs (microseconds, as the wire measures them).
    void setTransfer(const TransferCounters& counters, qint64 durationUs, qint64 movedBytes,
                     qint64 transferUs);
    void setCycles(const QList<SoakCycle>& cycles);
    // A network endpoint's address as used ("tcp-listen:127.0.0.1:40123") and what its host asked
    // ("host asked 9600 8N1, Xon/Xoff"); null when empty (a tty, no request).
    void setEndpoint(const QString& endpoint, const QString& peerRequest);
    void setEnd(const QString& end, int exitCode);
    void setMessage(const QString& message);
    void setSection(const QString& key, const QJsonValue& value);

    const QJsonObject& json() const { return m_json; }
    // The report as JSON in UTF-8 that any JSON reader takes: each text as it is, but a lone
    // surrogate (a byte of a file name that is no UTF-8, FileNameCodec) as U+FFFD and U+FEFF
    // escaped (\ufeff); a number that is not finite (which no counter or time gives) as null.
    QByteArray toBytes() const;
    // Replaces the file at path all or nothing, or writes a stream (a FIFO, /dev/stdout) in
    // place (OutputWriter); on failure false and errorText holds why.
    bool write(const QString& path, QString* errorText) const;

    static QJsonObject settingsJson(const ControlSettings& settings);
    static QJsonObject cycleJson(const SoakCycle& cycle);
    // The measurements of a transfer as of nowUs: times in milliseconds, null where nothing was
    // measured, and its most recent holds.
    static QJsonObject wireJson(const WireStats& stats, qint64 pauseGapUs, qint64 nowUs);
    // What a DNC run measured: blocks executed, starvation (seconds, count, longest), the
    // buffer's peak, overflows and holds.
    static QJsonObject dncJson(const DncFigures& figures);
    // A control family's alarm: number, text and the program line it happened at.
    static QJsonObject alarmJson(const ControlAlarm& alarm);

private:
    QJsonObject m_json;
};
