#pragma once

#include "base/mix_check_values.h"

#include <QWidget>

namespace morrowdale {
class AppEnvironment;
}

namespace morrowdale::mixcheckui {

class IssueRow;

// The place of one flag in the list. A scan can yield hundreds of flags while only a dozen rows
// are in sight, so the slot holds the flag and takes the height of a closed row, and makes its
// IssueRow only when the panel asks for it (the row comes into view, is selected, or a caller
// wants it). From then on the row lives in the slot and the slot takes its size.
class RowSlot : public QWidget {
    Q_OBJECT

  public:
    RowSlot(AppEnvironment& env, const MixIssue& issue, int closedHeight,
            QWidget* parent = nullptr);

    const MixIssue& issue() const { return issue_; }
    void setIssue(const MixIssue& issue);
    // The row, made on first use.
    IssueRow* row();
    IssueRow* madeRow() const { return row_; }
    // Refreshes the row when it exists.
    void refresh();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // The slot answers for its row's wrapping itself, so the list's height is one number.
    bool hasHeightForWidth() const override { return false; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    AppEnvironment& env_;
    MixIssue issue_;
    int closedHeight_;
    IssueRow* row_ = nullptr;
};

} // namespace morrowdale::mixcheckui
