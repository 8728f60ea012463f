/*
 * Offers the crossfade choices in a combo box and keeps it in step with the proposed cut: choose
 * writes the picked seconds to the session, and refresh reads the fade back.
 */
#include "mixcheck/ui/crossfade_picker.h"

#include "document/audio_document.h"
#include "mixcheck/audition.h"
#include "mixcheck/mix_check_session.h"
#include "mixcheck/ui/splice_texts.h"
#include "theme/app_style.h"

#include <cmath>

namespace morrowdale::mixcheckui {

namespace {
constexpr int kWidth = 90;
} // namespace

CrossfadePicker::CrossfadePicker(MixCheckModel model, QWidget* parent)
    : QComboBox(parent), model_(std::move(model)) {
    setObjectName(u"mixscan.crossfade"_qs);
    setAccessibleName(u"Crossfade"_qs);
    setFont(fonts::caption());
    setFixedWidth(kWidth);
    for (const CrossfadeChoice& choice : kCrossfadeChoices)
        addItem(QString::fromUtf8(choice.title), choice.seconds);
    // activated fires only when the user picks an entry, so the setCurrentIndex in refresh does
    // not write back into the proposal.
    connect(this, &QComboBox::activated, this, &CrossfadePicker::choose);
    refresh();
}

void CrossfadePicker::refresh() {
    const double fade = crossfadeSelection(model_.mixCheck.proposedCut());
    // Picks the closest entry rather than an equal one, so any fade selects something; on a tie
    // the earlier entry stays.
    int nearest = 0;
    for (int i = 1; i < count(); ++i)
        if (std::abs(itemData(i).toDouble() - fade) < std::abs(itemData(nearest).toDouble() - fade))
            nearest = i;
    if (currentIndex() != nearest) setCurrentIndex(nearest);
}

void CrossfadePicker::choose(int index) {
    if (index < 0 || index >= count()) return;
    model_.mixCheck.setProposedCutFade(itemData(index).toDouble());
    model_.audition.stopTransitionPreview();
    // Reads the fade back, so the box shows what the proposal holds and not merely what was
    // clicked.
    refresh();
}

} // namespace morrowdale::mixcheckui
