#pragma once

#include "base/mix_check_values.h"
#include "mixcheck/ui/mix_check_model.h"

#include <QHash>
#include <QList>
#include <QUuid>
#include <QWidget>

#include <vector>

namespace morrowdale::mixcheckui {

class IssueRow;

// The rows of the flag list, as tall as all of them, with a widget only for the rows that are in
// sight (and the selected one, and those a caller asked for). A scan or a project can hold
// thousands of flags while a dozen rows show: the view keeps the flags as values and places the
// rows it has made itself, so listing 5,000 flags costs their heights, not 5,000 widgets. A row
// is made when it comes into sight; once many are made, rows far out of sight are let go (never
// the selected flag's, the proposal's or the one with the keyboard). objectName
// "mixscan.listContent". GUI thread only.
class FlagRowsView : public QWidget {
    Q_OBJECT

  public:
    explicit FlagRowsView(MixCheckModel model, QWidget* parent = nullptr);
    ~FlagRowsView() override;

    // Takes the flags to list, in order; true when the list of flags changed (not only their
    // values). Rows of flags no longer listed go; the others take their flag's new value.
    bool setIssues(QList<MixIssue> issues);
    const QList<MixIssue>& issues() const { return issues_; }

    // The row of the flag at `index` or with `id`, made when it was not (none: not listed).
    IssueRow* rowAt(qsizetype index);
    IssueRow* rowFor(const QUuid& id);
    // Every row, in order, made where they were not.
    QList<IssueRow*> allRows();
    int madeRowCount() const { return int(made_.size()); }

    // Makes the rows that reach into [top, bottom] (this widget's coordinates) and lets go of
    // rows far from it once more than a screenful or two are made.
    void makeRowsIn(int top, int bottom);
    // Refreshes the rows that exist.
    void refreshRows();
    // Measures the rows again (one may have opened since) and places them, at this width.
    void relayout();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

  protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    int closedHeight() const;
    static int madeRowHeight(const IssueRow& row, int width);
    IssueRow* makeRow(qsizetype index);
    // tops_[i] is where row i begins at width tops_width_; tops_.back() the whole height.
    void measure(int width) const;
    void invalidate();
    void placeRows();
    void letGo(const QUuid& id);
    void releaseFarRows(int top, int bottom);

    MixCheckModel model_;
    QList<MixIssue> issues_;
    QHash<QUuid, qsizetype> index_;
    QHash<QUuid, IssueRow*> made_;
    mutable int closedHeight_ = 0;
    mutable std::vector<int> tops_;
    mutable int topsWidth_ = -1;
};

} // namespace morrowdale::mixcheckui
