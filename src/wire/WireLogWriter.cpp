#include "wire/WireLogWriter.h"

#include "wire/WireText.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSaveFile>

namespace {

QString CsvField(const QString& text) {
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

WireLogWriter::Format WireLogWriter::formatFor(const QString& path) {
    return path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive) ? Format::Csv : Format::Text;
}

WireLogWriter::WireLogWriter(QIODevice& out, Format format) : m_out(out), m_format(format) {}

void WireLogWriter::writeLine(const QString& line) {
    m_out.write(line.toUtf8());
    m_out.write("\n", 1);
}

void WireLogWriter::writeHeader(const QString& title) {
    if (m_format == Format::Csv) {
        writeLine(QStringLiteral("seq,time_us,since_transfer_us,event,bytes,hex,text,under_way"));
        return;
    }
    writeLine(QStringLiteral("# ") + title);
    writeLine(
        QStringLiteral("# time: ms since the transfer started; from host = received by Kavro, "
                       "to host = sent by Kavro"));
}

void WireLogWriter::add(const WireRing& ring, qint64 seq) {
    const std::optional<WireEvent> e = ring.event(seq);
    if (!e)
        return;
    m_rows.add(*e);
    if (m_format == Format::Csv) {
        // Only the context counts here: the rows go.
        m_rows.rows().clear();
        m_rows.closeRow();
        writeEvent(*e);
        return;
    }
    // Every row but an open last one is complete.
    std::deque<WireRow>& rows = m_rows.rows();
    const std::size_t complete = rows.size() - (m_rows.lastRowOpen() ? 1 : 0);
    for (std::size_t i = 0; i < complete; ++i)
        writeRow(ring, rows[i]);
    rows.erase(rows.begin(), rows.begin() + std::ptrdiff_t(complete));
}

void WireLogWriter::finish(const WireRing& ring) {
    if (m_format == Format::Text) {
        for (const WireRow& row : m_rows.rows())
            writeRow(ring, row);
    }
    m_rows.rows().clear();
    m_rows.closeRow();
}

void WireLogWriter::writeRow(const WireRing& ring, const WireRow& row) {
    if (!WireText::rowHeld(ring, row)) {
        writeLine(QStringLiteral("%1  %2  (no longer held: the ring dropped it)")
                      .arg(WireText::rowTime(row), 12)
                      .arg(WireText::rowDirection(row), -9));
        return;
    }
    QString line = QStringLiteral("%1  %2  %3")
                       .arg(WireText::rowTime(row), 12)
                       .arg(WireText::rowDirection(row), -9)
                       .arg(WireText::rowText(ring, row));
    if (row.isData() && row.tapeCode == 2)
        line += QStringLiteral(" | ") + WireText::rowHex(ring, row);
    writeLine(line);
}

void WireLogWriter::writeEvent(const WireEvent& e) {
    const WireRowBuilder::Context& context = m_rows.context();
    const bool bytes = e.kind == WireEventKind::Received || e.kind == WireEventKind::Sent;
    QString text;
    if (bytes) {
        for (qint32 i = 0; i < e.size; ++i)
            WireText::appendByte(text, static_cast<unsigned char>(e.data[i]),
                                 context.setup.tapeCode, e.has(WireFlag::Signal),
                                 e.kind == WireEventKind::Received, context.punching);
    } else {
        text = WireText::eventText(e);
    }
    const bool underWay =
        (e.kind == WireEventKind::Sent && e.has(WireFlag::Signal)) || e.kind == WireEventKind::Rts;
    const QString since =
        context.transferSeen ? QString::number(e.timeUs - context.baseUs) : QString();
    writeLine(
        QStringLiteral("%1,%2,%3,%4,%5,%6,%7,%8")
            .arg(e.seq)
            .arg(e.timeUs)
            .arg(since, WireText::eventName(e))
            .arg(bytes ? e.size : 0)
            .arg(bytes ? QString::fromLatin1(e.bytes().toByteArray().toHex().toUpper()) : QString(),
                 CsvField(text), underWay ? QString::number(e.aux) : QString()));
}

bool WireLogWriter::write(const WireRing& ring, const QString& path, QString* error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    WireLogWriter writer(file, formatFor(path));
    writer.writeHeader(
        QStringLiteral("Kavro wire log, saved %1: events %2 to %3 (%4 dropped before)")
            .arg(QDateTime::currentDateTime().toString(Qt::ISODate))
            .arg(ring.firstSeq())
            .arg(ring.endSeq() - 1)
            .arg(ring.droppedEvents()));
    for (qint64 seq = ring.firstSeq(); seq < ring.endSeq(); ++seq)
        writer.add(ring, seq);
    writer.finish(ring);
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}
