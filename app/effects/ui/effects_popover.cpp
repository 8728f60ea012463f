#include "effects/ui/effects_popover.h"

#include "effects/ui/effects_panel.h"

#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace morrowdale {

EffectsPopover::EffectsPopover(EffectsHost& host, AudioDocument& document, QWidget* anchor)
    : QObject(anchor), host_(host), document_(document), anchor_(anchor) {}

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
        host_, document_, [this] { close(); }, anchor_->window());
    panel_->setWindowFlags(Qt::Popup);
    panel_->setAttribute(Qt::WA_DeleteOnClose);
    panel_->adjustSize();
    // Under the button, its arrow edge at the top, kept on the window's side of the button.
    const QPoint below = anchor_->mapToGlobal(QPoint(anchor_->width() / 2, anchor_->height()));
    QPoint at(below.x() - panel_->width() / 2, below.y() + 4);
    // Within the window: a panel taller than the room under the button moves up rather than
    // hang past the window's bottom edge (or the screen's).
    QRect room = anchor_->window()->geometry();
    if (const QScreen* screen = anchor_->screen()) room &= screen->availableGeometry();
    if (room.isValid()) {
        at.setX(std::clamp(at.x(), room.left(),
                           std::max(room.left(), room.right() + 1 - panel_->width())));
        at.setY(std::clamp(at.y(), room.top(),
                           std::max(room.top(), room.bottom() + 1 - panel_->height())));
    }
    panel_->move(at);
    panel_->show();
    panel_->setFocus();
}

void EffectsPopover::close() {
    if (panel_) panel_->close();
}

} // namespace morrowdale
