#include "window/MessageDialog.h"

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

MessageDialog::MessageDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("My"));
    setFixedSize(kClientWidth, kClientHeight);
    setSizeGripEnabled(false);
    createControls();
    placeControls();
}

MessageDialog::~MessageDialog() = default;

void MessageDialog::createControls() {
    m_titleLabel = new QLabel(this);
    m_titleLabel->setObjectName(QStringLiteral("TitleLabel"));
    m_titleLabel->setTextFormat(Qt::PlainText);
    QFont titleFont = m_titleLabel->font();
    titleFont.setPointSize(kTitlePointSize);
    titleFont.setBold(true);
    m_titleLabel->setFont(titleFont);
    m_titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    m_warningPicture = newPicture(this, QStringLiteral("ImageWarning"), Sign::Warning);

    m_bodyLabel = new WrappingLabel(this);
    m_bodyLabel->setObjectName(QStringLiteral("BodyLabel"));
    m_bodyLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    m_firstButton = newButton(this, QStringLiteral("Button1"));
    m_secondButton = newButton(this, QStringLiteral("Button2"));
    m_thirdButton = newButton(this, QStringLiteral("Button3"));
    connect(m_firstButton, &QPushButton::clicked, this, [this] { onButtonClicked(0); });
    connect(m_secondButton, &QPushButton::clicked, this, [this] { onButtonClicked(1); });
    connect(m_thirdButton, &QPushButton::clicked, this, [this] { onButtonClicked(2); });

    m_stopPicture = newPicture(this, QStringLiteral("ImageStop"), Sign::Stop);
    m_questionPicture = newPicture(this, QStringLiteral("ImageQuestion"), Sign::Question);
}

void MessageDialog::placeControls() {
    m_titleLabel->setGeometry(87, 3, 298, kTitleHeight);
    m_bodyLabel->setGeometry(84, 36, 283, kBodyHeight);
    // All three pictures stand at the warning picture's place; at most one shows.
    for (QLabel* picture : {m_warningPicture, m_stopPicture, m_questionPicture})
        picture->setGeometry(21, 19, kPictureSize, kPictureSize);
    m_stopPicture->hide();
    m_questionPicture->hide();
    m_firstButton->setGeometry(28, 97, 80, 22);
    m_secondButton->setGeometry(160, 97, 80, 22);
    m_thirdButton->setGeometry(293, 97, 80, 22);
}

QColor MessageDialog::textColor() const {
    return m_titleLabel->palette().color(QPalette::WindowText);
}

void MessageDialog::setTextColor(const QColor& color) {
    for (QLabel* label : {m_titleLabel, m_bodyLabel}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color);
        label->setPalette(palette);
    }
}

int MessageDialog::ask(const QString& title, const QString& body, int messageType) {
    m_messageType = messageType;
    setWindowTitle(m_titleCaption);
    m_titleLabel->setText(title);
    m_bodyLabel->setText(body);
    m_titleLabel->resize(m_titleLabel->width(), kTitleHeight);
    m_bodyLabel->resize(m_bodyLabel->width(), kBodyHeight);
    for (QWidget* part :
         std::initializer_list<QWidget*>{m_firstButton, m_secondButton, m_thirdButton,
                                         m_warningPicture, m_stopPicture, m_questionPicture})
        part->hide();
    showMessageType(messageType);
    return exec();
}

void MessageDialog::showMessageType(int messageType) {
    const QString ok = QStringLiteral("OK");
    const QString yes = QStringLiteral("Yes");
    const QString no = QStringLiteral("No");
    const QString cancel = QStringLiteral("Cancel");
    switch (messageType) {
    case 1:
        setButton(m_secondButton, yes, kResultYes);
        setButton(m_thirdButton, no, kResultNo);
        m_questionPicture->show();
        break;
    case 2:
        setButton(m_firstButton, yes, kResultYes);
        setButton(m_secondButton, no, kResultNo);
        setButton(m_thirdButton, cancel, kResultCancel);
        m_questionPicture->show();
        break;
    case 3:
        setButton(m_secondButton, yes, kResultYes);
        setButton(m_thirdButton, no, kResultNo);
        m_stopPicture->show();
        break;
    case 4:
        setButton(m_secondButton, ok, kResultOk);
        setButton(m_thirdButton, cancel, kResultCancel);
        m_stopPicture->show();
        break;
    default: // 0, and any type outside 0 to 4
        setButton(m_thirdButton, ok, kResultOk);
        m_warningPicture->show();
        break;
    }
}

void MessageDialog::setButton(QPushButton* button, const QString& text, int result) {
    const int index = button == m_firstButton ? 0 : button == m_secondButton ? 1 : 2;
    m_buttonResults[index] = result;
    button->setText(text);
    button->show();
}

void MessageDialog::onButtonClicked(int index) {
    done(m_buttonResults[index]);
}

void ShowMessageBox(const QString& title, const QString& body, QWidget* parent) {
    auto box = std::make_unique<MessageDialog>(parent);
    box->ask(title, body, 0);
}
