#include "window/TMy.h"

#include "window/WrappingLabel.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QtMath>
#include <memory>

namespace {

constexpr int kPictureSize = 50;
constexpr int kTitleHeight = 37;
constexpr int kBodyHeight = 51;
constexpr int kTitlePointSize = 16;

enum class Sign { Warning, Stop, Question };

void drawWarning(QPainter& p) {
    QPainterPath triangle;
    triangle.moveTo(25, 3);
    triangle.lineTo(48, 45);
    triangle.lineTo(2, 45);
    triangle.closeSubpath();
    p.setPen(QPen(QColor(0x40, 0x30, 0x00), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(0xFF, 0xCC, 0x00));
    p.drawPath(triangle);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    QPainterPath bar;
    bar.moveTo(22, 16);
    bar.lineTo(28, 16);
    bar.lineTo(26.5, 32);
    bar.lineTo(23.5, 32);
    bar.closeSubpath();
    p.drawPath(bar);
    p.drawEllipse(QPointF(25, 38), 3, 3);
}

void drawRaisedHand(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // Four fingers side by side, the middle ones longest, then the palm and the thumb.
    const struct { qreal x, top; } fingers[] = {{16.5, 15}, {21.5, 12}, {26.5, 12.5}, {31.5, 16}};
    for (const auto& finger : fingers)
        p.drawRoundedRect(QRectF(finger.x - 2.2, finger.top, 4.4, 16), 2.2, 2.2);
    p.drawRoundedRect(QRectF(14.3, 24, 19.4, 14), 5, 5);
    QPainterPath thumb;
    thumb.moveTo(14.5, 29);
    thumb.lineTo(9.5, 22.5);
    thumb.quadTo(8, 20.5, 10, 19.5);
    thumb.quadTo(11.8, 18.8, 13.4, 21);
    thumb.lineTo(18, 27);
    thumb.closeSubpath();
    p.drawPath(thumb);
}

void drawStop(QPainter& p) {
    QPolygonF octagon;
    for (int corner = 0; corner < 8; ++corner) {
        const qreal angle = qDegreesToRadians(22.5 + 45.0 * corner);
        octagon << QPointF(25 + 23.5 * qCos(angle), 25 + 23.5 * qSin(angle));
    }
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(QColor(0xD0, 0x10, 0x10));
    p.drawPolygon(octagon);
    drawRaisedHand(p);
}

void drawQuestion(QPainter& p) {
    p.setPen(QPen(QColor(0x0B, 0x3A, 0x8C), 1.5));
    p.setBrush(QColor(0x1E, 0x63, 0xD0));
    p.drawEllipse(QPointF(25, 25), 23, 23);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(34);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 1, 50, 50), Qt::AlignCenter, QStringLiteral("?"));
}

QPixmap signPicture(Sign sign, qreal pixelRatio) {
    QPixmap pixmap(qCeil(kPictureSize * pixelRatio), qCeil(kPictureSize * pixelRatio));
    pixmap.setDevicePixelRatio(pixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    switch (sign) {
    case Sign::Warning:
        drawWarning(painter);
        break;
    case Sign::Stop:
        drawStop(painter);
        break;
    case Sign::Question:
        drawQuestion(painter);
        break;
    }
    return pixmap;
}

QLabel* newPicture(QWidget* parent, const QString& name, Sign sign) {
    auto* picture = new QLabel(parent);
    picture->setObjectName(name);
    picture->setPixmap(signPicture(sign, qApp->devicePixelRatio()));
    return picture;
}

QPushButton* newButton(QWidget* parent, const QString& name) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    return button;
}

} // namespace

TMy::TMy(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("My"));
    setFixedSize(kClientWidth, kClientHeight);
    setSizeGripEnabled(false);
    createControls();
    placeControls();
}

TMy::~TMy() = default;

void TMy::createControls() {
    TitleLabel = new QLabel(this);
    TitleLabel->setObjectName(QStringLiteral("TitleLabel"));
    TitleLabel->setTextFormat(Qt::PlainText);
    QFont titleFont = TitleLabel->font();
    titleFont.setPointSize(kTitlePointSize);
    titleFont.setBold(true);
    TitleLabel->setFont(titleFont);
    TitleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    ImageWarning = newPicture(this, QStringLiteral("ImageWarning"), Sign::Warning);

    BodyLabel = new WrappingLabel(this);
    BodyLabel->setObjectName(QStringLiteral("BodyLabel"));
    BodyLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    Button1 = newButton(this, QStringLiteral("Button1"));
    Button2 = newButton(this, QStringLiteral("Button2"));
    Button3 = newButton(this, QStringLiteral("Button3"));
    connect(Button1, &QPushButton::clicked, this, [this] { ButtonClick(0); });
    connect(Button2, &QPushButton::clicked, this, [this] { ButtonClick(1); });
    connect(Button3, &QPushButton::clicked, this, [this] { ButtonClick(2); });

    ImageStop = newPicture(this, QStringLiteral("ImageStop"), Sign::Stop);
    ImageQuestion = newPicture(this, QStringLiteral("ImageQuestion"), Sign::Question);
}

void TMy::placeControls() {
    TitleLabel->setGeometry(87, 3, 298, kTitleHeight);
    BodyLabel->setGeometry(84, 36, 283, kBodyHeight);
    // All three pictures stand at the warning picture's place; at most one shows.
    for (QLabel* picture : {ImageWarning, ImageStop, ImageQuestion})
        picture->setGeometry(21, 19, kPictureSize, kPictureSize);
    ImageStop->hide();
    ImageQuestion->hide();
    Button1->setGeometry(28, 97, 80, 22);
    Button2->setGeometry(160, 97, 80, 22);
    Button3->setGeometry(293, 97, 80, 22);
}

QColor TMy::TextColor() const {
    return TitleLabel->palette().color(QPalette::WindowText);
}

void TMy::setTextColor(const QColor& color) {
    for (QLabel* label : {TitleLabel, BodyLabel}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color);
        label->setPalette(palette);
    }
}

int TMy::Mess(const QString& Title, const QString& Body, int MessageType) {
    FMessageType = MessageType;
    setWindowTitle(FTitleCaption);
    TitleLabel->setText(Title);
    BodyLabel->setText(Body);
    TitleLabel->resize(TitleLabel->width(), kTitleHeight);
    BodyLabel->resize(BodyLabel->width(), kBodyHeight);
    for (QWidget* part : std::initializer_list<QWidget*>{Button1, Button2, Button3, ImageWarning,
                                                         ImageStop, ImageQuestion})
        part->hide();
    showMessageType(MessageType);
    return exec();
}

void TMy::showMessageType(int messageType) {
    const QString ok = QStringLiteral("OK");
    const QString yes = QStringLiteral("Yes");
    const QString no = QStringLiteral("No");
    const QString cancel = QStringLiteral("Cancel");
    switch (messageType) {
    case 1:
        setButton(Button2, yes, kResultYes);
        setButton(Button3, no, kResultNo);
        ImageQuestion->show();
        break;
    case 2:
        setButton(Button1, yes, kResultYes);
        setButton(Button2, no, kResultNo);
        setButton(Button3, cancel, kResultCancel);
        ImageQuestion->show();
        break;
    case 3:
        setButton(Button2, yes, kResultYes);
        setButton(Button3, no, kResultNo);
        ImageStop->show();
        break;
    case 4:
        setButton(Button2, ok, kResultOk);
        setButton(Button3, cancel, kResultCancel);
        ImageStop->show();
        break;
    default: // 0, and any type outside 0 to 4
        setButton(Button3, ok, kResultOk);
        ImageWarning->show();
        break;
    }
}

void TMy::setButton(QPushButton* button, const QString& text, int result) {
    const int index = button == Button1 ? 0 : button == Button2 ? 1 : 2;
    m_buttonResults[index] = result;
    button->setText(text);
    button->show();
}

void TMy::ButtonClick(int index) {
    done(m_buttonResults[index]);
}

void ShowMessageBox(const QString& Title, const QString& Body, QWidget* parent) {
    auto box = std::make_unique<TMy>(parent);
    box->Mess(Title, Body, 0);
}
