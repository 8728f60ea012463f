#pragma once

#include "mixcheck/ui/mix_check_model.h"

#include <QFrame>

class QLabel;

namespace morrowdale::repairui {
class TransitionPreviewBar;
}

namespace morrowdale::mixcheckui {

class ProposalButtonLine;

// The card of a proposal made from the waveform selection: the cut's times and length, how well
// the two sides match, and audition, nudge, crossfade, cancel and apply. It reads the current
// proposal of the state on each refresh and hides itself without audio or a proposal; the panel
// decides when it is part of the layout. objectName "quillbarrow.splice.card".
class SpliceCard : public QFrame {
    Q_OBJECT

  public:
    explicit SpliceCard(MixCheckModel model, QWidget* parent = nullptr);
    void refresh();

    QString title() const;
    QString description() const;
    bool descriptionIsWeak() const { return weak_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    MixCheckModel model_;
    QLabel* title_ = nullptr;
    QLabel* description_ = nullptr;
    ProposalButtonLine* buttons_ = nullptr;
    repairui::TransitionPreviewBar* previewBar_ = nullptr;
    bool weak_ = false;
};

} // namespace morrowdale::mixcheckui
