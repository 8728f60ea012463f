#pragma once

#include "mixcheck/ui/mix_check_model.h"

#include <QComboBox>

namespace morrowdale::mixcheckui {

// The crossfade of the current proposal ("Hard cut", "10 ms", "20 ms", "50 ms"), 90 points wide.
// It shows the proposal's fade (20 ms while there is none); a choice writes the fade into the
// proposal (nothing without one) and stops a running audition, which would play the old fade.
// objectName "mixscan.crossfade".
class CrossfadePicker : public QComboBox {
    Q_OBJECT

  public:
    explicit CrossfadePicker(MixCheckModel model, QWidget* parent = nullptr);
    // Shows the current proposal's fade.
    void refresh();
    // What choosing entry `index` does.
    void choose(int index);

  private:
    MixCheckModel model_;
};

} // namespace morrowdale::mixcheckui
