#include "window/HostCheckDialog.h"

#include "check/CheckProgram.h"
#include "check/HostCheck.h"
#include "engine/ControlEngine.h"
#include "window/CheckChartWidget.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

HostCheckDialog::HostCheckDialog(ControlEngine& engine, QWidget* parent)
    : QDialog(parent), m_engine(engine) {
    setObjectName(QStringLiteral("HostCheckDialog"));
    setWindowTitle(tr("Check Host"));
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    m_status = new QLabel(tr("Runs READ, holds, RESET, PUNCH and the line checks against a host "
                             "that answers on its own, with the panel's settings."),
                          this);
    m_status->setWordWrap(true);
    layout->addWidget(m_status);
    m_table = new QTableWidget(0, 4, this);
    m_table->setHorizontalHeaderLabels({tr("test"), tr("verdict"), tr("figure"), tr("why")});
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->hide();
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setWordWrap(true);
    layout->addWidget(m_table, 2);
    m_chart = new CheckChartWidget(this);
    layout->addWidget(m_chart, 1);
    auto* keys = new QHBoxLayout;
    keys->addStretch();
    m_runKey = new QPushButton(tr("Run"), this);
    m_closeKey = new QPushButton(tr("Close"), this);
    keys->addWidget(m_runKey);
    keys->addWidget(m_closeKey);
    layout->addLayout(keys);
    connect(m_runKey, &QPushButton::clicked, this, &HostCheckDialog::runCheck);
    connect(m_closeKey, &QPushButton::clicked, this, &QDialog::close);
    connect(m_table, &QTableWidget::currentCellChanged, this,
            [this](int row) { showChartOfRow(row); });
    resize(820, 560);
}

HostCheckDialog::~HostCheckDialog() {
    if (m_check && !m_check->isDone())
        m_check->stop();
    m_check.reset();
}

void HostCheckDialog::showAndRaise() {
    show();
    raise();
    activateWindow();
}

bool HostCheckDialog::isRunning() const {
    return m_check && !m_check->isDone();
}

void HostCheckDialog::runCheck() {
    if (isRunning())
        return;
    m_table->setRowCount(0);
    m_chart->setTimeline({});
    if (!m_engine.comm().Active()) {
        m_status->setText(tr("The port is not open: %1").arg(m_engine.portLabel()));
        return;
    }
    // Overruns and reactions mean on a pty what they mean on a UART only at the line's pace.
    ControlSettings settings = m_engine.settings();
    m_restoreLineRate = !settings.emulateLineRate;
    settings.emulateLineRate = true;
    m_engine.setSettings(settings);
    const QStringList program = CheckProgram();
    m_check = std::make_unique<HostCheck>(m_engine, program,
                                          tr("built-in (%1 lines)").arg(program.size()));
    connect(m_check.get(), &HostCheck::testFinished, this, &HostCheckDialog::onTestFinished);
    connect(m_check.get(), &HostCheck::finished, this, &HostCheckDialog::onCheckFinished);
    connect(m_check.get(), &HostCheck::testStarted, this, [this](int number, const QString& name) {
        m_status->setText(tr("Running test %1: %2 ...").arg(number).arg(name));
    });
    m_runKey->setEnabled(false);
    m_check->start();
}

void HostCheckDialog::onTestFinished(const CheckResult& result) {
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    const auto item = [](const QString& text) { return new QTableWidgetItem(text); };
    m_table->setItem(row, 0, item(QStringLiteral("%1 %2").arg(result.number).arg(result.name)));
    auto* verdict = item(CheckResult::verdictText(result.verdict));
    verdict->setForeground(result.verdict == CheckResult::Verdict::Pass ? QColor(0x1e, 0x7d, 0x32)
                           : result.verdict == CheckResult::Verdict::Fail
                               ? QColor(0xb7, 0x1c, 0x1c)
                               : QColor(0x77, 0x77, 0x77));
    m_table->setItem(row, 1, verdict);
    m_table->setItem(row, 2, item(result.figure));
    m_table->setItem(row, 3, item(result.why));
    m_table->item(row, 3)->setToolTip(result.why);
    m_table->resizeRowToContents(row);
    m_table->setCurrentCell(row, 0);
}

void HostCheckDialog::onCheckFinished() {
    if (m_restoreLineRate) {
        ControlSettings settings = m_engine.settings();
        settings.emulateLineRate = false;
        m_engine.setSettings(settings);
    }
    // The table in the order of the tests.
    m_table->setRowCount(0);
    const CheckRun& run = m_check->run();
    for (const CheckResult& r : run.results)
        onTestFinished(r);
    m_status->setText(run.passed()
                          ? tr("%1 passed: the host works with this control.")
                                .arg(run.count(CheckResult::Verdict::Pass))
                          : tr("%1 failed: the host does not work with this control yet; see why.")
                                .arg(run.count(CheckResult::Verdict::Fail)));
    m_runKey->setEnabled(true);
    emit checkFinished(run.passed());
}

void HostCheckDialog::showChartOfRow(int row) {
    if (!m_check || row < 0)
        return;
    const QList<CheckResult>& results = m_check->run().results;
    const QString name = m_table->item(row, 0) ? m_table->item(row, 0)->text() : QString();
    for (const CheckResult& r : results) {
        if (QStringLiteral("%1 %2").arg(r.number).arg(r.name) == name) {
            m_chart->setTimeline(r.timeline);
            return;
        }
    }
}

void HostCheckDialog::closeEvent(QCloseEvent* event) {
    if (isRunning())
        m_check->stop();
    QDialog::closeEvent(event);
}
