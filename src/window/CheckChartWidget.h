#pragma once

#include "check/CheckTimeline.h"

#include <QWidget>

// One test's timeline of the host check, drawn as the HTML report draws it: bytes from the host
// above the axis and to the host below, Kavro's holds and the host's as bands (red where more
// came than the tolerance, or the host sent on), DC3 / RTS off in red and DC1 / RTS on in green.
class CheckChartWidget : public QWidget {
    Q_OBJECT
public:
    explicit CheckChartWidget(QWidget* parent = nullptr);

    void setTimeline(const CheckTimeline& timeline);
    const CheckTimeline& timeline() const { return m_timeline; }

    QSize sizeHint() const override { return {720, 170}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CheckTimeline m_timeline;
};
