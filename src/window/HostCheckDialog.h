#pragma once

#include <QDialog>
#include <memory>

class CheckChartWidget;
class ControlEngine;
class HostCheck;
class QLabel;
class QPushButton;
class QTableWidget;
struct CheckResult;

// "Check Host..." of the window menu: runs the host check (HostCheck) on the panel's control with
// the panel's settings, the line rate emulated, and shows the verdicts in a table (test, verdict,
// figure, why) and the chart of the test picked in it. It does not block the window: the panel
// stays live and shows the transfers as they run. The panel's settings are put back when the
// check ends; closing the dialog while it runs stops the check (RESET).
class HostCheckDialog : public QDialog {
    Q_OBJECT
public:
    HostCheckDialog(ControlEngine& engine, QWidget* parent = nullptr);
    ~HostCheckDialog() override;

    void showAndRaise();
    // Starts the check (the Run key); nothing while one runs.
    void runCheck();
    bool isRunning() const;
    QTableWidget* table() const { return m_table; }
    CheckChartWidget* chart() const { return m_chart; }
    QLabel* statusLabel() const { return m_status; }

signals:
    void checkFinished(bool passed);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void onTestFinished(const CheckResult& result);
    void onCheckFinished();
    void showChartOfRow(int row);

    ControlEngine& m_engine;
    std::unique_ptr<HostCheck> m_check;
    QTableWidget* m_table = nullptr;
    CheckChartWidget* m_chart = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_runKey = nullptr;
    QPushButton* m_closeKey = nullptr;
    bool m_restoreLineRate = false;
};
