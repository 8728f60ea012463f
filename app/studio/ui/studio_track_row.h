#pragma once

#include "studio/studio_state.h"
#include "studio/ui/studio_model.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace morrowdale::studioui {

class NumberField;

// One deck's row of the studio sheet: its header, the file chooser, the analysis at a glance and
// the deck's source cue, typed or stepped through the detected phrase starts.
class StudioTrackRow : public QWidget {
    Q_OBJECT

  public:
    // Asks for an audio file; none on cancel. The sheet gives the system's open panel.
    using ChooseFile = std::function<std::optional<QString>()>;

    StudioTrackRow(const StudioModel& model, StudioState::Deck deck, ChooseFile chooseFile,
                   QWidget* parent = nullptr);

  private:
    void refresh();

    std::function<void(const QString& path, StudioState::Deck deck)> loadDeck_;
    StudioState& studio_;
    StudioState::Deck deck_;
    ChooseFile chooseFile_;
    QPushButton* choose_;
    QWidget* listening_;
    QLabel* fileName_;
    QLabel* summary_;
    QWidget* cueGroup_;
    NumberField* cue_;
};

} // namespace morrowdale::studioui
