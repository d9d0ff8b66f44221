#pragma once

#include <QWidget>

class ControlEngine;
class LedLamp;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QTreeView;
class WireEventModel;

// The wire monitor: what passed the control's port, row by row (every byte and line change with
// its time), the measurements of the transfer, and the modem inputs as lamps (grey when the port
// has no modem lines). A window of its own, resizable, beside the panel; it follows the
// recording every kRefreshMs while shown. Pause stops the view (the recording goes on), Clear
// empties the view and the recording, Find looks for a text in the rows, Save writes the recorded
// events as a text log (or CSV when the name ends in .csv).
class WireMonitorWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 100;
    static constexpr int kRecentHoldsShown = 8;

    explicit WireMonitorWindow(ControlEngine& engine, QWidget* parent = nullptr);

    WireEventModel& model() { return *m_model; }
    QTreeView* view() const { return m_view; }

    // Shows the window, or brings it to the front when it is open.
    void showAndRaise();
    // Takes in what was recorded and repaints the summary and the lamps (the timer does this).
    void refresh();
    // The summary pane's text.
    QString summaryText() const;
    // Looks for the find box's text from the current row on; false when no row holds it.
    bool findNext();
    // Writes the recorded events to path (CSV when it ends in .csv); false with error on failure.
    bool saveLog(const QString& path, QString* error = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void createWidgets();
    void updateLamps();
    void updateStatus();
    void onPause(bool paused);
    void onClear();
    void onSave();

    ControlEngine& m_engine;
    WireEventModel* m_model = nullptr;
    QTreeView* m_view = nullptr;
    QPlainTextEdit* m_summary = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_pauseKey = nullptr;
    QPushButton* m_clearKey = nullptr;
    QCheckBox* m_hexBox = nullptr;
    QLineEdit* m_findText = nullptr;
    QPushButton* m_findKey = nullptr;
    QPushButton* m_saveKey = nullptr;
    LedLamp* m_lamps[4] = {};
    QTimer* m_timer = nullptr;
    QString m_lastFolder;
};
