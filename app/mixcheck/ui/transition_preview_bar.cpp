/*
 * Follows the preview player and paints its progress as a caption line over a thin bar. Signals
 * from the engine and the audition lead to refresh, which gathers their values into an Input, lets
 * PreviewBarState::of derive the state and stores it if it changed. paintEvent draws from that
 * stored state alone, so a new value becomes visible by passing through refresh. The audition is
 * held by reference and has to outlive the bar's use of it.
 */
#include "mixcheck/ui/transition_preview_bar.h"

#include "mixcheck/audition.h"
#include "playback/playback_engine.h"
#include "theme/app_style.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace morrowdale::repairui {

namespace {

constexpr int kBarHeight = 6;
constexpr int kRowSpacing = 3;
constexpr double kMarkerWidth = 2.0;

} // namespace

TransitionPreviewBar::TransitionPreviewBar(Audition& audition,
                                           std::function<std::optional<TransitionMatch>()> match,
                                           QWidget* parent)
    : QWidget(parent), audition_(audition), match_(std::move(match)) {
    setObjectName(u"quillbarrow.transition.previewBar"_qs);
    // Set before any size is asked for: sizeHint and paintEvent both take the text height from
    // this font.
    setFont(fonts::caption2());
    PlaybackEngine& engine = audition_.transitionPreviewPlayback();
    connect(&engine, &PlaybackEngine::playheadFrameChanged, this, &TransitionPreviewBar::refresh);
    connect(&engine, &PlaybackEngine::isPlayingChanged, this, &TransitionPreviewBar::refresh);
    // The three signals can share a loop because their member pointers have the same type.
    for (auto signal :
         {&Audition::transitionPreviewKindChanged, &Audition::transitionPreviewLoadingChanged,
          &Audition::transitionPreviewItemIDChanged})
        connect(&audition_, signal, this, &TransitionPreviewBar::refresh);
    // Takes over an audition already running at construction, which might send no signal for a
    // while.
    refresh();
}

void TransitionPreviewBar::refresh() {
    const PlaybackEngine& engine = audition_.transitionPreviewPlayback();
    PreviewBarState::Input input;
    input.kind = audition_.transitionPreviewKind();
    input.loading = audition_.transitionPreviewLoading();
    input.playing = engine.isPlaying();
    input.playheadFrame = engine.playheadFrame();
    input.totalFrames = engine.totalFrames();
    input.sampleRate = engine.sampleRate();
    // The callback is optional, and calling an empty std::function would throw; without one the
    // input keeps its default match.
    if (match_) input.match = match_();
    const PreviewBarState next = PreviewBarState::of(input);
    // Done before the early return below, because the answer of shown_ can change while the state
    // stays equal. Until setShownWhen is called, the state alone decides.
    setVisible(next.visible && (!shown_ || shown_()));
    // Playhead signals can arrive far more often than the picture changes, so an equal state costs
    // no repaint.
    if (next == state_) return;
    state_ = next;
    update();
}

QSize TransitionPreviewBar::sizeHint() const {
    // The height is the sum of what paintEvent stacks: one line of text, the gap and the bar.
    return {240, fontMetrics().height() + kRowSpacing + kBarHeight};
}

void TransitionPreviewBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics metrics = fontMetrics();
    const int textHeight = metrics.height();
    // All three captions share this rectangle and differ in alignment alone.
    const QRect line(0, 0, width(), textHeight);
    // Before the join the left label is the one heard; after it, the right one.
    p.setPen(state_.beforeJoin ? colors::primaryText() : colors::secondaryText());
    p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, state_.left);
    p.setPen(state_.beforeJoin ? colors::secondaryText() : colors::primaryText());
    p.drawText(line, Qt::AlignRight | Qt::AlignVCenter, state_.right);
    QFont bold = font();
    bold.setBold(true);
    p.setFont(bold);
    p.setPen(colors::primaryText());
    p.drawText(line, Qt::AlignHCenter | Qt::AlignVCenter, state_.middle);

    const double w = width();
    const QRectF track(0, textHeight + kRowSpacing, w, kBarHeight);
    const double radius = kBarHeight / 2.0;
    p.setPen(Qt::NoPen);
    p.setBrush(colors::withOpacity(colors::secondaryText(), 0.3));
    p.drawRoundedRect(track, radius, radius);
    p.setBrush(colors::accent());
    // The fill is a share of the whole width: progress 0.25 on a bar 240 wide gives 60.
    p.drawRoundedRect(QRectF(track.left(), track.top(), state_.progress * w, kBarHeight), radius,
                      radius);
    // Tests whether a join is known, not its value, so a join at fraction 0 still gets its marker.
    if (state_.joinFraction) {
        p.setBrush(colors::orange());
        // Half the marker's width is taken off to centre it: at 0.5 of 240 it spans 119 to 121. At
        // fraction 0 the clamp stops it from starting at -1 and losing half its width.
        const double x = std::max(0.0, w * *state_.joinFraction - 1.0);
        p.drawRect(QRectF(x, track.top(), kMarkerWidth, kBarHeight));
    }
}

} // namespace morrowdale::repairui
