#pragma once

#include "engine/EventPass.h"
#include "engine/Panel.h"

#include <QWidget>
#include <functional>
#include <memory>

class LedLamp;
class ProgramMemory;
class ProgramView;
class QCheckBox;
class QComboBox;
class QKeyEvent;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QToolButton;
class RoundedFrame;
class ToggleSwitch;

// The operator panel: the one window that stays open while the program runs. It holds every
// control of the emulated control's tape interface and implements Panel over them. Its event
// handlers call the hooks set with setHandlers; the ones that only concern the panel's own look
// (edit indicator blink, one-shot redraw, hover face of the open key) also act by themselves.
class TMainForm : public QWidget, public Panel {
    Q_OBJECT
public:
    static constexpr int kClientWidthPx = 557;
    static constexpr int kClientHeightPx = 446;
    static constexpr int kTopBarHeightPx = 43;
    static constexpr int kPanelAreaHeightPx = 395;
    static constexpr int kDripFeedIntervalMs = 1000;
    static constexpr int kEditBlinkIntervalMs = 700;
    static constexpr int kFixDrawDelayMs = 10;
    static constexpr int kRepeatIntervalMs = 2000;

    // What the program does on each event of the panel. Unset hooks do nothing.
    struct Handlers {
        std::function<void()> FormShow;
        std::function<void()> FormActivate;
        // Returns true when it handled the key; otherwise the window handles it as usual.
        std::function<bool(QKeyEvent*)> KeyDown;
        std::function<void()> ReadButtonClick;
        std::function<void()> PunchButtonClick;
        std::function<void()> ResetButtonClick;
        std::function<void()> DeleteButtonClick;
        std::function<void()> PowerButtonClick;
        std::function<void()> Button1Click;
        std::function<void()> CTSOnClick;
        std::function<void()> CTSOffClick;
        std::function<void()> XonButtonClick;
        std::function<void()> XoffButtonClick;
        std::function<void()> EndCharClick;
        std::function<void()> DTROnButtonClick;
        std::function<void()> DTROffButtonClick;
        std::function<void()> CommPortComboChange;
        std::function<void()> Switch1Switch;
        std::function<void()> Switch2Switch;
        std::function<void()> LoadFileComboDblClick;
        std::function<void()> SpeedButton2Click;
        std::function<void()> SpeedButton2MouseEnter;
        std::function<void()> SpeedButton2MouseLeave;
        std::function<void()> MenuItem1Click;
        std::function<void()> DripFeedTimerTimer;
        std::function<void()> EditTimerTimer;
        std::function<void()> FixDrawTimerTimer;
        std::function<void()> RepeatTimerTimer;
    };

    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    void setHandlers(Handlers handlers);
    const Handlers& handlers() const;

    ProgramView* view() const { return Memo1; }
    // The load-file box's text; setting it silently runs no change event.
    QString loadFileText() const;
    void setLoadFileTextSilently(const QString& text);
    bool isLampOn(Lamp lamp) const;
    bool isEditIndicatorShown() const;
    void setSwitchOn(Switch which, bool on); // as if the operator switched it

    // Panel
    QString selectedItemText(PickList list) const override;
    int selectedIndex(PickList list) const override;
    void setSelectedIndex(PickList list, int index) override;
    QStringList items(PickList list) const override;
    void addItem(PickList list, const QString& text) override;
    void setItemText(PickList list, int index, const QString& text) override;
    QString editText(PickList list) const override;
    bool isTicked(Option option) const override;
    void setTicked(Option option, bool ticked) override;
    bool isSwitchOn(Switch which) const override;
    void setLamp(Lamp lamp, bool on) override;
    void setPortLabel(const QString& text) override;
    void setStatusText(const QString& text) override;
    QString portLabel() const override;
    QString statusText() const override;
    void setTimerActive(PanelTimer timer, bool active) override;
    bool isTimerActive(PanelTimer timer) const override;
    void setTimerInterval(PanelTimer timer, int intervalMs) override;
    int timerInterval(PanelTimer timer) const override;
    ProgramMemory& programMemory() override;
    void setActiveLine(int n) override;
    int activeLine() const override;
    void setEditIndicator(bool on) override;
    void repaintProgram() override;
    void clearErrors() override;
    void addError(const QString& entry) override;
    QStringList errors() const override;
    int referenceLineCount() const override;
    QString referenceLine(int index) const override;
    void processEvents() override;

signals:
    // Right-click on the top bar: the place for the window's own menu.
    void topBarContextMenuRequested(QPoint globalPos);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createTopBar();
    void createProgramFrame();
    void createTapeKeys();
    void createPortColumn();
    void createSignalColumn();
    void createFeedHoldAndFormat();
    void createFileLoader();
    void createHiddenControls();
    void createTimers();
    void connectEvents();
    void applyLook();

    QComboBox* pickList(PickList list) const;
    QCheckBox* checkBox(Option option) const;
    ToggleSwitch* toggleSwitch(Switch which) const;
    LedLamp* lamp(Lamp which) const;
    QTimer* timer(PanelTimer which) const;
    void reportTextChange(QComboBox* combo, QString& reported, void (TMainForm::*handler)());
    void onTopBarContextMenu(const QPoint& position);

    // Event handlers.
    void FormShow();
    void FormActivate();
    void ReadButtonClick();
    void PunchButtonClick();
    void ResetButtonClick();
    void DeleteButtonClick();
    void PowerButtonClick();
    void Button1Click();
    void CTSOnClick();
    void CTSOffClick();
    void XonButtonClick();
    void XoffButtonClick();
    void EndCharClick();
    void DTROnButtonClick();
    void DTROffButtonClick();
    void CommPortComboChange();
    void CommPortComboTextChanged();
    void CommPortComboCommitted();
    void Switch1Switch();
    void Switch2Switch();
    void LoadFileComboDblClick();
    void LoadFileComboTextChanged();
    void LoadFileComboCommitted();
    void SpeedButton2Click();
    void SpeedButton2MouseEnter();
    void SpeedButton2MouseLeave();
    void Memo1ApplyStyleLookup();
    void MenuItem1Click();
    void DripFeedTimerTimer();
    void EditTimerTimer();
    void FixDrawTimerTimer();
    void RepeatTimerTimer();

    std::unique_ptr<ProgramMemory> m_memory;
    std::unique_ptr<Handlers> m_handlers;
    QString m_commPortReported;
    QString m_loadFileReported;
    bool m_silentTextChange = false;
    EventPass m_eventPass;

    // Areas.
    QWidget* Rectangle2 = nullptr;
    QWidget* ScaledLayout1 = nullptr;
    // Top bar.
    QCheckBox* DTRAlwaysCheckBox = nullptr;
    QCheckBox* CTSAlwaysCheckBox = nullptr;
    QCheckBox* PercentCheckBox = nullptr;
    QCheckBox* CheckLinesCheckBox = nullptr;
    QLabel* Label11 = nullptr;
    // Program view.
    RoundedFrame* Rectangle1 = nullptr;
    ProgramView* Memo1 = nullptr;
    QLabel* Label1 = nullptr;
    // Tape keys.
    QPushButton* DeleteButton = nullptr;
    QPushButton* ReadButton = nullptr;
    QPushButton* PunchButton = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* DTROnButton = nullptr;
    LedLamp* DTRLed = nullptr;
    QPushButton* DTROffButton = nullptr;
    QPushButton* ResetButton = nullptr;
    QPushButton* PowerButton = nullptr;
    // Port settings.
    QLabel* Label9 = nullptr;
    QLabel* Label10 = nullptr;
    QComboBox* CommPortCombo = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QLabel* Image1 = nullptr;
    QComboBox* BaudCombo = nullptr;
    QComboBox* ModeCombo = nullptr;
    QComboBox* DataBitsCombo = nullptr;
    QComboBox* ParityCombo = nullptr;
    QComboBox* StopBitsCombo = nullptr;
    QComboBox* EndCharCombo = nullptr;
    // Line signals.
    QPushButton* CTSOn = nullptr;
    LedLamp* CTSLED = nullptr;
    QPushButton* CTSOff = nullptr;
    QPushButton* XonButton = nullptr;
    LedLamp* XonLED = nullptr;
    QPushButton* XoffButton = nullptr;
    QPushButton* EndChar = nullptr;
    // Feed hold and tape code.
    ToggleSwitch* Switch2 = nullptr;
    ToggleSwitch* Switch1 = nullptr;
    QComboBox* FormatCombo = nullptr;
    // File loader.
    QComboBox* LoadFileCombo = nullptr;
    QToolButton* SpeedButton2 = nullptr;
    QLabel* Image2 = nullptr;
    QLabel* Image3 = nullptr;
    QLabel* Image4 = nullptr;
    // Outside the client area.
    QPlainTextEdit* Memo2 = nullptr;
    QPlainTextEdit* Memo3 = nullptr;
    // Timers.
    QTimer* DripFeedTimer = nullptr;
    QTimer* EditTimer = nullptr;
    QTimer* FixDrawTimer = nullptr;
    QTimer* RepeatTimer = nullptr;
};
