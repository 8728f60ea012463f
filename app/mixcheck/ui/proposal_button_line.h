#pragma once

#include "base/app_environment_values.h"
#include "mixcheck/ui/mix_check_model.h"

#include <QWidget>

class QPushButton;
class QToolButton;

namespace morrowdale::mixcheckui {

class CrossfadePicker;
class JoinQualityChip;

// The button line of a proposal, shared by the splice card and the inline card of a flag row:
// audition, stop, (for splices) the two nudges, the join-quality chip and the crossfade picker,
// then cancel and apply at the trailing edge. Each control calls one operation of the state.
class ProposalButtonLine : public QWidget {
    Q_OBJECT

  public:
    // What the line shows for the current proposal.
    struct Look {
        QString auditionTitle;
        QString auditionHelp;
        QString applyTitle;
        QString applyHelp;
        bool joinControls = true; // chip and crossfade picker
        bool nudges = false;      // the nudge buttons (splice proposals)
        bool nudgesEnabled = true;
        bool applyEnabled = true;
    };

    ProposalButtonLine(MixCheckModel model, bool offersNudges, QWidget* parent = nullptr);
    void refresh(const ProposedCut& cut, const Look& look);

    QPushButton* applyButton() const { return apply_; }

  private:
    MixCheckModel model_;
    QPushButton* audition_ = nullptr;
    QPushButton* stop_ = nullptr;
    QToolButton* nudgeBack_ = nullptr;
    QToolButton* nudgeForward_ = nullptr;
    JoinQualityChip* chip_ = nullptr;
    CrossfadePicker* picker_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* apply_ = nullptr;
};

// Whether the apply lock holds in `model` right now (the agent, a repair, the busy state).
bool applyLocked(const MixCheckModel& model);

} // namespace morrowdale::mixcheckui
