/*
 * A layout that fills lines with items and breaks to a new line when the next item would not fit.
 * arrange does both the measuring for heightForWidth and the placing for setGeometry, so the
 * height reported for a width follows the same line breaks as the placement. The layout owns the
 * items in items_, and those that report themselves empty, such as hidden widgets, take neither
 * room nor spacing.
 */
#include "theme/flow_layout.h"

#include <QWidget>

namespace morrowdale {

FlowLayout::FlowLayout(QWidget* parent, int horizontalSpacing, int verticalSpacing,
                       Qt::Alignment alignment)
    : QLayout(parent), horizontalSpacing_(horizontalSpacing), verticalSpacing_(verticalSpacing),
      alignment_(alignment) {
    // The size methods and arrange do not account for margins, so they are kept at zero.
    setContentsMargins(0, 0, 0, 0);
}

// takeAt returns null once the list is empty, which ends the loop. Deleting a widget's item does
// not delete the widget.
FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) {
    items_.append(item);
}

QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= items_.size()) return nullptr;
    return items_.takeAt(index);
}

int FlowLayout::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

// Every item can have a line to itself, so the largest single minimum is enough.
QSize FlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : items_)
        if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
    return size;
}

QSize FlowLayout::sizeHint() const {
    // One line of everything: the width it would like, the height of that line.
    int width = 0;
    int height = 0;
    int visible = 0;
    for (const QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        width += item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
        ++visible;
    }
    // Widths of 50, 60 and 40 with a spacing of 8 give 166; the max keeps the gaps at zero when
    // nothing is visible.
    return {width + std::max(0, visible - 1) * horizontalSpacing_, height};
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
    struct Line {
        QList<QLayoutItem*> items;
        int width = 0;
        int height = 0;
    };
    // Starts with one empty line, so last() is valid from the first item on.
    QList<Line> lines(1);
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QSize hint = item->sizeHint();
        Line& line = lines.last();
        const int needed =
            line.items.isEmpty() ? hint.width() : line.width + horizontalSpacing_ + hint.width();
        // In a width of 100 with a spacing of 10, three items of 40 need 40, 90 and 140, so the
        // third wraps. The first item of a line is accepted even if it is too wide. The append may
        // move the lines in memory, so `line` must not be used after it.
        if (!line.items.isEmpty() && needed > rect.width()) {
            lines.append(Line{{item}, hint.width(), hint.height()});
            continue;
        }
        line.items.append(item);
        line.width = needed;
        line.height = std::max(line.height, hint.height());
    }
    int y = rect.y();
    for (const Line& line : lines) {
        if (line.items.isEmpty()) continue;
        // QRect::right() is x + width - 1, hence the 1 added back.
        int x = alignment_ & Qt::AlignRight ? rect.right() + 1 - line.width : rect.x();
        if (apply)
            for (QLayoutItem* item : line.items) {
                const QSize hint = item->sizeHint();
                const int width = std::min(hint.width(), rect.width());
                item->setGeometry(QRect(QPoint(x, y + (line.height - hint.height()) / 2),
                                        QSize(width, hint.height())));
                x += width + horizontalSpacing_;
            }
        y += line.height + verticalSpacing_;
    }
    // Takes off the spacing added after the last line; without visible items the result is 0.
    return std::max(0, y - rect.y() - verticalSpacing_);
}

} // namespace morrowdale
