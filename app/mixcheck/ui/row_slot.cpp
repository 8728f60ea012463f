#include "mixcheck/ui/row_slot.h"

#include "mixcheck/ui/issue_row.h"

#include <QResizeEvent>
#include <QVBoxLayout>

namespace morrowdale::mixcheckui {

RowSlot::RowSlot(AppEnvironment& env, const MixIssue& issue, int closedHeight, QWidget* parent)
    : QWidget(parent), env_(env), issue_(issue), closedHeight_(closedHeight) {
    setObjectName(u"mixscan.rowSlot"_qs);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void RowSlot::setIssue(const MixIssue& issue) {
    issue_ = issue;
    if (row_) row_->setIssue(issue);
}

IssueRow* RowSlot::row() {
    if (row_) return row_;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    row_ = new IssueRow(env_, issue_, this);
    layout->addWidget(row_);
    row_->show(); // a child made after its parent was shown stays hidden until told
    updateGeometry();
    return row_;
}

void RowSlot::refresh() {
    if (row_) row_->refresh();
}

QSize RowSlot::sizeHint() const {
    if (!row_) return {0, closedHeight_};
    // An open row wraps its explanation: its height at the width it has.
    const QSize hint = row_->sizeHint();
    if (!row_->hasHeightForWidth() || width() <= 0) return hint;
    return {hint.width(), row_->heightForWidth(width())};
}

void RowSlot::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (event->oldSize().width() != width()) updateGeometry();
}

} // namespace morrowdale::mixcheckui
