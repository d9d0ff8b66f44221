#pragma once

#include "wire/WireRowBuilder.h"

#include <QAbstractTableModel>
#include <QString>

class WireRecorder;

// The recorded events as the monitor's rows (WireRowBuilder's grouping), for a view that shows
// a few of millions at a time: rows are built as events come (refresh()), and their texts only
// when the view asks. Rows whose events the ring has dropped leave from the top. Paused, it takes
// in nothing new (the rows shown stay; one the ring drops meanwhile says so).
class WireEventModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { TimeColumn, DirectionColumn, TextColumn, RawColumn, ColumnCount };
    // Takes in at most this many events per refresh, so the window stays responsive.
    static constexpr qint64 kEventsPerRefresh = 200000;

    explicit WireEventModel(const WireRecorder& recorder, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Takes in what was recorded since the last refresh; true when rows came or went.
    bool refresh();
    void setPaused(bool paused);
    bool isPaused() const { return m_paused; }
    // Forgets every row (the ring is the recorder's business); new events start new rows.
    void clear();
    // The raw column shows every row's bytes in hexadecimal (EIA rows always show them).
    void setHexShown(bool shown);
    bool isHexShown() const { return m_hexShown; }

    const WireRow& row(int index) const;
    QString rowText(int index) const;
    QString rowRaw(int index) const;
    // The first row after from (wrapping round) whose text or raw bytes hold text (any letter
    // case); -1 when none does.
    int findRow(const QString& text, int from) const;

private:
    const WireRecorder& m_recorder;
    WireRowBuilder m_builder;
    int m_count = 0; // rows the view knows of
    bool m_paused = false;
    bool m_hexShown = false;
};
