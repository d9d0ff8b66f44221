#include "window/TAboutBox.h"

#include "config/AppIdentity.h"
#include "window/StarRingImage.h"

#include <QGraphicsBlurEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QShowEvent>
#include <QVariantAnimation>
#include <QtMath>

namespace {

constexpr QSize kClientSizePx(305, 273);
constexpr QPointF kPictureTopLeftPx(-85, -100);
constexpr qreal kPictureScale = 0.8;
constexpr QRect kTextBlockDesignRect(50, 24, 205, 225);
constexpr int kSlideStartYPx = 280;
constexpr int kSlideEndYPx = 50;
constexpr int kSlideMs = 2000;
constexpr int kTurnMs = 12000;
constexpr int kBlurSwellMs = 4000; // 0 to the most and, as long again, back
constexpr qreal kMostBlurAmount = 3;
constexpr qreal kBlurRadiusPxPerAmount = 2;
constexpr int kHeadlineFontPx = 20;
const QColor kHeadlineColour(0xFF, 0x00, 0x00);
const QColor kDetailColour(0x00, 0xFF, 0xFF); // aqua

} // namespace

TAboutBox::TAboutBox(const AppIdentity& identity, QWidget* parent) : QDialog(parent) {
    BuildWindow();
    BuildTextBlock();
    BuildAnimations();
    FormCreate(identity);
}

TAboutBox::~TAboutBox() = default;

void TAboutBox::BuildWindow() {
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("About"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(kClientSizePx);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);

    Layout1 = new QWidget(this);
    Layout1->setObjectName(QStringLiteral("Layout1"));
    Layout1->setGeometry(rect());
    ImageControl1 = new StarRingImage(kPictureTopLeftPx, kPictureScale, Layout1);
    ImageControl1->setObjectName(QStringLiteral("ImageControl1"));
    ImageControl1->setGeometry(Layout1->rect());
    GaussianBlurEffect1 = new QGraphicsBlurEffect(ImageControl1);
    GaussianBlurEffect1->setObjectName(QStringLiteral("GaussianBlurEffect1"));
    GaussianBlurEffect1->setBlurRadius(kBlurRadiusPxPerAmount);
    GaussianBlurEffect1->setEnabled(false);
    ImageControl1->setGraphicsEffect(GaussianBlurEffect1);
}

// The labels stand out past the text block's edges, which a child widget could not, so they are
// the window's children and move with the block (MoveTextBlock).
void TAboutBox::BuildTextBlock() {
    Layout2 = new QWidget(this);
    Layout2->setObjectName(QStringLiteral("Layout2"));
    Layout2->setAttribute(Qt::WA_TransparentForMouseEvents);
    Layout2->setGeometry(kTextBlockDesignRect);

    Label1 = AddLabel("Label1", QRect(-29, -12, 275, 39), true);
    Label2 = AddLabel("Label2", QRect(-33, 14, 275, 35), true);
    Label3 = AddLabel("Label3", QRect(-41, 44, 275, 25), true);
    Label4 = AddLabel("Label4", QRect(-35, 73, 275, 15), false);
    Label6 = AddLabel("Label6", QRect(-35, 103, 275, 15), false);
    Label7 = AddLabel("Label7", QRect(-35, 118, 275, 15), false);

    CloseButton = new QPushButton(QStringLiteral("Close"), this);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    CloseButton->resize(80, 22);
    CloseButton->setStyleSheet(
        QStringLiteral("QPushButton { background: #E1E1E1; color: black; border: 1px solid #ADADAD;"
                       " border-radius: 3px; }"
                       "QPushButton:hover { background: #E5F1FB; border-color: #0078D7; }"
                       "QPushButton:pressed { background: #CCE4F7; }"));
    FBlockParts.append({CloseButton, QPoint(62, 150)});
    connect(CloseButton, &QPushButton::clicked, this, &TAboutBox::CloseButtonClick);

    MoveTextBlock(kTextBlockDesignRect.y());
}

QLabel* TAboutBox::AddLabel(const char* name, QRect placeInBlock, bool headline) {
    auto* label = new QLabel(this);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    label->resize(placeInBlock.size());
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, headline ? kHeadlineColour : kDetailColour);
    label->setPalette(colours);
    if (headline) {
        QFont font = label->font();
        font.setPixelSize(kHeadlineFontPx);
        font.setBold(true);
        label->setFont(font);
    }
    FBlockParts.append({label, placeInBlock.topLeft()});
    return label;
}

void TAboutBox::BuildAnimations() {
    FloatAnimation1 = new QPropertyAnimation(ImageControl1, "rotationAngle", this);
    FloatAnimation1->setObjectName(QStringLiteral("FloatAnimation1"));
    FloatAnimation1->setStartValue(0.0);
    FloatAnimation1->setEndValue(360.0);
    FloatAnimation1->setDuration(kTurnMs);
    FloatAnimation1->setLoopCount(-1);

    // One loop swells the blur and lets it fade again, each half easing in and out on a sine.
    FloatAnimation2 = new QVariantAnimation(this);
    FloatAnimation2->setObjectName(QStringLiteral("FloatAnimation2"));
    FloatAnimation2->setStartValue(0.0);
    FloatAnimation2->setEndValue(1.0);
    FloatAnimation2->setDuration(2 * kBlurSwellMs);
    FloatAnimation2->setLoopCount(-1);
    connect(FloatAnimation2, &QVariantAnimation::valueChanged, this,
            &TAboutBox::FloatAnimation2Process);

    FloatAnimation3 = new QVariantAnimation(this);
    FloatAnimation3->setObjectName(QStringLiteral("FloatAnimation3"));
    FloatAnimation3->setStartValue(kSlideStartYPx);
    FloatAnimation3->setEndValue(kSlideEndYPx);
    FloatAnimation3->setDuration(kSlideMs);
    connect(FloatAnimation3, &QVariantAnimation::valueChanged, this,
            &TAboutBox::FloatAnimation3Process);
}

void TAboutBox::FormCreate(const AppIdentity& identity) {
    MoveTextBlock(kSlideStartYPx);
    Label1->setText(!identity.FileDescription.isEmpty() ? identity.FileDescription
                    : !identity.ProductTitle.isEmpty()  ? identity.ProductTitle
                                                        : QStringLiteral("Kavro"));
    Label2->setText(QStringLiteral("By Norvane Software"));
    Label3->setText(identity.Copyright);
    Label4->setText(QStringLiteral("Ver. ") + QLatin1Char(' ') + identity.ProgramVersion);
    Label6->setText(identity.WebAddress);
    Label7->setText(QStringLiteral("10/27/2018"));
}

void TAboutBox::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TAboutBox::hideEvent(QHideEvent* event) {
    if (!event->spontaneous())
        FormClose();
    QDialog::hideEvent(event);
}

void TAboutBox::FormShow() {
    MoveTextBlock(kSlideStartYPx);
    GaussianBlurEffect1->setEnabled(true);
    FloatAnimation1->start();
    FloatAnimation2->start();
    FloatAnimation3->start();
}

// Runs however the box closes: the Close button, the title bar, Escape.
void TAboutBox::FormClose() {
    GaussianBlurEffect1->setEnabled(false);
    FloatAnimation1->stop();
    FloatAnimation2->stop();
    FloatAnimation3->stop();
}

void TAboutBox::CloseButtonClick() {
    close();
}

void TAboutBox::FloatAnimation2Process(const QVariant& value) {
    const qreal amount = kMostBlurAmount * (1 - qCos(2 * M_PI * value.toReal())) / 2;
    GaussianBlurEffect1->setBlurRadius(amount * kBlurRadiusPxPerAmount);
}

void TAboutBox::FloatAnimation3Process(const QVariant& value) {
    MoveTextBlock(value.toInt());
}

void TAboutBox::MoveTextBlock(int y) {
    Layout2->move(Layout2->x(), y);
    for (const BlockPart& part : FBlockParts)
        part.widget->move(Layout2->pos() + part.offset);
}
