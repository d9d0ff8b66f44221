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
class AboutDialog : public QDialog {
    Q_OBJECT

public:
    // Shows who the program is.
    explicit AboutDialog(const AppIdentity& identity, QWidget* parent = nullptr);
    ~AboutDialog() override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct BlockPart {
        QWidget* widget;
        QPoint offset; // from the text block's top-left corner
    };

    void buildWindow();
    void buildTextBlock();
    QLabel* addLabel(const char* name, QRect placeInBlock, bool headline);
    void buildAnimations();
    void showIdentity(const AppIdentity& identity);
    void onShown();
    void onHidden();
    void onCloseClicked();
    void onBlurStep(const QVariant& value);
    void onSlideStep(const QVariant& value);
    void moveTextBlock(int y);

    QWidget* m_stage = nullptr;
    StarRingImage* m_starRing = nullptr;
    QGraphicsBlurEffect* m_ringBlur = nullptr;
    QWidget* m_textBlock = nullptr;
    QLabel* m_productLabel = nullptr;
    QLabel* m_makerLabel = nullptr;
    QLabel* m_copyrightLabel = nullptr;
    QLabel* m_versionLabel = nullptr;
    QLabel* m_webAddressLabel = nullptr;
    QLabel* m_dateLabel = nullptr;
    QPushButton* m_closeButton = nullptr;
    QPropertyAnimation* m_turn = nullptr;
    QVariantAnimation* m_blurSwell = nullptr;
    QVariantAnimation* m_slideIn = nullptr;
    QVector<BlockPart> m_blockParts;
};
