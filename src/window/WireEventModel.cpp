#include "window/WireEventModel.h"

#include "wire/WireRecorder.h"
#include "wire/WireText.h"

#include <QBrush>
#include <QColor>
#include <QFontDatabase>

namespace {

constexpr QRgb kReceivedColour = 0xFF9AD0FF;
constexpr QRgb kSentColour = 0xFFB8F0B0;
constexpr QRgb kLineColour = 0xFFFFD27F;
constexpr QRgb kNoteColour = 0xFFB0B0B0;
constexpr QRgb kAlarmColour = 0xFFFF5050;
constexpr QRgb kGoneColour = 0xFF707070;

const char* const kHeaders[] = {"Time (ms)", "Direction", "Text", "Raw"};

} // namespace

WireEventModel::WireEventModel(const WireRecorder& recorder, QObject* parent)
    : QAbstractTableModel(parent), m_recorder(recorder) {}

int WireEventModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_count;
}

int WireEventModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

const WireRow& WireEventModel::row(int index) const {
    return m_builder.rows()[std::size_t(index)];
}

QString WireEventModel::rowText(int index) const {
    const WireRow& r = row(index);
    if (!WireText::rowHeld(m_recorder.ring(), r))
        return QStringLiteral("(no longer held: the ring dropped it)");
    return WireText::rowText(m_recorder.ring(), r);
}

QString WireEventModel::rowRaw(int index) const {
    const WireRow& r = row(index);
    if (!m_hexShown && !(r.isData() && r.tapeCode == 2))
        return QString();
    return WireText::rowHex(m_recorder.ring(), r);
}

QVariant WireEventModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_count)
        return {};
    const WireRow& r = row(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        switch (index.column()) {
        case TimeColumn:
            return WireText::rowTime(r);
        case DirectionColumn:
            return WireText::rowDirection(r);
        case TextColumn:
            return rowText(index.row());
        case RawColumn:
            return rowRaw(index.row());
        default:
            return {};
        }
    case Qt::ForegroundRole: {
        if (!WireText::rowHeld(m_recorder.ring(), r))
            return QBrush(QColor::fromRgba(kGoneColour));
        switch (r.kind) {
        case WireRow::Kind::Received:
            return QBrush(QColor::fromRgba(kReceivedColour));
        case WireRow::Kind::Sent:
            return QBrush(QColor::fromRgba(kSentColour));
        case WireRow::Kind::Line:
            return QBrush(QColor::fromRgba(kLineColour));
        case WireRow::Kind::Note:
            return QBrush(QColor::fromRgba(kNoteColour));
        case WireRow::Kind::Alarm:
            return QBrush(QColor::fromRgba(kAlarmColour));
        }
        return {};
    }
    case Qt::FontRole:
        if (index.column() == TextColumn || index.column() == RawColumn ||
            index.column() == TimeColumn)
            return QFontDatabase::systemFont(QFontDatabase::FixedFont);
        return {};
    case Qt::TextAlignmentRole:
        if (index.column() == TimeColumn)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    default:
        return {};
    }
}

QVariant WireEventModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < ColumnCount)
        return QString::fromLatin1(kHeaders[section]);
    return {};
}

bool WireEventModel::refresh() {
    if (m_paused)
        return false;
    const WireRing& ring = m_recorder.ring();
    bool changed = false;
    // Rows whose beginning the ring dropped leave from the top.
    const qint64 first = ring.firstSeq();
    int gone = 0;
    const std::deque<WireRow>& rows = m_builder.rows();
    while (gone < m_count && rows[std::size_t(gone)].startSeq < first)
        ++gone;
    if (gone > 0) {
        beginRemoveRows(QModelIndex(), 0, gone - 1);
        m_builder.dropBefore(first);
        m_count -= gone;
        endRemoveRows();
        changed = true;
    }
    qint64 next = qMax(m_builder.nextSeq(), first);
    if (m_builder.nextSeq() >= 0 && m_builder.nextSeq() < first)
        m_builder.closeRow(); // events between were dropped unseen: nothing may join across them
    const qint64 end = qMin(ring.endSeq(), next + kEventsPerRefresh);
    const int openRow = m_builder.lastRowOpen() ? m_count - 1 : -1;
    for (; next < end; ++next) {
        if (const std::optional<WireEvent> e = ring.event(next))
            m_builder.add(*e);
    }
    const int total = int(m_builder.rows().size());
    if (openRow >= 0 && openRow < m_count) {
        emit dataChanged(index(openRow, 0), index(openRow, ColumnCount - 1));
        changed = true;
    }
    if (total > m_count) {
        beginInsertRows(QModelIndex(), m_count, total - 1);
        m_count = total;
        endInsertRows();
        changed = true;
    }
    return changed;
}

void WireEventModel::setPaused(bool paused) {
    m_paused = paused;
}

// The events not taken in yet still tell the rows to come their transfer's tape code and start.
void WireEventModel::clear() {
    beginResetModel();
    const WireRing& ring = m_recorder.ring();
    for (qint64 next = qMax(m_builder.nextSeq(), ring.firstSeq()); next < ring.endSeq(); ++next) {
        if (const std::optional<WireEvent> e = ring.event(next))
            m_builder.add(*e);
    }
    m_builder.rows().clear();
    m_builder.closeRow();
    m_count = 0;
    endResetModel();
}

void WireEventModel::setHexShown(bool shown) {
    if (m_hexShown == shown)
        return;
    m_hexShown = shown;
    if (m_count > 0)
        emit dataChanged(index(0, RawColumn), index(m_count - 1, RawColumn));
}

int WireEventModel::findRow(const QString& text, int from) const {
    if (text.isEmpty() || m_count == 0)
        return -1;
    for (int step = 1; step <= m_count; ++step) {
        const int i = (from + step) % m_count;
        if (rowText(i).contains(text, Qt::CaseInsensitive) ||
            rowRaw(i).contains(text, Qt::CaseInsensitive))
            return i;
    }
    return -1;
}
