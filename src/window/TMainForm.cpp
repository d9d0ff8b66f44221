#include "window/TMainForm.h"

#include "window/DarkStyle.h"
#include "window/ElidedLabel.h"
#include "window/LedLamp.h"
#include "window/LineCheckDialog.h"
#include "window/PanelPictures.h"
#include "window/PortListBox.h"
#include "window/ProgramView.h"
#include "window/RoundedFrame.h"
#include "window/ToggleSwitch.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>

namespace {

constexpr QRgb kClientFill = 0xFF000000;
constexpr QRgb kFrameStroke = 0xFFF0FFFF;
constexpr int kFrameStrokeWidthPx = 3;
constexpr int kFrameCornerRadiusPx = 25;
constexpr QRgb kEditIndicatorColour = 0xFF00FF00;
constexpr QRgb kStatusAlarmColour = 0xFFFF3030;
constexpr int kEditIndicatorPixelSize = 14;
constexpr int kFolderSourcePx = 48;
constexpr int kInformationSignPx = 16;
constexpr int kPanelFontPixelSize = 11;
// Room left between a message label and the window's right edge.
constexpr int kMessageMarginPx = 4;

// Default sizes of the panel's kinds of control.
constexpr QSize kKeySize(80, 22);
constexpr QSize kCheckBoxSize(120, 19);
constexpr QSize kLabelSize(120, 17);
// The layout gives the Speed switch 78 px, which runs past the window's right edge and cuts off
// its "OFF"; 50 px end just inside it.
constexpr QSize kSwitchSize(50, 27);
constexpr QSize kSignalKeySize(60, 22);

const char* const kPowerButtonSheet =
    "QPushButton#PowerButton { background-color: #FF0000; color: #FFFFFF; font-weight: bold;"
    " border: 1px solid #C1C1C1; border-radius: 3px; }"
    "QPushButton#PowerButton:pressed { background-color: qradialgradient(cx:0.5, cy:0.5,"
    " radius:0.75, fx:0.5, fy:0.5, stop:0 #FF0000, stop:0.7 #D00000, stop:1 #500000); }";

template <class W> W* Make(QWidget* parent, const char* name, const QRect& geometry) {
    auto* widget = new W(parent);
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(geometry);
    return widget;
}

QPushButton* MakeKey(QWidget* parent, const char* name, const QString& text,
                     const QRect& geometry) {
    auto* key = Make<QPushButton>(parent, name, geometry);
    key->setText(text);
    key->setAutoDefault(false);
    return key;
}

QCheckBox* MakeCheckBox(QWidget* parent, const char* name, const QString& text,
                        const QRect& geometry) {
    auto* box = Make<QCheckBox>(parent, name, geometry);
    box->setText(text);
    return box;
}

// Captions let the mouse through to whatever lies under them.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, const QRect& geometry) {
    auto* label = Make<QLabel>(parent, name, geometry);
    label->setText(text);
    label->setWordWrap(false);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// A label whose text the program sets while it runs: one line, elided with the whole text as its
// tooltip, so it takes the mouse (for the tooltip) and passes right-clicks on to its parent.
ElidedLabel* MakeMessageLabel(QWidget* parent, const char* name, const QString& text,
                              const QRect& geometry) {
    auto* label = Make<ElidedLabel>(parent, name, geometry);
    label->setText(text);
    return label;
}

// A caption that grows with its text.
QLabel* MakeGrowingLabel(QWidget* parent, const char* name, const QString& text, QPoint place) {
    auto* label = MakeLabel(parent, name, text, QRect(place, kLabelSize));
    label->adjustSize();
    return label;
}

QComboBox* MakeList(QWidget* parent, const char* name, const QStringList& items,
                    const QRect& geometry, bool editable) {
    auto* combo = Make<QComboBox>(parent, name, geometry);
    combo->setEditable(editable);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->addItems(items);
    if (editable)
        combo->setCompleter(nullptr);
    combo->setCurrentIndex(-1);
    if (editable)
        combo->setEditText(QString());
    return combo;
}

QLabel* MakePicture(QWidget* parent, const char* name, const QPixmap& pixmap,
                    const QRect& geometry) {
    auto* picture = Make<QLabel>(parent, name, geometry);
    picture->setPixmap(pixmap);
    picture->setScaledContents(true);
    picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    return picture;
}

QTimer* MakeTimer(QObject* parent, const char* name, int intervalMs) {
    auto* timer = new QTimer(parent);
    timer->setObjectName(QLatin1String(name));
    timer->setInterval(intervalMs);
    return timer;
}

} // namespace

TMainForm::TMainForm(ProgramMemory& memory, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QLatin1String(kCaption));
    setFixedSize(kClientWidthPx, kClientHeightPx);
    QFont panelFont = font();
    panelFont.setPixelSize(kPanelFontPixelSize);
    setFont(panelFont);

    m_topBar = Make<QWidget>(this, "Rectangle2", QRect(0, 0, kClientWidthPx, kTopBarHeightPx));
    m_panelArea = Make<QWidget>(this, "ScaledLayout1",
                                QRect(0, kTopBarHeightPx, kClientWidthPx, kPanelAreaHeightPx));
    createTopBar();
    createProgramFrame(memory);
    createTapeKeys();
    createPortColumn();
    createSignalColumn();
    createFeedHoldAndFormat();
    createFileLoader();
    createLineCheckDialog();
    setToolTips();
    createTimers();
    applyLook();
    connectEvents();
}

// The view goes before the program memory it shows, which the window does not own.
TMainForm::~TMainForm() {
    delete m_programView;
}

// ---- building the panel ----

void TMainForm::createTopBar() {
    QWidget* bar = m_topBar;
    m_dtrAlwaysBox = MakeCheckBox(bar, "DTRAlwaysCheckBox", QStringLiteral("DTR/DSR Always On"),
                                  {16, 4, 143, 19});
    m_ctsAlwaysBox = MakeCheckBox(bar, "CTSAlwaysCheckBox", QStringLiteral("CTS/RTS Always On"),
                                  {218, 4, 147, 19});
    m_secondPercentBox = MakeCheckBox(bar, "PercentCheckBox", QStringLiteral("Stop on Second %"),
                                      QRect({400, 4}, kCheckBoxSize));
    m_statusLabel = MakeMessageLabel(bar, "Label11", QStringLiteral("---"),
                                     {9, 28, kClientWidthPx - 9 - kMessageMarginPx, 16});
    m_topBar->setContextMenuPolicy(Qt::CustomContextMenu);
}

void TMainForm::createProgramFrame(ProgramMemory& memory) {
    m_programFrame = new RoundedFrame(QColor::fromRgba(kFrameStroke), kFrameStrokeWidthPx,
                                      kFrameCornerRadiusPx, m_panelArea);
    m_programFrame->setObjectName(QStringLiteral("Rectangle1"));
    m_programFrame->setGeometry(8, 6, 321, 275);

    m_programView = new ProgramView(&memory, m_programFrame);
    m_programView->setObjectName(QStringLiteral("Memo1"));
    m_programView->setGeometry(12, 8, 297, 257);

    m_editIndicator =
        MakeLabel(m_programFrame, "Label1", QStringLiteral("Edit"), {240, 252, 51, 23});
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(kEditIndicatorPixelSize);
    font.setBold(true);
    m_editIndicator->setFont(font);
    QPalette palette = m_editIndicator->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(kEditIndicatorColour));
    m_editIndicator->setPalette(palette);
    m_editIndicator->hide();
}

void TMainForm::createTapeKeys() {
    QWidget* area = m_panelArea;
    m_deleteKey = MakeKey(area, "DeleteButton", QStringLiteral("DELETE"), {46, 290, 65, 31});
    m_readKey = MakeKey(area, "ReadButton", QStringLiteral("READ"), {136, 290, 61, 31});
    m_punchKey = MakeKey(area, "PunchButton", QStringLiteral("PUNCH"), {226, 290, 57, 31});
    m_testProgramKey = MakeKey(area, "Button1", QStringLiteral("(X*"), {12, 320, 25, 22});
    m_dtrOnKey = MakeKey(area, "DTROnButton", QStringLiteral("DTR On"), QRect({64, 359}, kKeySize));
    m_dtrLamp = Make<LedLamp>(area, "DTRLed", {154, 361, 19, 19});
    m_dtrOffKey =
        MakeKey(area, "DTROffButton", QStringLiteral("DTR Off"), QRect({180, 358}, kKeySize));
    m_resetKey = MakeKey(area, "ResetButton", QStringLiteral("RESET"), {306, 358, 80, 22});
    m_powerKey = MakeKey(area, "PowerButton", QStringLiteral("POWER OFF"), {408, 358, 86, 22});
}

void TMainForm::createPortColumn() {
    QWidget* area = m_panelArea;
    m_portCaption = MakeLabel(area, "Label9", QStringLiteral("Comm Port:"), {326, 4, 73, 16});
    m_portCaption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_portLabel = MakeMessageLabel(area, "Label10", QStringLiteral("---"),
                                   {403, 4, kClientWidthPx - 403 - kMessageMarginPx, 16});
    m_portList = new PortListBox(area);
    m_portList->setObjectName(QStringLiteral("CommPortCombo"));
    m_portList->setGeometry(340, 22, 181, 22);
    m_portList->setEditable(true);
    m_portList->setInsertPolicy(QComboBox::NoInsert);
    m_portList->setCompleter(nullptr);
    m_portList->setCurrentIndex(-1);
    m_portList->setEditText(QString());
    m_infoKey = Make<QToolButton>(area, "SpeedButton1", {520, 36, 29, 25});
    m_infoKey->setAutoRaise(true);
    m_infoKey->setFocusPolicy(Qt::NoFocus);
    m_infoPicture = MakePicture(area, "Image1", InformationSignPixmap(kInformationSignPx),
                                {13, 284, kInformationSignPx, kInformationSignPx});

    MakeLabel(area, "Label2", QStringLiteral("Baud"), QRect({346, 48}, kLabelSize));
    m_baudList = MakeList(area, "BaudCombo",
                          {"1200", "2400", "4800", "9600", "14400", "19200", "38400", "115200"},
                          {340, 64, 70, 22}, false);
    MakeLabel(area, "Label3", QStringLiteral("Flow Control"), QRect({346, 92}, kLabelSize));
    m_handshakeList =
        MakeList(area, "ModeCombo", {"Xon/Xoff", "CTS/RTS", "None"}, {340, 109, 70, 22}, false);
    MakeLabel(area, "Label4", QStringLiteral("Data Bits"), QRect({346, 136}, kLabelSize));
    m_dataBitsList = MakeList(area, "DataBitsCombo", {"7", "8"}, {340, 153, 70, 22}, false);
    MakeLabel(area, "Label5", QStringLiteral("Parity"), QRect({346, 180}, kLabelSize));
    m_parityList =
        MakeList(area, "ParityCombo", {"Even", "Odd", "None"}, {340, 197, 70, 22}, false);
    MakeLabel(area, "Label6", QStringLiteral("Stop Bits"), QRect({348, 225}, kLabelSize));
    m_stopBitsList = MakeList(area, "StopBitsCombo", {"1", "2"}, {342, 242, 70, 22}, false);
    MakeLabel(area, "Label7", QStringLiteral("End Char"), QRect({344, 270}, kLabelSize));
    m_endCharList = MakeList(area, "EndCharCombo", {"#3", "#4", "#20"}, {344, 286, 61, 22}, false);
}

void TMainForm::createSignalColumn() {
    QWidget* area = m_panelArea;
    m_rtsOnKey = MakeKey(area, "CTSOn", QStringLiteral("CTS On"), QRect({434, 57}, kSignalKeySize));
    m_rtsLamp = Make<LedLamp>(area, "CTSLED", {500, 72, 17, 19});
    m_rtsOffKey =
        MakeKey(area, "CTSOff", QStringLiteral("CTS Off"), QRect({434, 85}, kSignalKeySize));
    m_xonKey = MakeKey(area, "XonButton", QStringLiteral("Xon"), QRect({434, 113}, kSignalKeySize));
    m_xonLamp = Make<LedLamp>(area, "XonLED", {500, 128, 17, 19});
    m_xoffKey =
        MakeKey(area, "XoffButton", QStringLiteral("Xoff"), QRect({434, 141}, kSignalKeySize));
    m_endCharKey =
        MakeKey(area, "EndChar", QStringLiteral("#20"), QRect({434, 169}, kSignalKeySize));
}

void TMainForm::createFeedHoldAndFormat() {
    QWidget* area = m_panelArea;
    MakeGrowingLabel(area, "Label16", QStringLiteral("Drip Feed"), {436, 198});
    m_dripFeedSwitch = Make<ToggleSwitch>(area, "Switch2", {432, 216, 66, 27});
    m_speedSwitch = Make<ToggleSwitch>(area, "Switch1", QRect({506, 208}, kSwitchSize));
    MakeGrowingLabel(area, "Label13", QStringLiteral("Speed"), {506, 228});
    MakeLabel(area, "Label12", QStringLiteral("Format"), {430, 244, 76, 17});
    m_tapeCodeList =
        MakeList(area, "FormatCombo", {"ASCII", "ISO", "EIA"}, {432, 262, 65, 22}, false);
}

void TMainForm::createFileLoader() {
    QWidget* area = m_panelArea;
    MakeLabel(area, "Label8", QStringLiteral("Load File"), {438, 302, 77, 16});
    m_loadFileList = MakeList(area, "LoadFileCombo",
                              {"get.nc", "save.nc", "log.nc", "reset.nc", "auto.nc", "test.nc"},
                              {338, 320, 156, 22}, true);
    m_openKey = Make<QToolButton>(area, "SpeedButton2", {498, 316, 29, 27});
    m_openKey->setAutoRaise(true);
    m_openKey->setFocusPolicy(Qt::NoFocus);
    const QPixmap whiteFolder = OpenFolderPixmap(Qt::white, kFolderSourcePx);
    m_openKeyFace = MakePicture(m_openKey, "Image2", whiteFolder, {0, 1, 27, 27});
    m_openHoverFace = MakePicture(area, "Image3", OpenFolderPixmap(Qt::black, kFolderSourcePx),
                                  {78, 288, 29, 27});
    m_openHoverFace->hide();
    m_openNormalFace = MakePicture(area, "Image4", whiteFolder, {26, 234, 29, 27});
    m_openNormalFace->hide();
}

void TMainForm::createLineCheckDialog() {
    m_lineCheckDialog = new LineCheckDialog(this);
    m_checkLinesBox = m_lineCheckDialog->checkLinesBox();
    m_errorList = m_lineCheckDialog->errorList();
    m_referenceText = m_lineCheckDialog->referenceText();
}

// Every key says in a few words what it sends or does; the lamps say what they show.
void TMainForm::setToolTips() {
    const std::pair<QWidget*, const char*> tips[] = {
        {m_dtrAlwaysBox, "With Xon/Xoff: DTR on whenever the settings are applied"},
        {m_ctsAlwaysBox, "With Xon/Xoff: RTS on whenever the settings are applied; RTS stays on "
                         "after PUNCH"},
        {m_secondPercentBox, "READ ends at the second line holding \"%\""},
        {m_deleteKey, "Empties the program memory and discards unread input"},
        {m_readKey, "Receive a program: empties the memory, sends DC1 (Xon/Xoff) or raises RTS "
                    "(CTS/RTS)"},
        {m_punchKey, "Send the program memory, each line with CR LF in the tape code, then the "
                     "end character"},
        {m_testProgramKey, "Send a 4-line test program: % (X* ) M30 %"},
        {m_dtrOnKey, "Raise DTR"},
        {m_dtrLamp, "DTR as Kavro drives it (lime: on)"},
        {m_dtrOffKey, "Drop DTR"},
        {m_resetKey, "Stop: sends DC4 DC3 (Xon/Xoff), DC3 and RTS off (CTS/RTS) or DC3 (None)"},
        {m_powerKey, "Save the panel's settings in kavro.ini and close Kavro"},
        {m_portList, "Pick a port, or type a number, COMn or a device path and press Enter"},
        {m_infoKey, "The port list: COMn is the [Ports] entry of kavro.ini, else ttyS<k> is "
                    "COM k+1, ttyUSB<k> COM 33+k, ttyACM<k> COM 65+k"},
        {m_baudList, "Baud rate"},
        {m_handshakeList, "Xon/Xoff: DC1/DC3 bytes; CTS/RTS: the RTS line; None"},
        {m_dataBitsList, "Data bits"},
        {m_parityList, "Parity"},
        {m_stopBitsList, "Stop bits"},
        {m_endCharList, "Sent after PUNCH: #3 ETX, #4 EOT, #20 DC4 (with #20 a received DC4 "
                        "ends READ)"},
        {m_rtsOnKey, "Raise RTS"},
        {m_rtsLamp, "RTS as Kavro drives it (lime: on)"},
        {m_rtsOffKey, "Drop RTS"},
        {m_xonKey, "Send DC1 (Xon)"},
        {m_xonLamp, "The last of Xon/Xoff sent by hand or by the drip feed (lime: Xon)"},
        {m_xoffKey, "Send DC3 (Xoff)"},
        {m_endCharKey, "Send one DC4"},
        {m_dripFeedSwitch, "Pause and resume the host every 1000 ms: Xoff/Xon with Xon/Xoff, "
                           "RTS off/on otherwise"},
        {m_speedSwitch, "Drip feed every 250 ms instead of 1000 ms"},
        {m_tapeCodeList, "Tape code: ASCII as is, ISO with even parity in bit 8, EIA"},
        {m_loadFileList, "Load a program file: a name in the user files folder, or a path"},
        {m_openKey, "Choose a program file to load"},
    };
    for (const auto& [widget, tip] : tips)
        widget->setToolTip(QString::fromUtf8(tip));
}

void TMainForm::createTimers() {
    m_editBlinkTimer = MakeTimer(this, "EditTimer", kEditBlinkIntervalMs);
    m_fixDrawTimer = MakeTimer(this, "FixDrawTimer", kFixDrawDelayMs);
}

void TMainForm::applyLook() {
    ApplyDarkStyle(this);
    QFont bold = m_resetKey->font();
    bold.setBold(true);
    m_resetKey->setFont(bold);
    m_powerKey->setStyleSheet(QLatin1String(kPowerButtonSheet));
    m_programView->applyStyleColours();
}

void TMainForm::connectEvents() {
    connect(m_readKey, &QPushButton::clicked, this, &TMainForm::ReadButtonClick);
    connect(m_punchKey, &QPushButton::clicked, this, &TMainForm::PunchButtonClick);
    connect(m_resetKey, &QPushButton::clicked, this, &TMainForm::ResetButtonClick);
    connect(m_deleteKey, &QPushButton::clicked, this, &TMainForm::DeleteButtonClick);
    connect(m_powerKey, &QPushButton::clicked, this, &TMainForm::PowerButtonClick);
    connect(m_testProgramKey, &QPushButton::clicked, this, &TMainForm::Button1Click);
    connect(m_rtsOnKey, &QPushButton::clicked, this, &TMainForm::CTSOnClick);
    connect(m_rtsOffKey, &QPushButton::clicked, this, &TMainForm::CTSOffClick);
    connect(m_xonKey, &QPushButton::clicked, this, &TMainForm::XonButtonClick);
    connect(m_xoffKey, &QPushButton::clicked, this, &TMainForm::XoffButtonClick);
    connect(m_endCharKey, &QPushButton::clicked, this, &TMainForm::EndCharClick);
    connect(m_dtrOnKey, &QPushButton::clicked, this, &TMainForm::DTROnButtonClick);
    connect(m_dtrOffKey, &QPushButton::clicked, this, &TMainForm::DTROffButtonClick);

    connect(m_portList, &QComboBox::currentTextChanged, this, &TMainForm::CommPortComboTextChanged);
    connect(m_portList, &PortListBox::popupAboutToShow, this, &TMainForm::portListOpening);
    connect(m_lineCheckDialog, &LineCheckDialog::loadReferenceRequested, this,
            &TMainForm::referenceLoadRequested);
    connect(m_portList->lineEdit(), &QLineEdit::editingFinished, this,
            &TMainForm::CommPortComboCommitted);
    m_portList->lineEdit()->installEventFilter(this);
    connect(m_loadFileList, &QComboBox::currentTextChanged, this,
            &TMainForm::LoadFileComboTextChanged);
    connect(m_loadFileList->lineEdit(), &QLineEdit::editingFinished, this,
            &TMainForm::LoadFileComboCommitted);
    m_loadFileList->lineEdit()->installEventFilter(this);

    // Every list, box and switch that is part of the control's settings reports its change at
    // once, so the control reads them as the operator left them, also in the middle of a transfer.
    for (QComboBox* list : {m_baudList, m_handshakeList, m_dataBitsList, m_parityList,
                            m_stopBitsList, m_endCharList, m_tapeCodeList})
        connect(list, &QComboBox::currentIndexChanged, this, &TMainForm::settingsChanged);
    for (QCheckBox* box : {m_dtrAlwaysBox, m_ctsAlwaysBox, m_secondPercentBox, m_checkLinesBox})
        connect(box, &QCheckBox::toggled, this, &TMainForm::settingsChanged);
    connect(m_referenceText, &QPlainTextEdit::textChanged, this, &TMainForm::referenceTextChanged);
    connect(m_speedSwitch, &ToggleSwitch::switched, this, &TMainForm::Switch1Switch);
    connect(m_dripFeedSwitch, &ToggleSwitch::switched, this, &TMainForm::Switch2Switch);
    connect(m_openKey, &QToolButton::clicked, this, &TMainForm::SpeedButton2Click);
    m_openKey->installEventFilter(this);
    connect(m_programView, &ProgramView::styleApplied, this, &TMainForm::Memo1ApplyStyleLookup);
    connect(m_programView, &ProgramView::saveRequested, this, &TMainForm::MenuItem1Click);
    connect(m_topBar, &QWidget::customContextMenuRequested, this, &TMainForm::onTopBarContextMenu);

    connect(m_editBlinkTimer, &QTimer::timeout, this, &TMainForm::EditTimerTimer);
    connect(m_fixDrawTimer, &QTimer::timeout, this, &TMainForm::FixDrawTimerTimer);
}

// ---- window events ----

void TMainForm::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(kClientFill));
}

void TMainForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    FormShow();
}

void TMainForm::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        FormActivate();
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick) {
        if (watched == m_portList->lineEdit())
            CommPortComboChange();
        else if (watched == m_loadFileList->lineEdit())
            LoadFileComboDblClick();
    } else if (watched == m_openKey) {
        if (event->type() == QEvent::Enter)
            SpeedButton2MouseEnter();
        else if (event->type() == QEvent::Leave)
            SpeedButton2MouseLeave();
    }
    return QWidget::eventFilter(watched, event);
}

void TMainForm::onTopBarContextMenu(const QPoint& position) {
    emit topBarContextMenuRequested(m_topBar->mapToGlobal(position));
}

// The change event of an editable list runs when the operator picks an item or commits typed
// text, and when code sets a different text; not for each key typed.
void TMainForm::reportTextChange(QComboBox* combo, QString& reported,
                                 void (TMainForm::*handler)()) {
    const QString text = combo->currentText();
    if (text == reported)
        return;
    reported = text;
    if (!m_silentTextChange)
        (this->*handler)();
}

void TMainForm::CommPortComboTextChanged() {
    if (!m_portList->lineEdit()->isModified())
        reportTextChange(m_portList, m_portTextReported, &TMainForm::CommPortComboChange);
}

void TMainForm::CommPortComboCommitted() {
    m_portList->lineEdit()->setModified(false);
    reportTextChange(m_portList, m_portTextReported, &TMainForm::CommPortComboChange);
}

void TMainForm::LoadFileComboTextChanged() {
    if (!m_loadFileList->lineEdit()->isModified())
        reportTextChange(m_loadFileList, m_loadFileReported, &TMainForm::LoadFileComboDblClick);
}

void TMainForm::LoadFileComboCommitted() {
    m_loadFileList->lineEdit()->setModified(false);
    reportTextChange(m_loadFileList, m_loadFileReported, &TMainForm::LoadFileComboDblClick);
}

// ---- handlers: each reports what the operator asked for ----

void TMainForm::FormShow() {
    m_fixDrawTimer->start();
}

void TMainForm::FormActivate() {
    emit activated();
}
void TMainForm::ReadButtonClick() {
    emit readRequested();
}
void TMainForm::PunchButtonClick() {
    emit punchRequested();
}
void TMainForm::ResetButtonClick() {
    emit resetRequested();
}
void TMainForm::DeleteButtonClick() {
    emit deleteRequested();
}
void TMainForm::PowerButtonClick() {
    emit powerOffRequested();
}
void TMainForm::Button1Click() {
    emit testProgramRequested();
}
void TMainForm::CTSOnClick() {
    emit rtsRequested(true);
}
void TMainForm::CTSOffClick() {
    emit rtsRequested(false);
}
void TMainForm::XonButtonClick() {
    emit xonRequested();
}
void TMainForm::XoffButtonClick() {
    emit xoffRequested();
}
void TMainForm::EndCharClick() {
    emit endCharacterRequested();
}
void TMainForm::DTROnButtonClick() {
    emit dtrRequested(true);
}
void TMainForm::DTROffButtonClick() {
    emit dtrRequested(false);
}
void TMainForm::CommPortComboChange() {
    emit portChosen(m_portList->currentText());
}
void TMainForm::Switch1Switch() {
    emit settingsChanged();
}
void TMainForm::Switch2Switch() {
    emit settingsChanged();
}
void TMainForm::LoadFileComboDblClick() {
    emit loadFileRequested(m_loadFileList->currentText());
}
void TMainForm::SpeedButton2Click() {
    emit openFileRequested();
}

void TMainForm::SpeedButton2MouseEnter() {
    m_openKeyFace->setPixmap(m_openHoverFace->pixmap());
}

void TMainForm::SpeedButton2MouseLeave() {
    m_openKeyFace->setPixmap(m_openNormalFace->pixmap());
}

void TMainForm::Memo1ApplyStyleLookup() {
    m_programView->applyStyleColours();
}

void TMainForm::MenuItem1Click() {
    emit saveRequested();
}

void TMainForm::EditTimerTimer() {
    m_editIndicator->setHidden(!m_editIndicator->isHidden());
}

void TMainForm::FixDrawTimerTimer() {
    m_fixDrawTimer->stop();
    m_programView->forceFullRedraw();
}

// ---- the settings ----

int TMainForm::selectedIndex(const QComboBox* list) {
    // An editable list whose text was typed over names no entry: the entry the combo box still
    // holds as current is no longer selected.
    const int index = list->currentIndex();
    if (index >= 0 && list->isEditable() && list->currentText() != list->itemText(index))
        return -1;
    return index;
}

QString TMainForm::selectedText(const QComboBox* list) {
    const int index = selectedIndex(list);
    return index < 0 ? QString() : list->itemText(index);
}

void TMainForm::applyTo(ControlSettings& s) const {
    s.baudRate = SettingsText::toBaudRate(selectedText(m_baudList));
    s.handshake = SettingsText::toHandshake(selectedText(m_handshakeList));
    s.dataBits = SettingsText::toDataBits(selectedText(m_dataBitsList));
    s.parity = SettingsText::toParity(selectedText(m_parityList));
    s.stopBits = SettingsText::toStopBits(selectedText(m_stopBitsList));
    s.endCharacter = SettingsText::toEndCharacter(selectedText(m_endCharList));
    s.formatType = selectedIndex(m_tapeCodeList);
    s.ctsAlways = m_ctsAlwaysBox->isChecked();
    s.dtrAlways = m_dtrAlwaysBox->isChecked();
    s.secondPercent = m_secondPercentBox->isChecked();
    s.checkLines = m_checkLinesBox->isChecked();
    s.dripFeed = m_dripFeedSwitch->isOn();
    s.fastDripFeed = m_speedSwitch->isOn();
}

void TMainForm::showSettings(const ControlSettings& s) {
    const auto select = [](QComboBox* list, const QString& text) {
        list->setCurrentIndex(text.isEmpty() ? -1 : list->findText(text, Qt::MatchFixedString));
    };
    select(m_baudList, SettingsText::number(s.baudRate));
    select(m_handshakeList, SettingsText::handshake(s.handshake));
    select(m_dataBitsList, SettingsText::number(s.dataBits));
    select(m_parityList, SettingsText::parity(s.parity));
    select(m_stopBitsList, SettingsText::number(s.stopBits));
    select(m_endCharList, SettingsText::endCharacter(s.endCharacter));
    m_tapeCodeList->setCurrentIndex(
        s.formatType >= 0 && s.formatType < m_tapeCodeList->count() ? s.formatType : -1);
    m_ctsAlwaysBox->setChecked(s.ctsAlways);
    m_dtrAlwaysBox->setChecked(s.dtrAlways);
    m_secondPercentBox->setChecked(s.secondPercent);
    m_checkLinesBox->setChecked(s.checkLines);
}

// ---- the port list ----

void TMainForm::setPortEntries(const QStringList& entries) {
    // Filling the list neither selects an entry nor counts as a change of its text.
    const QString shown = m_portList->currentText();
    m_silentTextChange = true;
    m_portList->clear();
    m_portList->addItems(entries);
    m_portList->setCurrentIndex(-1);
    m_portList->setEditText(shown);
    m_silentTextChange = false;
}

void TMainForm::updatePortEntries(const QStringList& entries) {
    m_portList->updateEntries(entries);
}

bool TMainForm::isPortListOpen() const {
    return m_portList->view() && m_portList->view()->isVisible();
}

QStringList TMainForm::portEntries() const {
    return m_portList->entries();
}

void TMainForm::selectPortEntry(std::optional<int> n) {
    int found = -1;
    if (n) {
        const QString numberText = QString::number(*n);
        for (int i = 0; i < m_portList->count() && found < 0; ++i) {
            const QString entry = m_portList->itemText(i);
            if (entry.left(entry.indexOf(QLatin1Char('='))) == numberText)
                found = i;
        }
    }
    m_portList->setCurrentIndex(found);
}

std::optional<QString> TMainForm::selectedPortEntry() const {
    const int index = selectedIndex(m_portList);
    if (index < 0)
        return std::nullopt;
    return m_portList->itemText(index);
}

QString TMainForm::portText() const {
    return m_portList->currentText();
}

// ---- what the control reports ----

void TMainForm::showStatusText(const QString& text) {
    if (m_statusAlarm) {
        m_statusAlarm = false;
        QPalette palette = m_statusLabel->palette();
        palette.setColor(QPalette::WindowText, m_statusColour);
        m_statusLabel->setPalette(palette);
    }
    m_statusLabel->setText(text);
    m_statusLabel->repaint();
}

void TMainForm::showStatusAlarm(const QString& text) {
    if (!m_statusAlarm) {
        m_statusColour = m_statusLabel->palette().color(QPalette::WindowText);
        QPalette palette = m_statusLabel->palette();
        palette.setColor(QPalette::WindowText, QColor::fromRgba(kStatusAlarmColour));
        m_statusLabel->setPalette(palette);
        m_statusAlarm = true;
    }
    m_statusLabel->setText(text);
    m_statusLabel->repaint();
}

bool TMainForm::isStatusAlarmShown() const {
    return m_statusAlarm;
}

void TMainForm::showPortLabel(const QString& text) {
    m_portLabel->setText(text);
}

void TMainForm::setLamp(Lamp which, bool on) {
    lamp(which)->setOn(on);
}

void TMainForm::showActiveLine(int line) {
    m_programView->setCaretLine(line);
}

void TMainForm::setEditIndicator(bool on) {
    if (on) {
        if (!m_editBlinkTimer->isActive())
            m_editBlinkTimer->start();
        return;
    }
    m_editBlinkTimer->stop();
    m_editIndicator->hide();
}

void TMainForm::addError(const QString& entry) {
    m_errorList->appendPlainText(entry);
}

void TMainForm::clearErrors() {
    m_errorList->clear();
}

void TMainForm::showLineCheck() {
    m_lineCheckDialog->showAndRaise();
}

QStringList TMainForm::referenceLines() const {
    const QTextDocument* document = m_referenceText->document();
    int count = document->blockCount();
    if (document->lastBlock().text().isEmpty())
        --count;
    QStringList lines;
    lines.reserve(qMax(0, count));
    QTextBlock block = document->begin();
    for (int i = 0; i < count; ++i, block = block.next())
        lines.append(block.text());
    return lines;
}

void TMainForm::setReferenceLines(const QStringList& lines) {
    m_referenceText->setPlainText(lines.join(QLatin1Char('\n')));
}

// ---- accessors ----

QString TMainForm::loadFileText() const {
    return m_loadFileList->currentText();
}

void TMainForm::setLoadFileTextSilently(const QString& text) {
    m_silentTextChange = true;
    m_loadFileList->setEditText(text);
    m_loadFileList->lineEdit()->setModified(false);
    m_loadFileReported = m_loadFileList->currentText();
    m_silentTextChange = false;
}

bool TMainForm::isLampOn(Lamp which) const {
    return lamp(which)->isOn();
}

bool TMainForm::isEditIndicatorShown() const {
    return !m_editIndicator->isHidden();
}

void TMainForm::setTitlePort(const QString& port) {
    m_titlePort = port;
    showTitle();
}

void TMainForm::setTitleControl(const QString& control) {
    m_titleControl = control;
    showTitle();
}

void TMainForm::showTitle() {
    QString title = QLatin1String(kCaption);
    if (!m_titleControl.isEmpty())
        title += QStringLiteral(" - ") + m_titleControl;
    if (!m_titlePort.isEmpty())
        title += QStringLiteral(" - ") + m_titlePort;
    setWindowTitle(title);
}

LedLamp* TMainForm::lamp(Lamp which) const {
    switch (which) {
    case Lamp::Cts:
        return m_rtsLamp;
    case Lamp::Dtr:
        return m_dtrLamp;
    case Lamp::Xon:
        return m_xonLamp;
    }
    return m_rtsLamp;
}
