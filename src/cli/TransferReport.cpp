#include "cli/TransferReport.h"

#include "text/OutputWriter.h"

#include <QJsonDocument>

namespace {

QJsonValue NumberOrNull(const std::optional<int>& value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonValue TextOrNull(const QString& text) {
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// Text any JSON reader takes: each lone surrogate (a byte of a file name that is no UTF-8, see
// FileNameCodec) as U+FFFD. QJsonDocument would write it as "\udcff", which strict readers refuse.
QString WholeUnicode(const QString& text) {
    if (text.isValidUtf16())
        return text;
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        if (c.isHighSurrogate() && i + 1 < out.size() && out.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            out[i] = QChar::ReplacementCharacter;
    }
    return out;
}

QJsonValue WithWholeUnicode(const QJsonValue& value) {
    if (value.isString())
        return WholeUnicode(value.toString());
    if (value.isArray()) {
        QJsonArray array;
        for (const QJsonValue& item : value.toArray())
            array.append(WithWholeUnicode(item));
        return array;
    }
    if (value.isObject()) {
        QJsonObject object;
        const QJsonObject in = value.toObject();
        for (auto it = in.begin(); it != in.end(); ++it)
            object.insert(WholeUnicode(it.key()), WithWholeUnicode(it.value()));
        return object;
    }
    return value;
}

double Seconds(qint64 ms) {
    return static_cast<double>(ms) / 1000.0;
}

QJsonValue MsOrNull(qint64 us) {
    return us >= 0 ? QJsonValue(static_cast<double>(us) / 1000.0) : QJsonValue(QJsonValue::Null);
}

const char* HoldSignal(WireHold::Source source) {
    switch (source) {
    case WireHold::Source::Dc3:
        return "DC3";
    case WireHold::Source::RtsOff:
        return "RTS off";
    case WireHold::Source::HostDc3:
        return "host DC3";
    case WireHold::Source::HostCtsOff:
        return "host CTS off";
    }
    return "?";
}

const char* HoldEnd(WireHold::End end) {
    switch (end) {
    case WireHold::End::Open:
        return "open";
    case WireHold::End::Paused:
        return "paused";
    case WireHold::End::NotPaused:
        return "not paused";
    case WireHold::End::Late:
        return "late";
    case WireHold::End::TooShort:
        return "too short";
    }
    return "?";
}

} // namespace

TransferReport::TransferReport(const QString& program, const QString& version,
                               const QString& command) {
    m_json.insert(QStringLiteral("program"), program);
    m_json.insert(QStringLiteral("version"), version);
    m_json.insert(QStringLiteral("command"), command);
}

QJsonObject TransferReport::settingsJson(const ControlSettings& s) {
    QJsonObject o;
    o.insert(QStringLiteral("baudRate"), NumberOrNull(s.baudRate));
    o.insert(QStringLiteral("dataBits"), NumberOrNull(s.dataBits));
    o.insert(QStringLiteral("parity"), TextOrNull(SettingsText::parity(s.parity)));
    o.insert(QStringLiteral("stopBits"), NumberOrNull(s.stopBits));
    o.insert(QStringLiteral("handshake"), TextOrNull(SettingsText::handshake(s.handshake)));
    o.insert(QStringLiteral("tapeCode"), TextOrNull(SettingsText::tapeCodes().value(s.formatType)));
    o.insert(QStringLiteral("endCharacter"),
             TextOrNull(SettingsText::endCharacter(s.endCharacter)));
    o.insert(QStringLiteral("dripFeed"), s.dripFeed);
    o.insert(QStringLiteral("fastDripFeed"), s.fastDripFeed);
    o.insert(QStringLiteral("dtrAlways"), s.dtrAlways);
    o.insert(QStringLiteral("rtsAlways"), s.ctsAlways);
    o.insert(QStringLiteral("secondPercent"), s.secondPercent);
    o.insert(QStringLiteral("checkLines"), s.checkLines);
    o.insert(QStringLiteral("emulateLineRate"), s.emulateLineRate);
    o.insert(QStringLiteral("control"), ControlFamilyText::name(s.control));
    return o;
}

QJsonObject TransferReport::cycleJson(const SoakCycle& c) {
    QJsonObject o;
    o.insert(QStringLiteral("cycle"), c.number);
    o.insert(QStringLiteral("complete"), c.complete);
    o.insert(QStringLiteral("end"), c.end);
    o.insert(QStringLiteral("bytesReceived"), c.bytesReceived);
    o.insert(QStringLiteral("linesReceived"), c.linesReceived);
    o.insert(QStringLiteral("lost"), c.bytesLost);
    o.insert(QStringLiteral("seconds"), Seconds(c.elapsedMs));
    o.insert(QStringLiteral("mismatches"), QJsonArray::fromStringList(c.mismatches));
    o.insert(QStringLiteral("wire"), wireJson(c.wire, c.pauseGapUs, c.measuredAtUs));
    return o;
}

QJsonObject TransferReport::alarmJson(const ControlAlarm& alarm) {
    return QJsonObject{{QStringLiteral("number"), alarm.number},
                       {QStringLiteral("text"), alarm.text},
                       {QStringLiteral("line"), alarm.line}};
}

QJsonObject TransferReport::dncJson(const DncFigures& f) {
    QJsonObject o;
    o.insert(QStringLiteral("blocksExecuted"), f.blocksExecuted);
    o.insert(QStringLiteral("starvedSeconds"), static_cast<double>(f.starvedMs) / 1000.0);
    o.insert(QStringLiteral("starvations"), f.starvations);
    o.insert(QStringLiteral("longestStarvedSeconds"),
             static_cast<double>(f.longestStarvedMs) / 1000.0);
    o.insert(QStringLiteral("peakBufferBytes"), f.peakBufferBytes);
    o.insert(QStringLiteral("overflows"), f.overflows);
    o.insert(QStringLiteral("holds"), f.holds);
    return o;
}

QJsonObject TransferReport::wireJson(const WireStats& s, qint64 pauseGapUs, qint64 nowUs) {
    QJsonObject o;
    o.insert(QStringLiteral("transfer"), s.setup.transferName());
    // The transfer's own duration (first data byte to last), as the top level and the summary.
    o.insert(QStringLiteral("durationSeconds"), static_cast<double>(s.transferUs()) / 1e6);
    o.insert(QStringLiteral("runSeconds"), static_cast<double>(s.durationUs(nowUs)) / 1e6);
    o.insert(QStringLiteral("bytesReceived"), s.bytesReceived);
    o.insert(QStringLiteral("bytesSent"), s.bytesSent);
    o.insert(QStringLiteral("linesReceived"), s.linesReceived);
    o.insert(QStringLiteral("linesSent"), s.linesSent);
    o.insert(QStringLiteral("bytesPerSecond"), s.bytesPerSecond());
    o.insert(QStringLiteral("lineCharactersPerSecond"), s.setup.lineCharactersPerSecond());
    o.insert(QStringLiteral("lineShare"), s.lineShare());
    o.insert(QStringLiteral("parityErrors"),
             s.parityErrors >= 0 ? QJsonValue(s.parityErrors) : QJsonValue(QJsonValue::Null));
    o.insert(QStringLiteral("pauseGapMs"), static_cast<double>(pauseGapUs) / 1000.0);
    o.insert(QStringLiteral("holds"), s.holds);
    o.insert(QStringLiteral("pausedHolds"), s.pausedHolds);
    o.insert(QStringLiteral("lateHolds"), s.lateHolds);
    o.insert(QStringLiteral("ignoredHolds"), s.ignoredHolds);
    o.insert(QStringLiteral("shortHolds"), s.shortHolds);
    o.insert(QStringLiteral("maxOverrun"), s.maxOverrun);
    o.insert(QStringLiteral("overrunLimit"), s.setup.overrunLimit);
    o.insert(QStringLiteral("overrunsOverLimit"), s.overrunsOverLimit);
    o.insert(QStringLiteral("longestPauseMs"), MsOrNull(s.longestPauseUs));
    o.insert(QStringLiteral("rtsHolds"), s.rtsHolds);
    o.insert(QStringLiteral("maxAfterRtsOff"), s.maxAfterRtsOff);
    o.insert(QStringLiteral("reactions"), s.reactions);
    o.insert(QStringLiteral("meanReactionMs"), s.reactions > 0
                                                   ? QJsonValue(s.meanReactionUs() / 1000.0)
                                                   : QJsonValue(QJsonValue::Null));
    o.insert(QStringLiteral("shortestReactionMs"), MsOrNull(s.shortestReactionUs));
    o.insert(QStringLiteral("longestReactionMs"), MsOrNull(s.longestReactionUs));
    o.insert(QStringLiteral("hostHolds"), s.hostHolds);
    o.insert(QStringLiteral("maxAfterHostHold"), s.maxAfterHostHold);
    o.insert(QStringLiteral("idleGaps"), s.idleGaps);
    o.insert(QStringLiteral("longestIdleMs"), MsOrNull(s.longestIdleUs));
    QJsonArray holds;
    for (const WireHold& h : s.recentHolds) {
        QJsonObject hold;
        hold.insert(QStringLiteral("signal"), QLatin1String(HoldSignal(h.source)));
        hold.insert(QStringLiteral("atMs"), MsOrNull(s.startUs >= 0 ? h.atUs - s.startUs : -1));
        hold.insert(QStringLiteral("characters"), h.characters);
        hold.insert(QStringLiteral("end"), QLatin1String(HoldEnd(h.end)));
        hold.insert(QStringLiteral("pauseMs"), MsOrNull(h.pauseUs));
        hold.insert(QStringLiteral("overLimit"), h.overLimit);
        holds.append(hold);
    }
    o.insert(QStringLiteral("recentHolds"), holds);
    return o;
}

void TransferReport::setSettings(const ControlSettings& settings) {
    m_json.insert(QStringLiteral("settings"), settingsJson(settings));
}

void TransferReport::setPort(const QString& name, const QString& devicePath) {
    QJsonObject o;
    o.insert(QStringLiteral("name"), name);
    o.insert(QStringLiteral("device"), TextOrNull(devicePath));
    m_json.insert(QStringLiteral("port"), o);
}

void TransferReport::setTransfer(const TransferCounters& c, qint64 durationUs, qint64 movedBytes,
                                 qint64 transferUs) {
    QJsonObject received;
    received.insert(QStringLiteral("bytes"), c.bytesReceived);
    received.insert(QStringLiteral("lines"), c.linesReceived);
    QJsonObject sent;
    sent.insert(QStringLiteral("bytes"), c.bytesSent);
    sent.insert(QStringLiteral("lines"), c.linesSent);
    sent.insert(QStringLiteral("dc1"), c.dc1Sent);
    sent.insert(QStringLiteral("dc3"), c.dc3Sent);
    sent.insert(QStringLiteral("dc4"), c.dc4Sent);
    m_json.insert(QStringLiteral("received"), received);
    m_json.insert(QStringLiteral("sent"), sent);
    m_json.insert(QStringLiteral("lost"), c.bytesLost);
    m_json.insert(QStringLiteral("durationSeconds"), static_cast<double>(durationUs) / 1e6);
    m_json.insert(QStringLiteral("bytesPerSecond"),
                  transferUs > 0 ? static_cast<double>(movedBytes) * 1e6 / transferUs : 0.0);
}

void TransferReport::setCycles(const QList<SoakCycle>& cycles) {
    QJsonArray list;
    int complete = 0;
    int mismatches = 0;
    for (const SoakCycle& c : cycles) {
        list.append(cycleJson(c));
        complete += c.complete ? 1 : 0;
        mismatches += static_cast<int>(c.mismatches.size());
    }
    m_json.insert(QStringLiteral("cyclesCompleted"), complete);
    m_json.insert(QStringLiteral("mismatches"), mismatches);
    m_json.insert(QStringLiteral("cycles"), list);
}

void TransferReport::setEndpoint(const QString& endpoint, const QString& peerRequest) {
    m_json.insert(QStringLiteral("endpoint"), TextOrNull(endpoint));
    m_json.insert(QStringLiteral("peerRequest"), TextOrNull(peerRequest));
}

void TransferReport::setEnd(const QString& end, int exitCode) {
    m_json.insert(QStringLiteral("end"), end);
    m_json.insert(QStringLiteral("exitCode"), exitCode);
}

void TransferReport::setMessage(const QString& message) {
    m_json.insert(QStringLiteral("message"), message);
}

void TransferReport::setSection(const QString& key, const QJsonValue& value) {
    m_json.insert(key, value);
}

QByteArray TransferReport::toBytes() const {
    QByteArray bytes =
        QJsonDocument(WithWholeUnicode(m_json).toObject()).toJson(QJsonDocument::Indented);
    // U+FEFF at the start of a text would be taken for a byte-order mark and dropped by Qt's
    // reader (QString::fromUtf8); escaped, every reader keeps it. Its UTF-8 bytes are no part of
    // any other character, and JSON has it nowhere but in texts.
    return bytes.replace("\xEF\xBB\xBF", "\\ufeff");
}

bool TransferReport::write(const QString& path, QString* errorText) const {
    OutputWriter writer(OutputPath::examine(path));
    if (writer.open() && writer.write(toBytes()) && writer.commit())
        return true;
    if (errorText)
        *errorText = writer.errorText();
    return false;
}
