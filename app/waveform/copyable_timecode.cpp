/*
 * Adds copying to a label: a double-click or a menu entry leads to copy, which fills the
 * clipboard, starts the flash and then calls the callback. setTimecode stores what is copied but
 * leaves the visible text alone; the owner sets that through setText, so the two may differ.
 */
#include "waveform/copyable_timecode.h"

#include "theme/app_style.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QTimer>

namespace morrowdale::waveform {

namespace {
constexpr int kFlashMilliseconds = 350;
constexpr int kPadding = 2;
} // namespace

CopyableTimecode::CopyableTimecode(QWidget* parent) : QLabel(parent) {
    setObjectName(u"quillbarrow.timecode"_qs);
    // The side padding lets the flash reach a little beyond the text.
    setContentsMargins(kPadding, 0, kPadding, 0);
}

void CopyableTimecode::setTimecode(const QString& label, std::optional<QString> alternate) {
    label_ = label;
    alternate_ = std::move(alternate);
    setAccessibleDescription(label_);
    setToolTip(alternate_ ? u"Double-click to copy %1; right-click for %2 seconds. Either pastes "
                            "into a join field."_qs.arg(label_, *alternate_)
                          : u"Double-click to copy "_qs + label_);
}

void CopyableTimecode::copy(const QString& text) {
    QApplication::clipboard()->setText(text);
    flash_ = true;
    update();
    // The label is the timer's context object, so the callback is dropped if the label is
    // destroyed first.
    QTimer::singleShot(kFlashMilliseconds, this, [this] {
        flash_ = false;
        update();
    });
    if (onCopied_) onCopied_(text);
}

QStringList CopyableTimecode::menuEntries() const {
    QStringList entries{u"Copy "_qs + label_};
    if (alternate_) entries << u"Copy "_qs + *alternate_;
    return entries;
}

void CopyableTimecode::mouseDoubleClickEvent(QMouseEvent*) {
    copy(label_);
}

void CopyableTimecode::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addAction(u"Copy "_qs + label_, this, [this] { copy(label_); });
    if (alternate_) {
        // Held by value because the menu runs its own event loop, during which setTimecode may
        // replace alternate_.
        const QString alternate = *alternate_;
        menu.addAction(u"Copy "_qs + alternate, this, [this, alternate] { copy(alternate); });
    }
    menu.exec(event->globalPos());
}

void CopyableTimecode::paintEvent(QPaintEvent* event) {
    if (flash_) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colors::withOpacity(colors::accent(), 0.45));
        painter.drawRoundedRect(rect(), 3, 3);
    }
    // The base class paints last, so the text lies on top of the flash.
    QLabel::paintEvent(event);
}

} // namespace morrowdale::waveform
