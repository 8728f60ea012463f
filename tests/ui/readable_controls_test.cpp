// Controls read on the dark window: the prominent button's text at 4.5:1 against its fill, and
// the boxes and circles of check boxes and radio buttons at 3:1 against the window, checked or
// not (WCAG 2, AA). Measured on the drawn pixels, not on the palette.
#include "support/event_waits.h"
#include "support/ui_test_support.h"

#include "mixcheck/ui/view_parts.h"
#include "theme/app_style.h"
#include "theme/contrast.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QImage>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVBoxLayout>

using namespace morrowdale;
using colors::contrastRatio;
using colors::fillFor;

namespace {

// The highest contrast any pixel of `area` in `picture` has against `against`.
double strongestContrast(const QImage& picture, const QRect& area, const QColor& against) {
    double best = 1.0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (picture.rect().contains(x, y))
                best = std::max(best, contrastRatio(QColor(picture.pixel(x, y)), against));
    return best;
}

} // namespace

TEST(ReadableControls, ContrastRatioFollowsTheDefinition) {
    EXPECT_NEAR(contrastRatio(Qt::white, Qt::black), 21.0, 1e-9);
    EXPECT_NEAR(contrastRatio(QColor(0x77, 0x77, 0x77), Qt::white), 4.48, 0.01);
    EXPECT_DOUBLE_EQ(contrastRatio(colors::accent(), colors::accent()), 1.0);
    EXPECT_GE(contrastRatio(Qt::white, fillFor(Qt::white, colors::accent(), 4.5)), 4.5);
}

TEST(ReadableControls, TheProminentButtonAndTheIndicatorsStandOut) {
    QWidget host;
    host.setAutoFillBackground(true);
    auto* column = new QVBoxLayout(&host);
    auto* connect = new QPushButton(u"Connect AI"_qs, &host);
    mixcheckui::makeProminent(connect);
    auto* unchecked = new QCheckBox(u"Likely only"_qs, &host);
    auto* checked = new QCheckBox(u"Checked both joins"_qs, &host);
    checked->setChecked(true);
    auto* radioOff = new QRadioButton(u"Stereo"_qs, &host);
    auto* radioOn = new QRadioButton(u"Mono"_qs, &host);
    radioOn->setChecked(true);
    for (QWidget* w :
         std::initializer_list<QWidget*>{connect, unchecked, checked, radioOff, radioOn})
        column->addWidget(w);
    host.show();
    apptest::drainEvents();
    uitest::screenshot(&host, u"readable_controls"_qs);

    // The button's fill where no text is, against its text colour.
    const QImage picture = host.grab().toImage();
    const QPoint buttonAt = connect->mapTo(&host, QPoint(6, connect->height() / 2));
    const QColor fill(picture.pixel(buttonAt));
    EXPECT_GE(contrastRatio(fill, connect->palette().color(QPalette::ButtonText)), 4.5)
        << fill.name().toStdString();

    const QColor window = host.palette().color(QPalette::Window);
    for (QAbstractButton* b :
         std::initializer_list<QAbstractButton*>{unchecked, checked, radioOff, radioOn}) {
        SCOPED_TRACE(b->text().toStdString());
        QStyleOptionButton option;
        option.initFrom(b);
        const bool radio = qobject_cast<QRadioButton*>(b) != nullptr;
        const QRect indicator = b->style()->subElementRect(
            radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &option, b);
        EXPECT_GE(
            strongestContrast(picture, indicator.translated(b->mapTo(&host, QPoint(0, 0))), window),
            3.0);
    }
}
