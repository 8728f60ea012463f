#pragma once

#include "waveform/transport_host.h"

#include <QWidget>

class QFrame;
class QHBoxLayout;
class QLabel;
class QToolButton;
class QPushButton;

namespace morrowdale {

class AudioDocument;
class NoticeSink;
class PlaybackEngine;
class TrackAnalysis;

namespace waveform {

class CopyableTimecode;

// A small readout with a symbol on a rounded tint (tempo, key). Dimmed when it shows no value.
class TransportChip : public QWidget {
    Q_OBJECT

  public:
    TransportChip(int icon, QWidget* parent = nullptr);
    void show(const QString& text, const QString& help, bool hasValue);
    QString text() const;
    bool isDimmed() const { return dimmed_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QLabel* icon_;
    QLabel* text_;
    int iconId_;
    bool dimmed_ = true;
};

// The row under the waveform: jump to start, play/pause, the playhead timecode with the total
// length, tempo and key at the playhead, "Bar 1 here", the selection group (while a selection
// exists), the effects button and the zoom buttons. It keeps no state: every readout is computed
// from the player, the audio document, the track analysis and its host whenever they publish, and
// every control
// calls one operation — those of the view navigation and the mix check reach the window through
// the request signals, which the window connects to the state's operations.
class TransportBar : public QWidget {
    Q_OBJECT

  public:
    TransportBar(AudioDocument& document, TrackAnalysis& analysis, TransportHost host,
                 PlaybackEngine& playback, NoticeSink& notices, QWidget* parent = nullptr);

    // Recomputes every readout and enabled state.
    void refresh();
    // The effects button and the "Splice out…" button show once the window has something for
    // them to open or call (the effects popover, the splice proposal).
    void setEffectsAvailable(bool available);
    void setSpliceAvailable(bool available);

  signals:
    void zoomInRequested();
    void zoomOutRequested();
    void fitRequested();
    void barStartRequested(int64_t frame);
    void clearBarMarksRequested();
    void spliceOutRequested();
    void effectsRequested();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

  private:
    void fitRow();
    // The row's width with "Bar 1 here" as its flag only (compact) or with its words, and with
    // or without the selection group.
    int rowWidth(bool compact, bool withSelection) const;
    void refreshPlayhead();
    void refreshTotal();
    void refreshSelection();
    void refreshControls();
    void jumpToStart();
    void togglePlay();
    bool agentBusy() const;
    QToolButton* symbolButton(const QString& name, int icon, const QString& help);

    AudioDocument& document_;
    TrackAnalysis& analysis_;
    TransportHost host_;
    PlaybackEngine& playback_;
    NoticeSink& notices_;

    QToolButton* home_;
    QToolButton* play_;
    CopyableTimecode* timecode_;
    CopyableTimecode* total_;
    TransportChip* tempo_;
    TransportChip* key_;
    QToolButton* barStart_;
    QHBoxLayout* row_;
    // The second line the selection group moves to when the row is too narrow for it.
    QHBoxLayout* spill_;
    QWidget* selectionGroup_;
    QFrame* selectionDivider_;
    CopyableTimecode* selectionStart_;
    CopyableTimecode* selectionEnd_;
    QToolButton* selectionClear_;
    QPushButton* spliceOut_;
    QToolButton* effects_;
    QToolButton* zoomIn_;
    QToolButton* zoomOut_;
    QToolButton* fit_;
    int barStartTextWidth_ = 0;
    bool playing_ = false;
};

} // namespace waveform
} // namespace morrowdale
