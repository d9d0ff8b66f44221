#include "window/MainWindow.h"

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
#include <QToolTip>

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
// The Speed switch: 50 px, ending 5 px inside the window's right edge.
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

MainWindow::MainWindow(ProgramMemory& memory, QWidget* parent)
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
MainWindow::~MainWindow() {
    delete m_programView;
}

// ---- building the panel ----

void MainWindow::createTopBar() {
    QWidget* bar = m_topBar;
    m_dtrAlwaysBox = MakeCheckBox(bar, "DTRAlwaysCheckBox", QStringLiteral("DTR/DSR Always On"),
                                  {16, 4, 143, 19});
    m_ctsAlwaysBox = MakeCheckBox(bar, "CTSAlwaysCheckBox", QStringLiteral("CTS/RTS Always On"),
                                  {218, 4, 147, 19});
    m_secondPercentBox = MakeCheckBox(bar, "PercentCheckBox", QStringLiteral("Stop on Second %"),
                                      QRect({400, 4}, kCheckBoxSize));
    m_statusLabel = MakeMessageLabel(bar, "Label11", QStringLiteral("---"),
                                     {9, 28, kClientWidthPx - 9 - kMessageMarginPx, 16});
    m_outcomeLabel = MakeMessageLabel(bar, "TransferOutcomeLabel", QString(),
                                      {9, 44, kClientWidthPx - 9 - kMessageMarginPx, 16});
    // The window menu's key, for desktops whose window manager keeps the title bar's menu.
    m_menuKey = Make<QToolButton>(bar, "WindowMenuButton", {530, 4, 22, 19});
    m_menuKey->setText(QString(QChar(0x2261))); // three bars
    m_menuKey->setAutoRaise(true);
    m_menuKey->setFocusPolicy(Qt::NoFocus);
    m_topBar->setContextMenuPolicy(Qt::CustomContextMenu);
}

void MainWindow::createProgramFrame(ProgramMemory& memory) {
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

void MainWindow::createTapeKeys() {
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

void MainWindow::createPortColumn() {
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
    // The information key: the (i) beside DELETE. Pointing at it shows what the port list's
    // entries mean; clicking it shows the same at once.
    m_infoKey =
        Make<QToolButton>(area, "SpeedButton1", {13, 284, kInformationSignPx, kInformationSignPx});
    m_infoKey->setAutoRaise(true);
    m_infoKey->setFocusPolicy(Qt::NoFocus);
    m_infoKey->setCursor(Qt::PointingHandCursor);
    m_infoPicture = MakePicture(m_infoKey, "Image1", InformationSignPixmap(kInformationSignPx),
                                {0, 0, kInformationSignPx, kInformationSignPx});

    MakeLabel(area, "Label2", QStringLiteral("Baud"), QRect({346, 48}, kLabelSize));
    m_baudList = MakeList(area, "BaudCombo",
                          {"1200", "2400", "4800", "9600", "14400", "19200", "38400", "115200"},
                          {340, 64, 70, 22}, false);
    MakeLabel(area, "Label3", QStringLiteral("Flow Control"), QRect({346, 92}, kLabelSize));
    m_handshakeList =
        MakeList(area, "ModeCombo", {"Xon/Xoff", "CTS/RTS", "None"}, {340, 109, 86, 22}, false);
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

void MainWindow::createSignalColumn() {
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

void MainWindow::createFeedHoldAndFormat() {
    QWidget* area = m_panelArea;
    MakeGrowingLabel(area, "Label16", QStringLiteral("Drip Feed"), {436, 198});
    m_dripFeedSwitch = Make<ToggleSwitch>(area, "Switch2", {432, 216, 66, 27});
    // The Speed switch beside the Drip Feed switch, its caption above it as Drip Feed's is.
    m_speedSwitch = Make<ToggleSwitch>(area, "Switch1", QRect({502, 216}, kSwitchSize));
    MakeGrowingLabel(area, "Label13", QStringLiteral("Speed"), {506, 198});
    MakeLabel(area, "Label12", QStringLiteral("Format"), {430, 244, 76, 17});
    m_tapeCodeList =
        MakeList(area, "FormatCombo", {"ASCII", "ISO", "EIA"}, {432, 262, 65, 22}, false);
}

void MainWindow::createFileLoader() {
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

void MainWindow::createLineCheckDialog() {
    m_lineCheckDialog = new LineCheckDialog(this);
    m_checkLinesBox = m_lineCheckDialog->checkLinesBox();
    m_errorList = m_lineCheckDialog->errorList();
    m_referenceText = m_lineCheckDialog->referenceText();
}

// Every key says in a few words what it sends or does; the lamps say what they show.
void MainWindow::setToolTips() {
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
        {m_menuKey, "The window menu: About, Line Check, Wire Monitor (F2); also a right-click "
                    "on this row"},
    };
    for (const auto& [widget, tip] : tips)
        widget->setToolTip(QString::fromUtf8(tip));
    m_portList->setHelpText(
        QStringLiteral("Pick a port, or type a number, COMn or a device path and press Enter"));
}

void MainWindow::createTimers() {
    m_editBlinkTimer = MakeTimer(this, "EditTimer", kEditBlinkIntervalMs);
    m_fixDrawTimer = MakeTimer(this, "FixDrawTimer", kFixDrawDelayMs);
}

void MainWindow::applyLook() {
    ApplyDarkStyle(this);
    QFont bold = m_resetKey->font();
    bold.setBold(true);
    m_resetKey->setFont(bold);
    m_powerKey->setStyleSheet(QLatin1String(kPowerButtonSheet));
    m_programView->applyStyleColours();
}

void MainWindow::connectEvents() {
    connect(m_readKey, &QPushButton::clicked, this, &MainWindow::onReadClicked);
    connect(m_punchKey, &QPushButton::clicked, this, &MainWindow::onPunchClicked);
    connect(m_resetKey, &QPushButton::clicked, this, &MainWindow::onResetClicked);
    connect(m_deleteKey, &QPushButton::clicked, this, &MainWindow::onDeleteClicked);
    connect(m_powerKey, &QPushButton::clicked, this, &MainWindow::onPowerOffClicked);
    connect(m_testProgramKey, &QPushButton::clicked, this, &MainWindow::onTestProgramClicked);
    connect(m_rtsOnKey, &QPushButton::clicked, this, &MainWindow::onRtsOnClicked);
    connect(m_rtsOffKey, &QPushButton::clicked, this, &MainWindow::onRtsOffClicked);
    connect(m_xonKey, &QPushButton::clicked, this, &MainWindow::onXonClicked);
    connect(m_xoffKey, &QPushButton::clicked, this, &MainWindow::onXoffClicked);
    connect(m_endCharKey, &QPushButton::clicked, this, &MainWindow::onEndCharacterClicked);
    connect(m_dtrOnKey, &QPushButton::clicked, this, &MainWindow::onDtrOnClicked);
    connect(m_dtrOffKey, &QPushButton::clicked, this, &MainWindow::onDtrOffClicked);

    connect(m_portList, &QComboBox::currentTextChanged, this, &MainWindow::onPortTextChanged);
    connect(m_portList, &PortListBox::popupAboutToShow, this, &MainWindow::portListOpening);
    connect(m_lineCheckDialog, &LineCheckDialog::loadReferenceRequested, this,
            &MainWindow::referenceLoadRequested);
    connect(m_portList->lineEdit(), &QLineEdit::editingFinished, this,
            &MainWindow::onPortTextCommitted);
    m_portList->lineEdit()->installEventFilter(this);
    connect(m_loadFileList, &QComboBox::currentTextChanged, this,
            &MainWindow::onLoadFileTextChanged);
    connect(m_loadFileList->lineEdit(), &QLineEdit::editingFinished, this,
            &MainWindow::onLoadFileTextCommitted);
    m_loadFileList->lineEdit()->installEventFilter(this);

    // Every list, box and switch that is part of the control's settings reports its change at
    // once, so the control reads them as the operator left them, also in the middle of a transfer.
    for (QComboBox* list : {m_baudList, m_handshakeList, m_dataBitsList, m_parityList,
                            m_stopBitsList, m_endCharList, m_tapeCodeList})
        connect(list, &QComboBox::currentIndexChanged, this, &MainWindow::settingsChanged);
    for (QCheckBox* box : {m_dtrAlwaysBox, m_ctsAlwaysBox, m_secondPercentBox, m_checkLinesBox})
        connect(box, &QCheckBox::toggled, this, &MainWindow::settingsChanged);
    connect(m_referenceText, &QPlainTextEdit::textChanged, this, &MainWindow::referenceTextChanged);
    connect(m_speedSwitch, &ToggleSwitch::switched, this, &MainWindow::onSpeedSwitched);
    connect(m_dripFeedSwitch, &ToggleSwitch::switched, this, &MainWindow::onDripFeedSwitched);
    connect(m_infoKey, &QToolButton::clicked, this, &MainWindow::showPortInformation);
    connect(m_openKey, &QToolButton::clicked, this, &MainWindow::onOpenClicked);
    m_openKey->installEventFilter(this);
    connect(m_programView, &ProgramView::styleApplied, this, &MainWindow::onViewStyleApplied);
    connect(m_programView, &ProgramView::saveRequested, this, &MainWindow::onSaveTriggered);
    connect(m_topBar, &QWidget::customContextMenuRequested, this, &MainWindow::onTopBarContextMenu);
    connect(m_menuKey, &QToolButton::clicked, this, [this] {
        emit topBarContextMenuRequested(m_menuKey->mapToGlobal(QPoint(0, m_menuKey->height())));
    });

    connect(m_editBlinkTimer, &QTimer::timeout, this, &MainWindow::onEditBlink);
    connect(m_fixDrawTimer, &QTimer::timeout, this, &MainWindow::onFixDrawDue);
}

// ---- window events ----

void MainWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(kClientFill));
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    onShown();
}

void MainWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        onActivated();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick) {
        if (watched == m_portList->lineEdit())
            onPortChosen();
        else if (watched == m_loadFileList->lineEdit())
            onLoadFileChosen();
    } else if (watched == m_openKey) {
        if (event->type() == QEvent::Enter)
            onOpenKeyEntered();
        else if (event->type() == QEvent::Leave)
            onOpenKeyLeft();
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::onTopBarContextMenu(const QPoint& position) {
    emit topBarContextMenuRequested(m_topBar->mapToGlobal(position));
}

// The change event of an editable list runs when the operator picks an item or commits typed
// text, and when code sets a different text; not for each key typed.
void MainWindow::reportTextChange(QComboBox* combo, QString& reported,
                                  void (MainWindow::*handler)()) {
    const QString text = combo->currentText();
    if (text == reported)
        return;
    reported = text;
    if (!m_silentTextChange)
        (this->*handler)();
}

void MainWindow::onPortTextChanged() {
    if (!m_portList->lineEdit()->isModified())
        reportTextChange(m_portList, m_portTextReported, &MainWindow::onPortChosen);
}

void MainWindow::onPortTextCommitted() {
    m_portList->lineEdit()->setModified(false);
    reportTextChange(m_portList, m_portTextReported, &MainWindow::onPortChosen);
}

void MainWindow::onLoadFileTextChanged() {
    if (!m_loadFileList->lineEdit()->isModified())
        reportTextChange(m_loadFileList, m_loadFileReported, &MainWindow::onLoadFileChosen);
}

void MainWindow::onLoadFileTextCommitted() {
    m_loadFileList->lineEdit()->setModified(false);
    reportTextChange(m_loadFileList, m_loadFileReported, &MainWindow::onLoadFileChosen);
}

// ---- handlers: each reports what the operator asked for ----

void MainWindow::onShown() {
    m_fixDrawTimer->start();
}

void MainWindow::onActivated() {
    emit activated();
}
void MainWindow::onReadClicked() {
    emit readRequested();
}
void MainWindow::onPunchClicked() {
    emit punchRequested();
}
void MainWindow::onResetClicked() {
    emit resetRequested();
}
void MainWindow::onDeleteClicked() {
    emit deleteRequested();
}
void MainWindow::onPowerOffClicked() {
    emit powerOffRequested();
}
void MainWindow::onTestProgramClicked() {
    emit testProgramRequested();
}
void MainWindow::onRtsOnClicked() {
    emit rtsRequested(true);
}
void MainWindow::onRtsOffClicked() {
    emit rtsRequested(false);
}
void MainWindow::onXonClicked() {
    emit xonRequested();
}
void MainWindow::onXoffClicked() {
    emit xoffRequested();
}
void MainWindow::onEndCharacterClicked() {
    emit endCharacterRequested();
}
void MainWindow::onDtrOnClicked() {
    emit dtrRequested(true);
}
void MainWindow::onDtrOffClicked() {
    emit dtrRequested(false);
}
void MainWindow::onPortChosen() {
    emit portChosen(m_portList->currentText());
}
void MainWindow::onSpeedSwitched() {
    emit settingsChanged();
}
void MainWindow::onDripFeedSwitched() {
    emit settingsChanged();
}
void MainWindow::onLoadFileChosen() {
    emit loadFileRequested(m_loadFileList->currentText());
}
void MainWindow::onOpenClicked() {
    emit openFileRequested();
}

void MainWindow::showPortInformation() {
    QToolTip::showText(m_infoKey->mapToGlobal(QPoint(m_infoKey->width(), 0)), m_infoKey->toolTip(),
                       m_infoKey);
}

void MainWindow::onOpenKeyEntered() {
    m_openKeyFace->setPixmap(m_openHoverFace->pixmap());
}

void MainWindow::onOpenKeyLeft() {
    m_openKeyFace->setPixmap(m_openNormalFace->pixmap());
}

void MainWindow::onViewStyleApplied() {
    m_programView->applyStyleColours();
}

void MainWindow::onSaveTriggered() {
    emit saveRequested();
}

void MainWindow::onEditBlink() {
    m_editIndicator->setHidden(!m_editIndicator->isHidden());
}

void MainWindow::onFixDrawDue() {
    m_fixDrawTimer->stop();
    m_programView->forceFullRedraw();
}

// ---- the settings ----

int MainWindow::selectedIndex(const QComboBox* list) {
    // An editable list whose text was typed over names no entry: the entry the combo box still
    // holds as current is no longer selected.
    const int index = list->currentIndex();
    if (index >= 0 && list->isEditable() && list->currentText() != list->itemText(index))
        return -1;
    return index;
}

QString MainWindow::selectedText(const QComboBox* list) {
    const int index = selectedIndex(list);
    return index < 0 ? QString() : list->itemText(index);
}

void MainWindow::applyTo(ControlSettings& s) const {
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

void MainWindow::showSettings(const ControlSettings& s) {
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

void MainWindow::setPortEntries(const QStringList& entries) {
    // Filling the list neither selects an entry nor counts as a change of its text.
    const QString shown = m_portList->currentText();
    m_silentTextChange = true;
    m_portList->clear();
    m_portList->addItems(entries);
    m_portList->setCurrentIndex(-1);
    m_portList->setEditText(shown);
    m_silentTextChange = false;
}

void MainWindow::updatePortEntries(const QStringList& entries) {
    m_portList->updateEntries(entries);
}

bool MainWindow::isPortListOpen() const {
    return m_portList->view() && m_portList->view()->isVisible();
}

QStringList MainWindow::portEntries() const {
    return m_portList->entries();
}

void MainWindow::selectPortEntry(std::optional<int> n) {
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

std::optional<QString> MainWindow::selectedPortEntry() const {
    const int index = selectedIndex(m_portList);
    if (index < 0)
        return std::nullopt;
    return m_portList->itemText(index);
}

QString MainWindow::portText() const {
    return m_portList->currentText();
}

// ---- what the control reports ----

void MainWindow::showStatusText(const QString& text) {
    if (m_statusAlarm) {
        m_statusAlarm = false;
        QPalette palette = m_statusLabel->palette();
        palette.setColor(QPalette::WindowText, m_statusColour);
        m_statusLabel->setPalette(palette);
    }
    m_statusLabel->setText(text);
    m_statusLabel->repaint();
    updateOutcomeLine();
}

void MainWindow::showStatusAlarm(const QString& text) {
    if (!m_statusAlarm) {
        m_statusColour = m_statusLabel->palette().color(QPalette::WindowText);
        QPalette palette = m_statusLabel->palette();
        palette.setColor(QPalette::WindowText, QColor::fromRgba(kStatusAlarmColour));
        m_statusLabel->setPalette(palette);
        m_statusAlarm = true;
    }
    m_statusLabel->setText(text);
    m_statusLabel->repaint();
    updateOutcomeLine();
}

void MainWindow::showTransferOutcome(const QString& text) {
    m_transferOutcome = text;
    updateOutcomeLine();
}

void MainWindow::clearTransferOutcome() {
    m_transferOutcome.clear();
    updateOutcomeLine();
}

// The outcome is said once: in the status line while it shows it, else in the line below.
void MainWindow::updateOutcomeLine() {
    const bool inStatusLine = m_statusLabel->text() == m_transferOutcome;
    m_outcomeLabel->setText(m_transferOutcome.isEmpty() || inStatusLine
                                ? QString()
                                : QStringLiteral("Last transfer: ") + m_transferOutcome);
}

bool MainWindow::isStatusAlarmShown() const {
    return m_statusAlarm;
}

void MainWindow::showPortLabel(const QString& text) {
    m_portLabel->setText(text);
    // "COM7 lost, waiting for it to return", "Cannot open COM1 Permission denied (...)": the
    // port label has room for a port's name, the status line for the whole sentence.
    if (m_portLabel->isElided())
        showStatusText(text);
}

void MainWindow::setLamp(Lamp which, bool on) {
    lamp(which)->setOn(on);
}

void MainWindow::showActiveLine(int line) {
    m_programView->setCaretLine(line);
}

void MainWindow::setEditIndicator(bool on) {
    if (on) {
        if (!m_editBlinkTimer->isActive())
            m_editBlinkTimer->start();
        return;
    }
    m_editBlinkTimer->stop();
    m_editIndicator->hide();
}

void MainWindow::addError(const QString& entry) {
    m_errorList->appendPlainText(entry);
}

void MainWindow::addExpectedLine(const QString& expected, bool hasExpected) {
    m_lineCheckDialog->addExpected(expected, hasExpected);
}

void MainWindow::clearErrors() {
    m_errorList->clear();
    m_lineCheckDialog->clearExpected();
}

void MainWindow::showLineCheckCounts(int cycles, int passes) {
    m_lineCheckDialog->showCounts(cycles, passes);
}

void MainWindow::showLineCheck() {
    m_lineCheckDialog->showAndRaise();
}

QStringList MainWindow::referenceLines() const {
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

void MainWindow::setReferenceLines(const QStringList& lines) {
    m_referenceText->setPlainText(lines.join(QLatin1Char('\n')));
}

// ---- accessors ----

QString MainWindow::loadFileText() const {
    return m_loadFileList->currentText();
}

void MainWindow::setLoadFileTextSilently(const QString& text) {
    m_silentTextChange = true;
    m_loadFileList->setEditText(text);
    m_loadFileList->lineEdit()->setModified(false);
    m_loadFileReported = m_loadFileList->currentText();
    m_silentTextChange = false;
}

bool MainWindow::isLampOn(Lamp which) const {
    return lamp(which)->isOn();
}

bool MainWindow::isEditIndicatorShown() const {
    return !m_editIndicator->isHidden();
}

void MainWindow::setTitlePort(const QString& port) {
    m_titlePort = port;
    showTitle();
}

void MainWindow::setTitleControl(const QString& control) {
    m_titleControl = control;
    showTitle();
}

void MainWindow::showTitle() {
    QString title = QLatin1String(kCaption);
    if (!m_titleControl.isEmpty())
        title += QStringLiteral(" - ") + m_titleControl;
    if (!m_titlePort.isEmpty())
        title += QStringLiteral(" - ") + m_titlePort;
    setWindowTitle(title);
}

LedLamp* MainWindow::lamp(Lamp which) const {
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
