#pragma once

#include "base/audio_busy_state.h"

#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;
class QTimer;

namespace morrowdale {

class BusySpinner;

// The busy card over the waveform: nothing while the audio is idle; otherwise a spinner, the
// operation's label (shortened in the middle when the row is narrow), the time since an
// `applying` operation started (redrawn each whole second after its start) and, where the
// operation reports a fraction, a 140-point bar with the percentage. It only displays: it takes no
// input and changes no state. GUI thread only.
class ProgressOverlay : public QWidget {
    Q_OBJECT

  public:
    // The clock the elapsed time reads (tests set their own).
    using Clock = std::function<QDateTime()>;

    explicit ProgressOverlay(QWidget* parent = nullptr);

    void setState(const AudioBusyState& state);
    const AudioBusyState& state() const { return state_; }
    void setClock(Clock clock) { clock_ = std::move(clock); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void refreshElapsed();
    void scheduleTick();
    void elideLabel();

    AudioBusyState state_;
    Clock clock_;
    QString fullLabel_;
    QWidget* card_ = nullptr;
    BusySpinner* spinner_ = nullptr;
    QLabel* label_ = nullptr;
    QLabel* elapsed_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* percent_ = nullptr;
    QTimer* tick_ = nullptr;
};

} // namespace morrowdale
