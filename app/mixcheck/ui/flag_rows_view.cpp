#include "mixcheck/ui/flag_rows_view.h"

#include "document/audio_document.h"
#include "mixcheck/audition.h"
#include "mixcheck/mix_check_session.h"
#include "mixcheck/ui/issue_row.h"

#include <QApplication>
#include <QEvent>
#include <QResizeEvent>

#include <algorithm>
#include <climits>

namespace morrowdale::mixcheckui {

namespace {
// Rows kept while out of sight before the far ones are let go: a few screenfuls, so scrolling
// back and forth does not remake them, while a long list never holds thousands of widgets.
constexpr int kKeptRows = 120;
} // namespace

FlagRowsView::FlagRowsView(MixCheckModel model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    setObjectName(u"mixscan.listContent"_qs);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

FlagRowsView::~FlagRowsView() = default;

bool FlagRowsView::setIssues(QList<MixIssue> issues) {
    bool changed = issues.size() != issues_.size();
    for (qsizetype i = 0; !changed && i < issues.size(); ++i)
        changed = issues[i].id != issues_[i].id;
    if (changed) {
        index_.clear();
        index_.reserve(issues.size());
        for (qsizetype i = 0; i < issues.size(); ++i) index_.insert(issues[i].id, i);
        const QList<QUuid> madeIDs = made_.keys();
        for (const QUuid& id : madeIDs)
            if (!index_.contains(id)) letGo(id);
    }
    issues_ = std::move(issues);
    for (auto it = made_.cbegin(); it != made_.cend(); ++it)
        it.value()->setIssue(issues_[index_.value(it.key())]);
    invalidate();
    placeRows();
    return changed;
}

IssueRow* FlagRowsView::rowAt(qsizetype index) {
    if (index < 0 || index >= issues_.size()) return nullptr;
    if (IssueRow* row = made_.value(issues_[index].id)) return row;
    IssueRow* row = makeRow(index);
    placeRows();
    return row;
}

QList<IssueRow*> FlagRowsView::allRows() {
    QList<IssueRow*> rows;
    rows.reserve(issues_.size());
    for (qsizetype i = 0; i < issues_.size(); ++i) {
        IssueRow* row = made_.value(issues_[i].id);
        rows.append(row ? row : makeRow(i));
    }
    placeRows();
    return rows;
}

IssueRow* FlagRowsView::makeRow(qsizetype index) {
    auto* row = new IssueRow(model_, issues_[index], this);
    made_.insert(issues_[index].id, row);
    invalidate();
    row->show(); // a child made after its parent was shown stays hidden until told
    return row;
}

IssueRow* FlagRowsView::rowFor(const QUuid& id) {
    const auto found = index_.constFind(id);
    return found == index_.cend() ? nullptr : rowAt(found.value());
}

void FlagRowsView::makeRowsIn(int top, int bottom) {
    if (issues_.isEmpty()) return;
    measure(width());
    // The first row whose bottom reaches the top of the range, then on while rows begin in it.
    // The places are those of before: a row made here is a closed one, as tall as its place.
    const auto first = std::lower_bound(tops_.cbegin() + 1, tops_.cend(), top);
    bool made = false;
    for (qsizetype i = first - tops_.cbegin() - 1; i < issues_.size() && tops_[size_t(i)] <= bottom;
         ++i)
        if (!made_.contains(issues_[i].id)) {
            makeRow(i);
            made = true;
        }
    if (made) placeRows();
    releaseFarRows(top, bottom);
}

void FlagRowsView::releaseFarRows(int top, int bottom) {
    if (made_.size() <= kKeptRows) return;
    std::optional<QUuid> keep = model_.mixCheck.selectedIssueID();
    std::optional<QUuid> proposal;
    if (model_.mixCheck.proposedCut()) proposal = model_.mixCheck.proposedCut()->issueID;
    const int reach = std::max(bottom - top, 1);
    measure(width());
    const QList<QUuid> madeIDs = made_.keys();
    const QWidget* focused = QApplication::focusWidget();
    for (const QUuid& id : madeIDs) {
        if (id == keep || id == proposal) continue;
        if (focused && made_.value(id)->isAncestorOf(focused)) continue; // the keyboard is on it
        const size_t i = size_t(index_.value(id));
        if (tops_[i + 1] < top - reach || tops_[i] > bottom + reach) letGo(id);
    }
    placeRows();
}

void FlagRowsView::letGo(const QUuid& id) {
    IssueRow* row = made_.take(id);
    if (!row) return;
    // After the current event: the row may be the sender of the click that led here.
    row->hide();
    row->deleteLater();
    invalidate();
}

void FlagRowsView::refreshRows() {
    for (IssueRow* row : std::as_const(made_)) row->refresh();
}

void FlagRowsView::relayout() {
    invalidate();
    placeRows();
}

void FlagRowsView::placeRows() {
    const int before = tops_.empty() ? -1 : tops_.back();
    measure(width());
    for (auto it = made_.cbegin(); it != made_.cend(); ++it) {
        const size_t i = size_t(index_.value(it.key()));
        const QRect place(0, tops_[i], width(), tops_[i + 1] - tops_[i]);
        if (it.value()->geometry() != place) it.value()->setGeometry(place);
    }
    if (tops_.back() != before) updateGeometry();
}

int FlagRowsView::closedHeight() const {
    if (closedHeight_ == 0) {
        // Every closed row has the height of its header line: measure one.
        IssueRow probe(model_, MixIssue{});
        closedHeight_ = std::max(1, probe.sizeHint().height());
    }
    return closedHeight_;
}

int FlagRowsView::madeRowHeight(const IssueRow& row, int width) {
    // An open row wraps its explanation: its height at the width it has.
    if (row.hasHeightForWidth() && width > 0) return row.heightForWidth(width);
    return row.sizeHint().height();
}

void FlagRowsView::measure(int width) const {
    const size_t count = size_t(issues_.size());
    if (topsWidth_ == width && tops_.size() == count + 1) return;
    // Every row not made is a closed one; the made ones answer for themselves.
    std::vector<int> heights(count, closedHeight());
    for (auto it = made_.cbegin(); it != made_.cend(); ++it)
        heights[size_t(index_.value(it.key()))] = madeRowHeight(*it.value(), width);
    tops_.assign(count + 1, 0);
    // Past the tallest a widget may be, rows keep their order but no longer their places.
    int64_t y = 0;
    for (size_t i = 0; i < count; ++i) {
        y = std::min<int64_t>(y + heights[i], QWIDGETSIZE_MAX);
        tops_[i + 1] = int(y);
    }
    topsWidth_ = width;
}

void FlagRowsView::invalidate() {
    topsWidth_ = -1;
}

QSize FlagRowsView::sizeHint() const {
    return {0, heightForWidth(width())};
}

int FlagRowsView::heightForWidth(int width) const {
    measure(width);
    return tops_.back();
}

bool FlagRowsView::event(QEvent* event) {
    // A row that opens, closes or rewraps asks its parent to lay out again.
    if (event->type() == QEvent::LayoutRequest) {
        relayout();
    }
    return QWidget::event(event);
}

void FlagRowsView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (event->oldSize().width() != width()) invalidate();
    placeRows();
}

} // namespace morrowdale::mixcheckui
