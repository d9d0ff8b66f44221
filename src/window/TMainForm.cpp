#include "window/TMainForm.h"

#include "tape/ProgramMemory.h"
#include "window/DarkStyle.h"
#include "window/LedLamp.h"
#include "window/PanelPictures.h"
#include "window/ProgramView.h"
#include "window/RoundedFrame.h"
#include "window/ToggleSwitch.h"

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
constexpr int kEditIndicatorPixelSize = 14;
constexpr int kFolderSourcePx = 48;
constexpr int kInformationSignPx = 16;
constexpr int kPanelFontPixelSize = 11;

// Default sizes of the panel's kinds of control.
constexpr QSize kKeySize(80, 22);
constexpr QSize kCheckBoxSize(120, 19);
constexpr QSize kLabelSize(120, 17);
constexpr QSize kSwitchSize(78, 27);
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

void Call(const std::function<void()>& hook) {
    if (hook) {
        const std::function<void()> call = hook; // the hook may replace the handlers
        call();
    }
}

} // namespace

TMainForm::TMainForm(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      m_memory(std::make_unique<ProgramMemory>()), m_handlers(std::make_unique<Handlers>()) {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Kavro - by Norvane Software"));
    setFixedSize(kClientWidthPx, kClientHeightPx);
    QFont panelFont = font();
    panelFont.setPixelSize(kPanelFontPixelSize);
    setFont(panelFont);

    Rectangle2 = Make<QWidget>(this, "Rectangle2", QRect(0, 0, kClientWidthPx, kTopBarHeightPx));
    ScaledLayout1 = Make<QWidget>(this, "ScaledLayout1",
                                  QRect(0, kTopBarHeightPx, kClientWidthPx, kPanelAreaHeightPx));
    createTopBar();
    createProgramFrame();
    createTapeKeys();
    createPortColumn();
    createSignalColumn();
    createFeedHoldAndFormat();
    createFileLoader();
    createHiddenControls();
    createTimers();
    applyLook();
    connectEvents();
}

// The view goes before the program memory it shows.
TMainForm::~TMainForm() {
    delete Memo1;
}

void TMainForm::setHandlers(Handlers handlers) {
    *m_handlers = std::move(handlers);
}

const TMainForm::Handlers& TMainForm::handlers() const {
    return *m_handlers;
}

// ---- building the panel ----

void TMainForm::createTopBar() {
    QWidget* bar = Rectangle2;
    DTRAlwaysCheckBox = MakeCheckBox(bar, "DTRAlwaysCheckBox", QStringLiteral("DTR/DSR Always On"),
                                     {16, 4, 143, 19});
    CTSAlwaysCheckBox = MakeCheckBox(bar, "CTSAlwaysCheckBox", QStringLiteral("CTS/RTS Always On"),
                                     {218, 4, 147, 19});
    PercentCheckBox = MakeCheckBox(bar, "PercentCheckBox", QStringLiteral("Stop on Second %"),
                                   QRect({400, 4}, kCheckBoxSize));
    CheckLinesCheckBox = MakeCheckBox(bar, "CheckLinesCheckBox", QStringLiteral("Use Check Lines"),
                                      QRect({566, 4}, kCheckBoxSize));
    Label11 = MakeLabel(bar, "Label11", QStringLiteral("---"), {9, 28, 600, 16});
    Rectangle2->setContextMenuPolicy(Qt::CustomContextMenu);
}

void TMainForm::createProgramFrame() {
    Rectangle1 = new RoundedFrame(QColor::fromRgba(kFrameStroke), kFrameStrokeWidthPx,
                                  kFrameCornerRadiusPx, ScaledLayout1);
    Rectangle1->setObjectName(QStringLiteral("Rectangle1"));
    Rectangle1->setGeometry(8, 6, 321, 275);

    Memo1 = new ProgramView(m_memory.get(), Rectangle1);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(12, 8, 297, 257);

    Label1 = MakeLabel(Rectangle1, "Label1", QStringLiteral("Edit"), {240, 252, 51, 23});
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(kEditIndicatorPixelSize);
    font.setBold(true);
    Label1->setFont(font);
    QPalette palette = Label1->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(kEditIndicatorColour));
    Label1->setPalette(palette);
    Label1->hide();
}

void TMainForm::createTapeKeys() {
    QWidget* area = ScaledLayout1;
    DeleteButton = MakeKey(area, "DeleteButton", QStringLiteral("DELETE"), {46, 290, 65, 31});
    ReadButton = MakeKey(area, "ReadButton", QStringLiteral("READ"), {136, 290, 61, 31});
    PunchButton = MakeKey(area, "PunchButton", QStringLiteral("PUNCH"), {226, 290, 57, 31});
    Button1 = MakeKey(area, "Button1", QStringLiteral("(X*"), {12, 320, 25, 22});
    DTROnButton =
        MakeKey(area, "DTROnButton", QStringLiteral("DTR On"), QRect({64, 359}, kKeySize));
    DTRLed = Make<LedLamp>(area, "DTRLed", {154, 361, 19, 19});
    DTROffButton =
        MakeKey(area, "DTROffButton", QStringLiteral("DTR Off"), QRect({180, 358}, kKeySize));
    ResetButton = MakeKey(area, "ResetButton", QStringLiteral("RESET"), {306, 358, 80, 22});
    PowerButton = MakeKey(area, "PowerButton", QStringLiteral("POWER OFF"), {408, 358, 86, 22});
}

void TMainForm::createPortColumn() {
    QWidget* area = ScaledLayout1;
    Label9 = MakeLabel(area, "Label9", QStringLiteral("Comm Port:"), {326, 4, 73, 16});
    Label9->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label10 = MakeGrowingLabel(area, "Label10", QStringLiteral("---"), {403, 4});
    CommPortCombo = MakeList(area, "CommPortCombo", {}, {340, 22, 181, 22}, true);
    SpeedButton1 = Make<QToolButton>(area, "SpeedButton1", {520, 36, 29, 25});
    SpeedButton1->setAutoRaise(true);
    SpeedButton1->setFocusPolicy(Qt::NoFocus);
    Image1 = MakePicture(area, "Image1", InformationSignPixmap(kInformationSignPx),
                         {13, 284, kInformationSignPx, kInformationSignPx});

    MakeLabel(area, "Label2", QStringLiteral("Baud"), QRect({346, 48}, kLabelSize));
    BaudCombo = MakeList(area, "BaudCombo",
                         {"1200", "2400", "4800", "9600", "14400", "19200", "38400", "115200"},
                         {340, 64, 70, 22}, false);
    MakeLabel(area, "Label3", QStringLiteral("Flow Control"), QRect({346, 92}, kLabelSize));
    ModeCombo =
        MakeList(area, "ModeCombo", {"Xon/Xoff", "CTS/RTS", "None"}, {340, 109, 70, 22}, false);
    MakeLabel(area, "Label4", QStringLiteral("Data Bits"), QRect({346, 136}, kLabelSize));
    DataBitsCombo = MakeList(area, "DataBitsCombo", {"7", "8"}, {340, 153, 70, 22}, false);
    MakeLabel(area, "Label5", QStringLiteral("Parity"), QRect({346, 180}, kLabelSize));
    ParityCombo = MakeList(area, "ParityCombo", {"Even", "Odd", "None"}, {340, 197, 70, 22}, false);
    MakeLabel(area, "Label6", QStringLiteral("Stop Bits"), QRect({348, 225}, kLabelSize));
    StopBitsCombo = MakeList(area, "StopBitsCombo", {"1", "2"}, {342, 242, 70, 22}, false);
    MakeLabel(area, "Label7", QStringLiteral("End Char"), QRect({344, 270}, kLabelSize));
    EndCharCombo = MakeList(area, "EndCharCombo", {"#3", "#4", "#20"}, {344, 286, 61, 22}, false);
}

void TMainForm::createSignalColumn() {
    QWidget* area = ScaledLayout1;
    CTSOn = MakeKey(area, "CTSOn", QStringLiteral("CTS On"), QRect({434, 57}, kSignalKeySize));
    CTSLED = Make<LedLamp>(area, "CTSLED", {500, 72, 17, 19});
    CTSOff = MakeKey(area, "CTSOff", QStringLiteral("CTS Off"), QRect({434, 85}, kSignalKeySize));
    XonButton =
        MakeKey(area, "XonButton", QStringLiteral("Xon"), QRect({434, 113}, kSignalKeySize));
    XonLED = Make<LedLamp>(area, "XonLED", {500, 128, 17, 19});
    XoffButton =
        MakeKey(area, "XoffButton", QStringLiteral("Xoff"), QRect({434, 141}, kSignalKeySize));
    EndChar = MakeKey(area, "EndChar", QStringLiteral("#20"), QRect({434, 169}, kSignalKeySize));
}

void TMainForm::createFeedHoldAndFormat() {
    QWidget* area = ScaledLayout1;
    MakeGrowingLabel(area, "Label16", QStringLiteral("Drip Feed"), {436, 198});
    Switch2 = Make<ToggleSwitch>(area, "Switch2", {432, 216, 66, 27});
    Switch1 = Make<ToggleSwitch>(area, "Switch1", QRect({506, 208}, kSwitchSize));
    MakeGrowingLabel(area, "Label13", QStringLiteral("Speed"), {506, 228});
    MakeLabel(area, "Label12", QStringLiteral("Format"), {430, 244, 76, 17});
    FormatCombo = MakeList(area, "FormatCombo", {"ASCII", "ISO", "EIA"}, {432, 262, 65, 22}, false);
}

void TMainForm::createFileLoader() {
    QWidget* area = ScaledLayout1;
    MakeLabel(area, "Label8", QStringLiteral("Load File"), {438, 302, 77, 16});
    LoadFileCombo = MakeList(area, "LoadFileCombo",
                             {"get.nc", "save.nc", "log.nc", "reset.nc", "auto.nc", "test.nc"},
                             {338, 320, 156, 22}, true);
    SpeedButton2 = Make<QToolButton>(area, "SpeedButton2", {498, 316, 29, 27});
    SpeedButton2->setAutoRaise(true);
    SpeedButton2->setFocusPolicy(Qt::NoFocus);
    const QPixmap whiteFolder = OpenFolderPixmap(Qt::white, kFolderSourcePx);
    Image2 = MakePicture(SpeedButton2, "Image2", whiteFolder, {0, 1, 27, 27});
    Image3 = MakePicture(area, "Image3", OpenFolderPixmap(Qt::black, kFolderSourcePx),
                         {78, 288, 29, 27});
    Image3->hide();
    Image4 = MakePicture(area, "Image4", whiteFolder, {26, 234, 29, 27});
    Image4->hide();
}

void TMainForm::createHiddenControls() {
    QWidget* area = ScaledLayout1;
    MakeLabel(area, "Label14", QStringLiteral("Errors:"), QRect({586, 10}, kLabelSize));
    Memo2 = Make<QPlainTextEdit>(area, "Memo2", {580, 36, 187, 225});
    MakeLabel(area, "Label15", QStringLiteral("Orig Data:"), QRect({584, 272}, kLabelSize));
    Memo3 = Make<QPlainTextEdit>(area, "Memo3", {576, 294, 193, 61});
}

void TMainForm::createTimers() {
    DripFeedTimer = MakeTimer(this, "DripFeedTimer", kDripFeedIntervalMs);
    EditTimer = MakeTimer(this, "EditTimer", kEditBlinkIntervalMs);
    FixDrawTimer = MakeTimer(this, "FixDrawTimer", kFixDrawDelayMs);
    RepeatTimer = MakeTimer(this, "RepeatTimer", kRepeatIntervalMs);
}

void TMainForm::applyLook() {
    ApplyDarkStyle(this);
    QFont bold = ResetButton->font();
    bold.setBold(true);
    ResetButton->setFont(bold);
    PowerButton->setStyleSheet(QLatin1String(kPowerButtonSheet));
    Memo1->applyStyleColours();
}

void TMainForm::connectEvents() {
    connect(ReadButton, &QPushButton::clicked, this, &TMainForm::ReadButtonClick);
    connect(PunchButton, &QPushButton::clicked, this, &TMainForm::PunchButtonClick);
    connect(ResetButton, &QPushButton::clicked, this, &TMainForm::ResetButtonClick);
    connect(DeleteButton, &QPushButton::clicked, this, &TMainForm::DeleteButtonClick);
    connect(PowerButton, &QPushButton::clicked, this, &TMainForm::PowerButtonClick);
    connect(Button1, &QPushButton::clicked, this, &TMainForm::Button1Click);
    connect(CTSOn, &QPushButton::clicked, this, &TMainForm::CTSOnClick);
    connect(CTSOff, &QPushButton::clicked, this, &TMainForm::CTSOffClick);
    connect(XonButton, &QPushButton::clicked, this, &TMainForm::XonButtonClick);
    connect(XoffButton, &QPushButton::clicked, this, &TMainForm::XoffButtonClick);
    connect(EndChar, &QPushButton::clicked, this, &TMainForm::EndCharClick);
    connect(DTROnButton, &QPushButton::clicked, this, &TMainForm::DTROnButtonClick);
    connect(DTROffButton, &QPushButton::clicked, this, &TMainForm::DTROffButtonClick);

    connect(CommPortCombo, &QComboBox::currentTextChanged, this,
            &TMainForm::CommPortComboTextChanged);
    connect(CommPortCombo->lineEdit(), &QLineEdit::editingFinished, this,
            &TMainForm::CommPortComboCommitted);
    CommPortCombo->lineEdit()->installEventFilter(this);
    connect(LoadFileCombo, &QComboBox::currentTextChanged, this,
            &TMainForm::LoadFileComboTextChanged);
    connect(LoadFileCombo->lineEdit(), &QLineEdit::editingFinished, this,
            &TMainForm::LoadFileComboCommitted);
    LoadFileCombo->lineEdit()->installEventFilter(this);

    connect(Switch1, &ToggleSwitch::switched, this, &TMainForm::Switch1Switch);
    connect(Switch2, &ToggleSwitch::switched, this, &TMainForm::Switch2Switch);
    connect(SpeedButton2, &QToolButton::clicked, this, &TMainForm::SpeedButton2Click);
    SpeedButton2->installEventFilter(this);
    connect(Memo1, &ProgramView::styleApplied, this, &TMainForm::Memo1ApplyStyleLookup);
    connect(Memo1, &ProgramView::saveRequested, this, &TMainForm::MenuItem1Click);
    connect(Rectangle2, &QWidget::customContextMenuRequested, this,
            &TMainForm::onTopBarContextMenu);

    connect(DripFeedTimer, &QTimer::timeout, this, &TMainForm::DripFeedTimerTimer);
    connect(EditTimer, &QTimer::timeout, this, &TMainForm::EditTimerTimer);
    connect(FixDrawTimer, &QTimer::timeout, this, &TMainForm::FixDrawTimerTimer);
    connect(RepeatTimer, &QTimer::timeout, this, &TMainForm::RepeatTimerTimer);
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

void TMainForm::keyPressEvent(QKeyEvent* event) {
    if (const auto keyDown = m_handlers->KeyDown; keyDown && keyDown(event)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick) {
        if (watched == CommPortCombo->lineEdit())
            CommPortComboChange();
        else if (watched == LoadFileCombo->lineEdit())
            LoadFileComboDblClick();
    } else if (watched == SpeedButton2) {
        if (event->type() == QEvent::Enter)
            SpeedButton2MouseEnter();
        else if (event->type() == QEvent::Leave)
            SpeedButton2MouseLeave();
    }
    return QWidget::eventFilter(watched, event);
}

void TMainForm::onTopBarContextMenu(const QPoint& position) {
    emit topBarContextMenuRequested(Rectangle2->mapToGlobal(position));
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
    if (!CommPortCombo->lineEdit()->isModified())
        reportTextChange(CommPortCombo, m_commPortReported, &TMainForm::CommPortComboChange);
}

void TMainForm::CommPortComboCommitted() {
    CommPortCombo->lineEdit()->setModified(false);
    reportTextChange(CommPortCombo, m_commPortReported, &TMainForm::CommPortComboChange);
}

void TMainForm::LoadFileComboTextChanged() {
    if (!LoadFileCombo->lineEdit()->isModified())
        reportTextChange(LoadFileCombo, m_loadFileReported, &TMainForm::LoadFileComboDblClick);
}

void TMainForm::LoadFileComboCommitted() {
    LoadFileCombo->lineEdit()->setModified(false);
    reportTextChange(LoadFileCombo, m_loadFileReported, &TMainForm::LoadFileComboDblClick);
}

// ---- handlers ----

void TMainForm::FormShow() {
    FixDrawTimer->start();
    Call(m_handlers->FormShow);
}

void TMainForm::FormActivate() {
    Call(m_handlers->FormActivate);
}
void TMainForm::ReadButtonClick() {
    Call(m_handlers->ReadButtonClick);
}
void TMainForm::PunchButtonClick() {
    Call(m_handlers->PunchButtonClick);
}
void TMainForm::ResetButtonClick() {
    Call(m_handlers->ResetButtonClick);
}
void TMainForm::DeleteButtonClick() {
    Call(m_handlers->DeleteButtonClick);
}
void TMainForm::PowerButtonClick() {
    Call(m_handlers->PowerButtonClick);
}
void TMainForm::Button1Click() {
    Call(m_handlers->Button1Click);
}
void TMainForm::CTSOnClick() {
    Call(m_handlers->CTSOnClick);
}
void TMainForm::CTSOffClick() {
    Call(m_handlers->CTSOffClick);
}
void TMainForm::XonButtonClick() {
    Call(m_handlers->XonButtonClick);
}
void TMainForm::XoffButtonClick() {
    Call(m_handlers->XoffButtonClick);
}
void TMainForm::EndCharClick() {
    Call(m_handlers->EndCharClick);
}
void TMainForm::DTROnButtonClick() {
    Call(m_handlers->DTROnButtonClick);
}
void TMainForm::DTROffButtonClick() {
    Call(m_handlers->DTROffButtonClick);
}
void TMainForm::CommPortComboChange() {
    Call(m_handlers->CommPortComboChange);
}
void TMainForm::Switch1Switch() {
    Call(m_handlers->Switch1Switch);
}
void TMainForm::Switch2Switch() {
    Call(m_handlers->Switch2Switch);
}
void TMainForm::LoadFileComboDblClick() {
    Call(m_handlers->LoadFileComboDblClick);
}
void TMainForm::SpeedButton2Click() {
    Call(m_handlers->SpeedButton2Click);
}

void TMainForm::SpeedButton2MouseEnter() {
    Image2->setPixmap(Image3->pixmap());
    Call(m_handlers->SpeedButton2MouseEnter);
}

void TMainForm::SpeedButton2MouseLeave() {
    Image2->setPixmap(Image4->pixmap());
    Call(m_handlers->SpeedButton2MouseLeave);
}

void TMainForm::Memo1ApplyStyleLookup() {
    Memo1->applyStyleColours();
}
void TMainForm::MenuItem1Click() {
    Call(m_handlers->MenuItem1Click);
}
void TMainForm::DripFeedTimerTimer() {
    Call(m_handlers->DripFeedTimerTimer);
}

void TMainForm::EditTimerTimer() {
    Label1->setHidden(!Label1->isHidden());
    Call(m_handlers->EditTimerTimer);
}

void TMainForm::FixDrawTimerTimer() {
    FixDrawTimer->stop();
    Memo1->forceFullRedraw();
    Call(m_handlers->FixDrawTimerTimer);
}

void TMainForm::RepeatTimerTimer() {
    Call(m_handlers->RepeatTimerTimer);
}

// ---- accessors ----

QString TMainForm::loadFileText() const {
    return LoadFileCombo->currentText();
}

void TMainForm::setLoadFileTextSilently(const QString& text) {
    m_silentTextChange = true;
    LoadFileCombo->setEditText(text);
    LoadFileCombo->lineEdit()->setModified(false);
    m_loadFileReported = LoadFileCombo->currentText();
    m_silentTextChange = false;
}

bool TMainForm::isLampOn(Lamp which) const {
    return lamp(which)->isOn();
}

bool TMainForm::isEditIndicatorShown() const {
    return !Label1->isHidden();
}

void TMainForm::setSwitchOn(Switch which, bool on) {
    toggleSwitch(which)->setOn(on);
}

QComboBox* TMainForm::pickList(PickList list) const {
    switch (list) {
    case PickList::CommPort:
        return CommPortCombo;
    case PickList::Baud:
        return BaudCombo;
    case PickList::Mode:
        return ModeCombo;
    case PickList::DataBits:
        return DataBitsCombo;
    case PickList::Parity:
        return ParityCombo;
    case PickList::StopBits:
        return StopBitsCombo;
    case PickList::EndChar:
        return EndCharCombo;
    case PickList::Format:
        return FormatCombo;
    }
    return BaudCombo;
}

QCheckBox* TMainForm::checkBox(Option option) const {
    switch (option) {
    case Option::DtrAlways:
        return DTRAlwaysCheckBox;
    case Option::CtsAlways:
        return CTSAlwaysCheckBox;
    case Option::SecondPercent:
        return PercentCheckBox;
    case Option::CheckLines:
        return CheckLinesCheckBox;
    }
    return DTRAlwaysCheckBox;
}

ToggleSwitch* TMainForm::toggleSwitch(Switch which) const {
    return which == Switch::DripFeed ? Switch2 : Switch1;
}

LedLamp* TMainForm::lamp(Lamp which) const {
    switch (which) {
    case Lamp::Cts:
        return CTSLED;
    case Lamp::Dtr:
        return DTRLed;
    case Lamp::Xon:
        return XonLED;
    }
    return CTSLED;
}

QTimer* TMainForm::timer(PanelTimer which) const {
    switch (which) {
    case PanelTimer::DripFeed:
        return DripFeedTimer;
    case PanelTimer::Edit:
        return EditTimer;
    case PanelTimer::FixDraw:
        return FixDrawTimer;
    case PanelTimer::Repeat:
        return RepeatTimer;
    }
    return DripFeedTimer;
}

// ---- Panel ----

QString TMainForm::selectedItemText(PickList list) const {
    const int index = selectedIndex(list);
    return index < 0 ? QString() : pickList(list)->itemText(index);
}

// An editable list whose text was typed over names no entry: the entry the combo box still
// holds as current is no longer selected.
int TMainForm::selectedIndex(PickList list) const {
    const QComboBox* combo = pickList(list);
    const int index = combo->currentIndex();
    if (index >= 0 && combo->isEditable() && combo->currentText() != combo->itemText(index))
        return -1;
    return index;
}

void TMainForm::setSelectedIndex(PickList list, int index) {
    QComboBox* combo = pickList(list);
    combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
}

QStringList TMainForm::items(PickList list) const {
    const QComboBox* combo = pickList(list);
    QStringList texts;
    texts.reserve(combo->count());
    for (int i = 0; i < combo->count(); ++i)
        texts.append(combo->itemText(i));
    return texts;
}

void TMainForm::addItem(PickList list, const QString& text) {
    QComboBox* combo = pickList(list);
    const int selected = combo->currentIndex();
    const QString shown = combo->currentText();
    // Adding to an empty list must neither select the new entry nor count as a change of text.
    m_silentTextChange = true;
    combo->addItem(text);
    if (combo->currentIndex() != selected) {
        combo->setCurrentIndex(selected);
        if (combo->isEditable())
            combo->setEditText(shown);
    }
    m_silentTextChange = false;
}

void TMainForm::setItemText(PickList list, int index, const QString& text) {
    QComboBox* combo = pickList(list);
    if (index >= 0 && index < combo->count())
        combo->setItemText(index, text);
}

QString TMainForm::editText(PickList list) const {
    return pickList(list)->currentText();
}

bool TMainForm::isTicked(Option option) const {
    return checkBox(option)->isChecked();
}

void TMainForm::setTicked(Option option, bool ticked) {
    checkBox(option)->setChecked(ticked);
}

bool TMainForm::isSwitchOn(Switch which) const {
    return toggleSwitch(which)->isOn();
}

void TMainForm::setLamp(Lamp which, bool on) {
    lamp(which)->setOn(on);
}

void TMainForm::setPortLabel(const QString& text) {
    Label10->setText(text);
    Label10->adjustSize();
}

void TMainForm::setStatusText(const QString& text) {
    Label11->setText(text);
    Label11->repaint();
}

QString TMainForm::portLabel() const {
    return Label10->text();
}

QString TMainForm::statusText() const {
    return Label11->text();
}

void TMainForm::setTimerActive(PanelTimer which, bool active) {
    QTimer* t = timer(which);
    if (!active)
        t->stop();
    else if (!t->isActive())
        t->start();
}

bool TMainForm::isTimerActive(PanelTimer which) const {
    return timer(which)->isActive();
}

void TMainForm::setTimerInterval(PanelTimer which, int intervalMs) {
    timer(which)->setInterval(intervalMs);
}

int TMainForm::timerInterval(PanelTimer which) const {
    return timer(which)->interval();
}

ProgramMemory& TMainForm::programMemory() {
    return *m_memory;
}

void TMainForm::setActiveLine(int n) {
    if (m_memory->isEmpty())
        m_memory->appendLine(QString());
    Memo1->setCaretLine(n);
    m_eventPass.run();
}

int TMainForm::activeLine() const {
    return Memo1->caretLine();
}

void TMainForm::setEditIndicator(bool on) {
    if (on) {
        if (!EditTimer->isActive())
            EditTimer->start();
        return;
    }
    EditTimer->stop();
    Label1->hide();
}

void TMainForm::repaintProgram() {
    Memo1->requestRepaint();
}

void TMainForm::clearErrors() {
    Memo2->clear();
}

void TMainForm::addError(const QString& entry) {
    Memo2->appendPlainText(entry);
}

QStringList TMainForm::errors() const {
    const QString text = Memo2->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// The reference text's lines; a line break at its very end starts no further line.
int TMainForm::referenceLineCount() const {
    const QTextDocument* document = Memo3->document();
    const int blocks = document->blockCount();
    return document->lastBlock().text().isEmpty() ? blocks - 1 : blocks;
}

QString TMainForm::referenceLine(int index) const {
    if (index < 0 || index >= referenceLineCount())
        return {};
    return Memo3->document()->findBlockByNumber(index).text();
}

void TMainForm::processEvents() {
    m_eventPass.run();
}
