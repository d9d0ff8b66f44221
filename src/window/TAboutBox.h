#pragma once

#include "config/AppIdentity.h"

#include <QDialog>
#include <QPoint>
#include <QVector>

class QGraphicsBlurEffect;
class QLabel;
class QPropertyAnimation;
class QPushButton;
class QVariantAnimation;
class StarRingImage;

// The About box: the product, the maker, the version and the web address over a turning ring of
// stars. Created hidden at start-up; each show slides the text block in from below and runs the
// ring's turn and blur until the box closes.
class TAboutBox : public QDialog {
    Q_OBJECT

public:
    // Shows who the program is.
    explicit TAboutBox(const AppIdentity& identity, QWidget* parent = nullptr);
    ~TAboutBox() override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct BlockPart {
        QWidget* widget;
        QPoint offset; // from the text block's top-left corner
    };

    void BuildWindow();
    void BuildTextBlock();
    QLabel* AddLabel(const char* name, QRect placeInBlock, bool headline);
    void BuildAnimations();
    void FormCreate(const AppIdentity& identity);
    void FormShow();
    void FormClose();
    void CloseButtonClick();
    void FloatAnimation2Process(const QVariant& value);
    void FloatAnimation3Process(const QVariant& value);
    void MoveTextBlock(int y);

    QWidget* Layout1 = nullptr;
    StarRingImage* ImageControl1 = nullptr;
    QGraphicsBlurEffect* GaussianBlurEffect1 = nullptr;
    QWidget* Layout2 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label7 = nullptr;
    QPushButton* CloseButton = nullptr;
    QPropertyAnimation* FloatAnimation1 = nullptr;
    QVariantAnimation* FloatAnimation2 = nullptr;
    QVariantAnimation* FloatAnimation3 = nullptr;
    QVector<BlockPart> FBlockParts;
};
