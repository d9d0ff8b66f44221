#include "window/WireMonitorWindow.h"

#include "wire/WireSummary.h"

#include "device/port/CommPort.h"
#include "engine/ControlEngine.h"
#include "engine/TransferSummary.h"
#include "window/LedLamp.h"
#include "window/MessageDialog.h"
#include "window/WireEventModel.h"
#include "wire/WireLogWriter.h"
#include "wire/WireText.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

constexpr QSize kStartSize(1180, 600);
constexpr int kLampSidePx = 14;
const char* const kLampNames[] = {"CTS", "DSR", "DCD", "RI"};

QString Ms(qint64 us) {
    return QLocale::c().toString(double(us) / 1000.0, 'f', 3) + QStringLiteral(" ms");
}

QString Grouped(qint64 n) {
    QString text = QString::number(n < 0 ? -n : n);
    for (qsizetype i = text.size() - 3; i > 0; i -= 3)
        text.insert(i, QLatin1Char(' '));
    return n < 0 ? QLatin1Char('-') + text : text;
}

} // namespace

WireMonitorWindow::WireMonitorWindow(ControlEngine& engine, QWidget* parent)
    : QWidget(parent, Qt::Window), m_engine(engine) {
    setObjectName(QStringLiteral("WireMonitor"));
    setWindowTitle(QStringLiteral("Kavro - Wire Monitor"));
    m_model = new WireEventModel(engine.recorder(), this);
    createWidgets();
    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("WireMonitorTimer"));
    m_timer->setInterval(kRefreshMs);
    connect(m_timer, &QTimer::timeout, this, &WireMonitorWindow::refresh);
    resize(kStartSize);
}

void WireMonitorWindow::createWidgets() {
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    m_pauseKey = new QPushButton(QStringLiteral("Pause"), this);
    m_pauseKey->setObjectName(QStringLiteral("PauseKey"));
    m_pauseKey->setCheckable(true);
    m_pauseKey->setToolTip(QStringLiteral("Stops the view; the recording goes on"));
    m_clearKey = new QPushButton(QStringLiteral("Clear"), this);
    m_clearKey->setObjectName(QStringLiteral("ClearKey"));
    m_clearKey->setToolTip(QStringLiteral("Empties the view and the recording (the measurements "
                                          "go on)"));
    m_hexBox = new QCheckBox(QStringLiteral("Hex"), this);
    m_hexBox->setObjectName(QStringLiteral("HexBox"));
    m_hexBox->setToolTip(
        QStringLiteral("Shows every row's bytes in hexadecimal (EIA rows always)"));
    m_findText = new QLineEdit(this);
    m_findText->setObjectName(QStringLiteral("FindText"));
    m_findText->setPlaceholderText(QStringLiteral("Find text or hex"));
    m_findKey = new QPushButton(QStringLiteral("Find"), this);
    m_findKey->setObjectName(QStringLiteral("FindKey"));
    m_saveKey = new QPushButton(QStringLiteral("Save..."), this);
    m_saveKey->setObjectName(QStringLiteral("SaveKey"));
    m_saveKey->setToolTip(QStringLiteral("Writes the recorded events as a text log, or as CSV "
                                         "when the name ends in .csv"));
    bar->addWidget(m_pauseKey);
    bar->addWidget(m_clearKey);
    bar->addWidget(m_hexBox);
    bar->addSpacing(12);
    bar->addWidget(m_findText, 1);
    bar->addWidget(m_findKey);
    bar->addWidget(m_saveKey);
    bar->addSpacing(12);
    for (int i = 0; i < 4; ++i) {
        m_lamps[i] = new LedLamp(this);
        m_lamps[i]->setObjectName(QLatin1String(kLampNames[i]) + QStringLiteral("Lamp"));
        m_lamps[i]->setFixedSize(kLampSidePx, kLampSidePx);
        m_lamps[i]->setUnknown();
        m_lamps[i]->setToolTip(QStringLiteral("%1 as the port reports it; grey: unknown (a port "
                                              "without modem lines, or closed)")
                                   .arg(QLatin1String(kLampNames[i])));
        bar->addWidget(m_lamps[i]);
        bar->addWidget(new QLabel(QLatin1String(kLampNames[i]), this));
    }
    layout->addLayout(bar);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    m_view = new QTreeView(splitter);
    m_view->setObjectName(QStringLiteral("WireEventView"));
    m_view->setModel(m_model);
    m_view->setRootIsDecorated(false);
    m_view->setUniformRowHeights(true);
    m_view->setAlternatingRowColors(true);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setAllColumnsShowFocus(true);
    m_view->header()->setStretchLastSection(true);
    m_view->setColumnWidth(WireEventModel::TimeColumn, 110);
    m_view->setColumnWidth(WireEventModel::DirectionColumn, 75);
    m_view->setColumnWidth(WireEventModel::TextColumn, 280);
    m_summary = new QPlainTextEdit(splitter);
    m_summary->setObjectName(QStringLiteral("WireSummary"));
    m_summary->setReadOnly(true);
    m_summary->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_summary->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    splitter->setSizes({600, 540});
    layout->addWidget(splitter, 1);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("WireStatus"));
    layout->addWidget(m_status);

    connect(m_pauseKey, &QPushButton::toggled, this, &WireMonitorWindow::onPause);
    connect(m_clearKey, &QPushButton::clicked, this, &WireMonitorWindow::onClear);
    connect(m_hexBox, &QCheckBox::toggled, m_model, &WireEventModel::setHexShown);
    connect(m_findKey, &QPushButton::clicked, this, &WireMonitorWindow::findNext);
    connect(m_findText, &QLineEdit::returnPressed, this, &WireMonitorWindow::findNext);
    connect(m_saveKey, &QPushButton::clicked, this, &WireMonitorWindow::onSave);
}

void WireMonitorWindow::showAndRaise() {
    show();
    raise();
    activateWindow();
}

void WireMonitorWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
    m_view->scrollToBottom();
    m_timer->start();
}

void WireMonitorWindow::hideEvent(QHideEvent* event) {
    m_timer->stop();
    QWidget::hideEvent(event);
}

void WireMonitorWindow::refresh() {
    QScrollBar* bar = m_view->verticalScrollBar();
    const bool atBottom = bar->value() >= bar->maximum() - 1;
    if (m_model->refresh() && atBottom && !m_model->isPaused())
        m_view->scrollToBottom();
    m_summary->setPlainText(summaryText());
    updateLamps();
    updateStatus();
}

void WireMonitorWindow::updateLamps() {
    const std::optional<ModemInputs> inputs = m_engine.comm().ModemInputsNow();
    const bool states[] = {inputs && inputs->cts, inputs && inputs->dsr, inputs && inputs->dcd,
                           inputs && inputs->ri};
    for (int i = 0; i < 4; ++i) {
        if (inputs)
            m_lamps[i]->setOn(states[i]);
        else
            m_lamps[i]->setUnknown();
    }
}

void WireMonitorWindow::updateStatus() {
    const WireRing& ring = m_engine.recorder().ring();
    m_status->setText(QStringLiteral("%1 rows; %2 events held in %3 of %4; %5 dropped%6")
                          .arg(Grouped(m_model->rowCount()), Grouped(ring.count()),
                               ByteSizeText(ring.memoryBytes()), ByteSizeText(ring.limitBytes()),
                               Grouped(ring.droppedEvents()),
                               m_model->isPaused() ? QStringLiteral("; view paused") : QString()));
}

QString WireMonitorWindow::summaryText() const {
    const WireRecorder& recorder = m_engine.recorder();
    const WireStats& s = recorder.stats();
    const qint64 now = recorder.now();
    const QLocale c = QLocale::c();
    QStringList lines;
    if (s.startUs < 0) {
        lines << QStringLiteral("No transfer yet.");
    } else {
        lines << s.setup.transferName() + QStringLiteral("  ") + s.setup.describe();
        lines << QStringLiteral("%1, %2 s")
                     .arg(s.running ? QStringLiteral("running")
                                    : QStringLiteral("ended: ") + s.endReason,
                          c.toString(double(s.durationUs(now)) / 1e6, 'f', 3));
        const auto counts = [](qint64 bytes, qint64 lines) {
            return QStringLiteral("%1 %2, %3 %4")
                .arg(Grouped(bytes), CountNoun(bytes, "byte", "bytes"), Grouped(lines),
                     CountNoun(lines, "line", "lines"));
        };
        lines << QStringLiteral("Received    ") + counts(s.bytesReceived, s.linesReceived);
        lines << QStringLiteral("Sent        ") + counts(s.bytesSent, s.linesSent);
        lines << QStringLiteral("Rate        %1/s, %2 % of the line")
                     .arg(ByteSizeText(qint64(s.bytesPerSecond())),
                          c.toString(100.0 * s.lineShare(), 'f', 0));
        lines << QStringLiteral("            (%1 characters/s)")
                     .arg(c.toString(s.setup.lineCharactersPerSecond(), 'f', 0));
        QString parity;
        if (s.parityErrors >= 0)
            parity = Grouped(s.parityErrors) + QStringLiteral(" errors");
        else if (s.setup.transfer != WireSetup::Transfer::Read)
            parity = QStringLiteral("not checked (only in READ)");
        else if (s.setup.tapeCode == 1)
            parity = QStringLiteral("not checked (ISO with 7 data bits)");
        else
            parity = QStringLiteral("not checked (ASCII)");
        lines << QStringLiteral("Parity      ") + parity;
        lines << QStringLiteral("Idle > 1 s  %1%2")
                     .arg(s.idleGaps)
                     .arg(s.longestIdleUs >= 0 ? QStringLiteral(", longest ") + Ms(s.longestIdleUs)
                                               : QString());
    }
    lines << QString() << WireSummary::measurementLines(s);
    const QStringList recent = WireSummary::recentHoldLines(s, kRecentHoldsShown);
    if (!recent.isEmpty())
        lines << QString() << recent;
    lines << QString() << WireSummary::definitionLines(recorder.measurements().pauseGapUs());
    return lines.join(QLatin1Char('\n'));
}

bool WireMonitorWindow::findNext() {
    const QModelIndex current = m_view->currentIndex();
    const int found = m_model->findRow(m_findText->text(), current.isValid() ? current.row() : -1);
    if (found < 0)
        return false;
    const QModelIndex index = m_model->index(found, WireEventModel::TextColumn);
    m_view->setCurrentIndex(index);
    m_view->scrollTo(index, QAbstractItemView::PositionAtCenter);
    return true;
}

void WireMonitorWindow::onPause(bool paused) {
    m_model->setPaused(paused);
    m_pauseKey->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    if (!paused)
        refresh();
    updateStatus();
}

void WireMonitorWindow::onClear() {
    m_model->clear();
    m_engine.recorder().clear();
    refresh();
}

bool WireMonitorWindow::saveLog(const QString& path, QString* error) {
    return WireLogWriter::write(m_engine.recorder().ring(), path, error);
}

void WireMonitorWindow::onSave() {
    QString filter;
    const QString start = m_lastFolder.isEmpty() ? QDir::homePath() : m_lastFolder;
    QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Save the wire log"), start + QStringLiteral("/wire.log"),
        QStringLiteral("Text log (*.log *.txt);;CSV of events (*.csv)"), &filter);
    if (path.isEmpty())
        return;
    if (filter.startsWith(QStringLiteral("CSV")) && QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".csv");
    m_lastFolder = QFileInfo(path).absolutePath();
    QString error;
    if (!saveLog(path, &error))
        ShowMessageBox(QStringLiteral("Save the wire log"),
                       QStringLiteral("Cannot write %1: %2").arg(path, error), this);
}
