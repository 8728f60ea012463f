#pragma once

#include "studio/studio_state.h"
#include "studio/ui/studio_model.h"

#include <QDialog>
#include <QSize>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace morrowdale::studioui {

class StatusLine;
class StudioTimeline;

// The Transition Studio sheet over the main window: the header, the two deck rows, "Align &
// audition", the transition controls, and the action row (Preview, Stop, loop, the message line,
// Save as…, Use as repair). It keeps no state of its own: closing and reopening it shows the same
// studio. Closing it by any route clears `showStudio` (which stops the studio's preview).
class StudioSheet : public QDialog {
    Q_OBJECT

  public:
    // The panels the sheet asks for files with; the system's unless a test gives its own.
    struct Panels {
        std::function<std::optional<QString>()> openAudio;
        std::function<std::optional<QString>()> saveWav;
    };

    StudioSheet(StudioModel model, Panels panels = {}, QWidget* parent = nullptr);

    // The sheet's size for a screen's visible frame (none: no screen), never below the smallest
    // size that still holds the action row and a lane.
    static QSize sheetSize(std::optional<QSize> visibleFrame);
    static constexpr QSize kMinimumSize{900, 600};

    // Plays a render from the cue point (within its last tenth at most), to the preview end, or
    // four beats with looping, or to its end.
    static void playRender(const StudioRenderResult& render, StudioState& studio);

    StudioTimeline* timeline() const { return timeline_; }

  protected:
    void done(int result) override;

  private:
    void refresh();
    void preview();

    StudioModel model_;
    StudioState& studio_;
    Panels panels_;
    StudioTimeline* timeline_;
    QPushButton* preview_;
    QPushButton* stop_;
    QCheckBox* loop_;
    StatusLine* message_;
    QPushButton* save_;
    QPushButton* useAsRepair_;
};

} // namespace morrowdale::studioui
