#pragma once

#include "engine/ControlEngine.h"
#include "engine/ControlSettings.h"

#include <QColor>
#include <QStringList>
#include <QWidget>
#include <optional>

class ElidedLabel;
class LedLamp;
class LineCheckDialog;
class PortListBox;
class ProgramMemory;
class ProgramView;
class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QToolButton;
class RoundedFrame;
class ToggleSwitch;

// The operator panel: the one window that stays open while the program runs. It shows one
// control: its keys report what the operator asks for through signals, its lists, boxes and
// switches show and edit the control's settings (showSettings(), applyTo()), and its slots paint
// what the control reports. The only things it does by itself concern its own look: the edit
// indicator's blink, the one-shot redraw, the hover face of the open key.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kClientWidthPx = 557;
    static constexpr int kClientHeightPx = 463;
    // The check boxes, the status line and below it the last transfer's outcome.
    static constexpr int kTopBarHeightPx = 60;
    static constexpr int kPanelAreaHeightPx = 395;
    static constexpr int kEditBlinkIntervalMs = 700;
    static constexpr int kFixDrawDelayMs = 10;
    static constexpr const char* kCaption = "Kavro - by Norvane Software";

    // memory: the program memory the program view shows; it must outlive the window.
    explicit MainWindow(ProgramMemory& memory, QWidget* parent = nullptr);
    ~MainWindow() override;

    ProgramView* view() const { return m_programView; }
    // The Line Check dialog: "Use Check Lines", the reference text and the error list.
    LineCheckDialog* lineCheckDialog() const { return m_lineCheckDialog; }

    // Writes what the panel's lists, boxes and switches show into settings, leaving every field
    // the panel has no control for as it is. The control owns its settings; the panel edits them.
    void applyTo(ControlSettings& settings) const;
    // Selects the entries and ticks the boxes of settings (the switches stay as they are).
    void showSettings(const ControlSettings& settings);

    // The port list. setPortEntries fills it at start-up (no entry selected, the text kept);
    // updatePortEntries replaces the entries after a scan, keeping the selected entry selected
    // and typed text as typed, without a change event.
    void setPortEntries(const QStringList& entries);
    void updatePortEntries(const QStringList& entries);
    // Whether the port list's drop-down is open.
    bool isPortListOpen() const;
    QStringList portEntries() const;
    // Selects the first entry whose number part is n; none when no entry has it.
    void selectPortEntry(std::optional<int> n);
    // The selected entry's text; nothing when the list's text names no entry (typed over).
    std::optional<QString> selectedPortEntry() const;
    QString portText() const;

    // The reference text's lines; a line break at its very end starts no further line.
    QStringList referenceLines() const;
    // Replaces the reference text (a change of it, like typing).
    void setReferenceLines(const QStringList& lines);

    // The load-file box's text; setting it silently runs no change event.
    QString loadFileText() const;
    void setLoadFileTextSilently(const QString& text);
    bool isLampOn(Lamp lamp) const;
    // Whether the status line shows an alarm (red).
    bool isStatusAlarmShown() const;
    bool isEditIndicatorShown() const;
    // The last transfer's outcome as showTransferOutcome gave it; empty while a transfer runs.
    QString transferOutcome() const { return m_transferOutcome; }
    // The port in the title after the caption (empty: the caption alone).
    void setTitlePort(const QString& port);
    // The control played, named in the title after the caption ("FANUC"); empty for the panel.
    void setTitleControl(const QString& control);

signals:
    void readRequested();
    void punchRequested();
    void resetRequested();
    void deleteRequested();
    void powerOffRequested();
    void testProgramRequested();
    void endCharacterRequested();
    void rtsRequested(bool on);
    void dtrRequested(bool on);
    void xonRequested();
    void xoffRequested();
    // The port list's text was picked, committed or double-clicked.
    void portChosen(const QString& text);
    // The port list's drop-down is about to open.
    void portListOpening();
    // A list, box or switch that is part of the settings changed.
    void settingsChanged();
    void referenceTextChanged();
    // "Load..." of the Line Check dialog.
    void referenceLoadRequested();
    // The load-file box's text was picked, committed or double-clicked.
    void loadFileRequested(const QString& text);
    void openFileRequested();
    void saveRequested();
    void activated();
    // Right-click on the top bar, or its menu key: the place for the window's own menu.
    void topBarContextMenuRequested(QPoint globalPos);

public slots:
    void showStatusText(const QString& text);
    // The status line in red, until the next status text.
    void showStatusAlarm(const QString& text);
    // The port label; a text too long for it shows in the status line as well, in full.
    void showPortLabel(const QString& text);
    // The last transfer's outcome: kept until the next transfer starts (clearTransferOutcome).
    // While the status line shows something else, the line below it shows the outcome.
    void showTransferOutcome(const QString& text);
    void clearTransferOutcome();
    void setLamp(Lamp lamp, bool on);
    void showActiveLine(int line);
    // Starts or stops the edit indicator's blink; stopping hides it at once.
    void setEditIndicator(bool on);
    void addError(const QString& entry);
    // Beside the last error: the reference's line (hasExpected false: it has none).
    void addExpectedLine(const QString& expected, bool hasExpected);
    void clearErrors();
    void showLineCheckCounts(int cycles, int passes);
    // Opens the Line Check dialog (or brings it to the front).
    void showLineCheck();
    // The information key: shows what the port list's entries mean, beside the key.
    void showPortInformation();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showTitle();
    QString m_titlePort;
    QString m_titleControl;
    void createTopBar();
    void createProgramFrame(ProgramMemory& memory);
    void createTapeKeys();
    void createPortColumn();
    void createSignalColumn();
    void createFeedHoldAndFormat();
    void createFileLoader();
    void createLineCheckDialog();
    void setToolTips();
    void createTimers();
    void connectEvents();
    void applyLook();

    LedLamp* lamp(Lamp which) const;
    void updateOutcomeLine();
    static int selectedIndex(const QComboBox* list);
    static QString selectedText(const QComboBox* list);
    void reportTextChange(QComboBox* combo, QString& reported, void (MainWindow::*handler)());
    void onTopBarContextMenu(const QPoint& position);

    // Event handlers.
    void onShown();
    void onActivated();
    void onReadClicked();
    void onPunchClicked();
    void onResetClicked();
    void onDeleteClicked();
    void onPowerOffClicked();
    void onTestProgramClicked();
    void onRtsOnClicked();
    void onRtsOffClicked();
    void onXonClicked();
    void onXoffClicked();
    void onEndCharacterClicked();
    void onDtrOnClicked();
    void onDtrOffClicked();
    void onPortChosen();
    void onPortTextChanged();
    void onPortTextCommitted();
    void onSpeedSwitched();
    void onDripFeedSwitched();
    void onLoadFileChosen();
    void onLoadFileTextChanged();
    void onLoadFileTextCommitted();
    void onOpenClicked();
    void onOpenKeyEntered();
    void onOpenKeyLeft();
    void onViewStyleApplied();
    void onSaveTriggered();
    void onEditBlink();
    void onFixDrawDue();

    QString m_portTextReported;
    bool m_statusAlarm = false;
    QColor m_statusColour;
    QString m_loadFileReported;
    bool m_silentTextChange = false;

    // Areas.
    QWidget* m_topBar = nullptr;    // Rectangle2
    QWidget* m_panelArea = nullptr; // ScaledLayout1
    // Top bar.
    QCheckBox* m_dtrAlwaysBox = nullptr;
    QCheckBox* m_ctsAlwaysBox = nullptr;
    QCheckBox* m_secondPercentBox = nullptr;
    QToolButton* m_menuKey = nullptr;     // opens the window menu
    ElidedLabel* m_statusLabel = nullptr; // Label11
    ElidedLabel* m_outcomeLabel = nullptr;
    QString m_transferOutcome;
    // Program view.
    RoundedFrame* m_programFrame = nullptr; // Rectangle1
    ProgramView* m_programView = nullptr;   // Memo1
    QLabel* m_editIndicator = nullptr;      // Label1
    // Tape keys.
    QPushButton* m_deleteKey = nullptr;
    QPushButton* m_readKey = nullptr;
    QPushButton* m_punchKey = nullptr;
    QPushButton* m_testProgramKey = nullptr; // Button1 "(X*"
    QPushButton* m_dtrOnKey = nullptr;
    LedLamp* m_dtrLamp = nullptr;
    QPushButton* m_dtrOffKey = nullptr;
    QPushButton* m_resetKey = nullptr;
    QPushButton* m_powerKey = nullptr;
    // Port settings.
    QLabel* m_portCaption = nullptr;    // Label9 "Comm Port:"
    ElidedLabel* m_portLabel = nullptr; // Label10
    PortListBox* m_portList = nullptr;  // CommPortCombo
    QToolButton* m_infoKey = nullptr;   // SpeedButton1, the (i) beside DELETE
    QLabel* m_infoPicture = nullptr;    // Image1, the key's face
    QComboBox* m_baudList = nullptr;
    QComboBox* m_handshakeList = nullptr; // ModeCombo
    QComboBox* m_dataBitsList = nullptr;
    QComboBox* m_parityList = nullptr;
    QComboBox* m_stopBitsList = nullptr;
    QComboBox* m_endCharList = nullptr;
    // Line signals.
    QPushButton* m_rtsOnKey = nullptr;  // CTSOn
    LedLamp* m_rtsLamp = nullptr;       // CTSLED
    QPushButton* m_rtsOffKey = nullptr; // CTSOff
    QPushButton* m_xonKey = nullptr;
    LedLamp* m_xonLamp = nullptr;
    QPushButton* m_xoffKey = nullptr;
    QPushButton* m_endCharKey = nullptr; // EndChar "#20"
    // Feed hold and tape code.
    ToggleSwitch* m_dripFeedSwitch = nullptr; // Switch2
    ToggleSwitch* m_speedSwitch = nullptr;    // Switch1
    QComboBox* m_tapeCodeList = nullptr;      // FormatCombo
    // File loader.
    QComboBox* m_loadFileList = nullptr; // LoadFileCombo
    QToolButton* m_openKey = nullptr;    // SpeedButton2
    QLabel* m_openKeyFace = nullptr;     // Image2
    QLabel* m_openHoverFace = nullptr;   // Image3
    QLabel* m_openNormalFace = nullptr;  // Image4
    // The line check, in a dialog of its own (the layout placed it outside the client area).
    LineCheckDialog* m_lineCheckDialog = nullptr;
    QCheckBox* m_checkLinesBox = nullptr;      // CheckLinesCheckBox
    QPlainTextEdit* m_errorList = nullptr;     // Memo2
    QPlainTextEdit* m_referenceText = nullptr; // Memo3
    // Timers of the panel's own look.
    QTimer* m_editBlinkTimer = nullptr; // EditTimer
    QTimer* m_fixDrawTimer = nullptr;   // FixDrawTimer
};
