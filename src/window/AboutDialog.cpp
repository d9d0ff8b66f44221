#include "window/AboutDialog.h"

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

AboutDialog::AboutDialog(const AppIdentity& identity, QWidget* parent) : QDialog(parent) {
    buildWindow();
    buildTextBlock();
    buildAnimations();
    showIdentity(identity);
}

AboutDialog::~AboutDialog() = default;

void AboutDialog::buildWindow() {
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("About"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(kClientSizePx);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);

    m_stage = new QWidget(this);
    m_stage->setObjectName(QStringLiteral("Layout1"));
    m_stage->setGeometry(rect());
    m_starRing = new StarRingImage(kPictureTopLeftPx, kPictureScale, m_stage);
    m_starRing->setObjectName(QStringLiteral("ImageControl1"));
    m_starRing->setGeometry(m_stage->rect());
    m_ringBlur = new QGraphicsBlurEffect(m_starRing);
    m_ringBlur->setObjectName(QStringLiteral("GaussianBlurEffect1"));
    m_ringBlur->setBlurRadius(kBlurRadiusPxPerAmount);
    m_ringBlur->setEnabled(false);
    m_starRing->setGraphicsEffect(m_ringBlur);
}

// The labels stand out past the text block's edges, which a child widget could not, so they are
// the window's children and move with the block (moveTextBlock).
void AboutDialog::buildTextBlock() {
    m_textBlock = new QWidget(this);
    m_textBlock->setObjectName(QStringLiteral("Layout2"));
    m_textBlock->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_textBlock->setGeometry(kTextBlockDesignRect);

    m_productLabel = addLabel("Label1", QRect(-29, -12, 275, 39), true);
    m_makerLabel = addLabel("Label2", QRect(-33, 14, 275, 35), true);
    m_copyrightLabel = addLabel("Label3", QRect(-41, 44, 275, 25), true);
    m_versionLabel = addLabel("Label4", QRect(-35, 73, 275, 15), false);
    m_webAddressLabel = addLabel("Label6", QRect(-35, 103, 275, 15), false);
    m_dateLabel = addLabel("Label7", QRect(-35, 118, 275, 15), false);

    m_closeButton = new QPushButton(QStringLiteral("Close"), this);
    m_closeButton->setObjectName(QStringLiteral("CloseButton"));
    m_closeButton->resize(80, 22);
    m_closeButton->setStyleSheet(
        QStringLiteral("QPushButton { background: #E1E1E1; color: black; border: 1px solid #ADADAD;"
                       " border-radius: 3px; }"
                       "QPushButton:hover { background: #E5F1FB; border-color: #0078D7; }"
                       "QPushButton:pressed { background: #CCE4F7; }"));
    m_blockParts.append({m_closeButton, QPoint(62, 150)});
    connect(m_closeButton, &QPushButton::clicked, this, &AboutDialog::onCloseClicked);

    moveTextBlock(kTextBlockDesignRect.y());
}

QLabel* AboutDialog::addLabel(const char* name, QRect placeInBlock, bool headline) {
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
    m_blockParts.append({label, placeInBlock.topLeft()});
    return label;
}

void AboutDialog::buildAnimations() {
    m_turn = new QPropertyAnimation(m_starRing, "rotationAngle", this);
    m_turn->setObjectName(QStringLiteral("FloatAnimation1"));
    m_turn->setStartValue(0.0);
    m_turn->setEndValue(360.0);
    m_turn->setDuration(kTurnMs);
    m_turn->setLoopCount(-1);

    // One loop swells the blur and lets it fade again, each half easing in and out on a sine.
    m_blurSwell = new QVariantAnimation(this);
    m_blurSwell->setObjectName(QStringLiteral("FloatAnimation2"));
    m_blurSwell->setStartValue(0.0);
    m_blurSwell->setEndValue(1.0);
    m_blurSwell->setDuration(2 * kBlurSwellMs);
    m_blurSwell->setLoopCount(-1);
    connect(m_blurSwell, &QVariantAnimation::valueChanged, this, &AboutDialog::onBlurStep);

    m_slideIn = new QVariantAnimation(this);
    m_slideIn->setObjectName(QStringLiteral("FloatAnimation3"));
    m_slideIn->setStartValue(kSlideStartYPx);
    m_slideIn->setEndValue(kSlideEndYPx);
    m_slideIn->setDuration(kSlideMs);
    connect(m_slideIn, &QVariantAnimation::valueChanged, this, &AboutDialog::onSlideStep);
}

void AboutDialog::showIdentity(const AppIdentity& identity) {
    moveTextBlock(kSlideStartYPx);
    m_productLabel->setText(!identity.FileDescription.isEmpty() ? identity.FileDescription
                            : !identity.ProductTitle.isEmpty()  ? identity.ProductTitle
                                                                : QStringLiteral("Kavro"));
    m_makerLabel->setText(QStringLiteral("By Norvane Software"));
    m_copyrightLabel->setText(identity.Copyright);
    m_versionLabel->setText(QStringLiteral("Ver. ") + QLatin1Char(' ') + identity.ProgramVersion);
    m_webAddressLabel->setText(identity.WebAddress);
    m_dateLabel->setText(QStringLiteral("10/27/2018"));
}

void AboutDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous())
        onShown();
}

void AboutDialog::hideEvent(QHideEvent* event) {
    if (!event->spontaneous())
        onHidden();
    QDialog::hideEvent(event);
}

void AboutDialog::onShown() {
    moveTextBlock(kSlideStartYPx);
    m_ringBlur->setEnabled(true);
    m_turn->start();
    m_blurSwell->start();
    m_slideIn->start();
}

// Runs however the box closes: the Close button, the title bar, Escape.
void AboutDialog::onHidden() {
    m_ringBlur->setEnabled(false);
    m_turn->stop();
    m_blurSwell->stop();
    m_slideIn->stop();
}

void AboutDialog::onCloseClicked() {
    close();
}

void AboutDialog::onBlurStep(const QVariant& value) {
    const qreal amount = kMostBlurAmount * (1 - qCos(2 * M_PI * value.toReal())) / 2;
    m_ringBlur->setBlurRadius(amount * kBlurRadiusPxPerAmount);
}

void AboutDialog::onSlideStep(const QVariant& value) {
    moveTextBlock(value.toInt());
}

void AboutDialog::moveTextBlock(int y) {
    m_textBlock->move(m_textBlock->x(), y);
    for (const BlockPart& part : m_blockParts)
        part.widget->move(m_textBlock->pos() + part.offset);
}
