/*
 * Draws a capsule-shaped label whose text, tooltip and colour come from joinQuality, and hides it
 * when there is no quality to show.
 */
#include "mixcheck/ui/join_quality_chip.h"

#include "mixcheck/ui/splice_texts.h"
#include "mixcheck/ui/view_parts.h"
#include "theme/app_style.h"

#include <QPainter>

namespace morrowdale::mixcheckui {

JoinQualityChip::JoinQualityChip(QWidget* parent) : QLabel(parent) {
    setObjectName(u"quillbarrow.join.quality"_qs);
    QFont font = fonts::caption2();
    font.setBold(true);
    setFont(font);
    setContentsMargins(6, 2, 6, 2);
    setAlignment(Qt::AlignCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    hide();
}

void JoinQualityChip::setJoinMatch(std::optional<double> joinMatch) {
    // set_ tells the first call from a repeated one: match_ starts empty, so a first empty match
    // would otherwise look unchanged.
    if (set_ && joinMatch == match_) return;
    set_ = true;
    match_ = joinMatch;
    const auto quality = joinQuality(joinMatch);
    setVisible(quality.has_value());
    if (!quality) return;
    exact_ = quality->exact;
    setText(quality->text);
    setToolTip(quality->help);
    setTextColor(this, exact_ ? colors::green() : colors::orange());
}

void JoinQualityChip::paintEvent(QPaintEvent* event) {
    {
        // The inner scope ends this painter before QLabel opens its own on the same widget. A 40 ×
        // 18 label gives radius 8.5.
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colors::withOpacity(exact_ ? colors::green() : colors::orange(), 0.18));
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }
    QLabel::paintEvent(event);
}

} // namespace morrowdale::mixcheckui
