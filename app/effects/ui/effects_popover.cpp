#include "effects/ui/effects_popover.h"

#include "effects/ui/effects_panel.h"

#include <QWidget>

namespace morrowdale {

EffectsPopover::EffectsPopover(AppEnvironment& env, QWidget* anchor)
    : QObject(anchor), env_(env), anchor_(anchor) {}

EffectsPopover::~EffectsPopover() {
    delete panel_.data();
}

EffectsPanel* EffectsPopover::panel() const {
    return panel_.data();
}

void EffectsPopover::toggle() {
    if (panel_) {
        close();
        return;
    }
    panel_ = new EffectsPanel(
        env_, [this] { close(); }, anchor_->window());
    panel_->setWindowFlags(Qt::Popup);
    panel_->setAttribute(Qt::WA_DeleteOnClose);
    panel_->adjustSize();
    // Under the button, its arrow edge at the top, kept on the window's side of the button.
    const QPoint below = anchor_->mapToGlobal(QPoint(anchor_->width() / 2, anchor_->height()));
    panel_->move(below.x() - panel_->width() / 2, below.y() + 4);
    panel_->show();
    panel_->setFocus();
}

void EffectsPopover::close() {
    if (panel_) panel_->close();
}

} // namespace morrowdale
