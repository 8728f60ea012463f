#pragma once

#include "base/transition_match.h"
#include "mixcheck/preview_bar_state.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace morrowdale {
class Audition;
}

namespace morrowdale::repairui {

// The progress of the audition the preview player plays: a caption line naming what is heard
// before and after the join and what is heard now, and a thin bar with an orange marker at the
// join. Shown under a repair being auditioned and under a fix proposal's audition; it hides
// itself while nothing plays or loads. objectName "quillbarrow.transition.previewBar".
class TransitionPreviewBar : public QWidget {
    Q_OBJECT

  public:
    // `match` gives the auditioned repair's match when it is asked for (none for a fix proposal).
    TransitionPreviewBar(Audition& audition,
                         std::function<std::optional<TransitionMatch>()> match = {},
                         QWidget* parent = nullptr);

    // The bar shows only while `shown` holds too (the audition is of this card's or row's own).
    void setShownWhen(std::function<bool()> shown) {
        shown_ = std::move(shown);
        refresh();
    }
    const PreviewBarState& state() const { return state_; }
    void refresh();
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Audition& audition_;
    std::function<std::optional<TransitionMatch>()> match_;
    std::function<bool()> shown_;
    PreviewBarState state_;
};

} // namespace morrowdale::repairui
