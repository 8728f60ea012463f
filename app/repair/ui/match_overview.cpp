/*
 * Draws the mix and the recording as two waveform strips of equal width and turns clicks on the
 * lower one into recording times. setContent stores copies of what to show and schedules a
 * repaint; paintEvent then lays the strips, the captions, the match and the user's hints over one
 * another in that order. Each strip maps time to x by its own length, so the same x stands for
 * different times above and below. mousePressEvent uses the inverse of the mapping the hint lines
 * are drawn with, so a hint lands where the click was.
 */
#include "repair/ui/match_overview.h"

#include "theme/app_style.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace morrowdale::repairui {

namespace {

// Top to bottom: the mix's caption, the mix strip, the gap the arrows cross, the recording
// strip, its caption. The captions sit outside the strips so the waveforms never cover them.
constexpr int kCaptionPixels = 11;
constexpr double kCaptionLine = 14.0;
constexpr double kStrip = 24.0;
constexpr double kMixTop = kCaptionLine;
constexpr double kMixBottom = kMixTop + kStrip;
// The heights add up to the widget's fixed 96 pixels: 14 + 24 puts the mix's bottom at 38, the gap
// ends at 58, the recording ends at 82, and the 14 left over hold the lower caption. Changing one
// of them means changing kHeight too.
constexpr double kRecordingTop = kMixBottom + 20.0;
constexpr double kRecordingBottom = kRecordingTop + kStrip;
constexpr double kTickLength = 5.0;
// Bounds the passes of the tick loop, skipped beats included, so a very short beat period cannot
// stall painting. At 120 BPM it covers 1000 seconds.
constexpr int kMaxBeats = 2000;
constexpr int kBeatsPerBar = 4;

// samples holds two values per bucket, and each bucket becomes one vertical line between them.
// Fewer than two values leave just the empty box. With 240 buckets on 480 pixels the lines fall at
// x = 1, 3, 5 and so on, the middle of each bucket.
void drawPeaks(QPainter& p, const std::optional<WaveformPeaks>& peaks, QRectF box,
               const QColor& color) {
    p.setPen(Qt::NoPen);
    p.setBrush(colors::withOpacity(QColor(Qt::white), 0.04));
    p.drawRoundedRect(box, 6, 6);
    if (!peaks || peaks->samples.size() < 2) return;
    const auto buckets = peaks->samples.size() / 2;
    QPainterPath path;
    const double mid = box.center().y(), half = box.height() / 2.0;
    for (qsizetype i = 0; i < buckets; ++i) {
        const double x = box.left() + box.width() * (i + 0.5) / buckets;
        path.moveTo(x, mid - half * std::clamp<double>(peaks->samples[2 * i + 1], -1, 1));
        path.lineTo(x, mid - half * std::clamp<double>(peaks->samples[2 * i], -1, 1));
    }
    p.setPen(QPen(color, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

// whole must be above zero and value finite, which the callers check first; a NaN would pass
// through the clamp. On a 480 pixel strip, second 90 of a 3600 second mix gives 0.025, or x = 12.
double fraction(double value, double whole) {
    return std::clamp(value / whole, 0.0, 1.0);
}

} // namespace

MatchOverview::MatchOverview(QWidget* parent) : QWidget(parent) {
    setObjectName(u"quillbarrow.transition.clipStrip"_qs);
    // The drawing uses fixed y positions, so just the width may vary.
    setFixedHeight(kHeight);
    setToolTip(u"Top: the whole mix, shaded where the recording will go. Bottom: the whole "
               u"recording. Arrows join the two splice points."_qs);
}

void MatchOverview::setContent(std::optional<WaveformPeaks> mix, double mixSeconds,
                               const TransitionRepairItem& item) {
    mix_ = std::move(mix);
    mixSeconds_ = mixSeconds;
    item_ = item;
    update();
}

void MatchOverview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    drawPeaks(p, mix_, QRectF(0, kMixTop, w, kStrip), colors::accent());
    // A match brings its own peaks, which take the place of the item's.
    const std::optional<WaveformPeaks> recording =
        item_.match ? std::optional(item_.match->peaks) : item_.recordingPeaks;
    drawPeaks(p, recording, QRectF(0, kRecordingTop, w, kStrip), colors::orange());
    QFont caption(fonts::caption2().family());
    caption.setPixelSize(kCaptionPixels);
    p.setFont(caption);
    p.setPen(colors::secondaryText());
    const bool ticks = item_.beats && item_.beats->clipGrid;
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    p.drawText(QRectF(2, 0, w - 4, kCaptionLine), flags,
               u"mix \u2014 shaded part gets replaced"_qs);
    p.drawText(QRectF(2, kRecordingBottom, w - 4, kHeight - kRecordingBottom), flags,
               ticks ? u"recording \u2014 ticks: bars, click to hint"_qs
                     : u"recording \u2014 click to hint"_qs);
    // The match: the replaced stretch, the bar ticks and the connectors of its two joins.
    const auto drawMatch = [&] {
        const TransitionMatch& m = *item_.match;
        const double length = m.duration;
        // The negated comparisons also reject NaN, which a plain <= 0 test would let through.
        if (!(mixSeconds_ > 0) || !(length > 0) || !std::isfinite(m.mixStart) ||
            !std::isfinite(m.mixEnd))
            return;
        const double x0 = w * fraction(m.mixStart, mixSeconds_);
        const double x1 = w * fraction(m.mixEnd, mixSeconds_);
        p.setPen(Qt::NoPen);
        p.setBrush(colors::withOpacity(colors::orange(), 0.2));
        // An end that lies before the start gives an empty shade instead of a rectangle of
        // negative width.
        p.drawRect(QRectF(x0, kMixTop, std::max(x1 - x0, 0.0), kStrip));

        if (ticks && item_.beats->clipGrid->valid && item_.beats->clipGrid->bpm > 0) {
            const BeatGrid& grid = *item_.beats->clipGrid;
            const double period = grid.periodFrames();
            const double frames = length * static_cast<double>(grid.sampleRate);
            QPainterPath path;
            if (period > 0 && frames > 0) {
                // Starts one beat before the one at frame 0, so rounding cannot lose the first
                // visible beat; positions below zero are skipped further down. The index can
                // therefore be negative.
                for (int64_t i = grid.beatIndex(0) - 1, n = 0; n < kMaxBeats; ++i, ++n) {
                    const double f =
                        std::round(static_cast<double>(grid.firstBeatFrame) + period * i);
                    // Positions rise with i because period is positive, so the first one past the
                    // end finishes the loop.
                    if (!std::isfinite(f) || f > frames) break;
                    if (f < 0) continue;
                    // Beats before the downbeat work too: with the downbeat at 1, the indices -3,
                    // 1 and 5 all leave a remainder of 0 and get a tick.
                    if ((i - grid.downbeat) % kBeatsPerBar != 0) continue;
                    const double x = w * f / frames;
                    path.moveTo(x, kRecordingBottom - kTickLength);
                    path.lineTo(x, kRecordingBottom);
                }
            }
            p.setPen(QPen(colors::withOpacity(QColor(Qt::white), 0.6), 1));
            p.drawPath(path);
        }
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(colors::orange(), 1.5));
        // One line runs up through the recording strip, slants across the gap and goes up through
        // the mix strip, with the arrowhead at the very top. A clip time that is not finite drops
        // its own arrow and leaves the other join's in place.
        const auto connector = [&](double clip, double x) {
            if (!std::isfinite(clip)) return;
            const double xc = w * fraction(clip, length);
            QPainterPath path;
            path.moveTo(xc, kRecordingBottom);
            path.lineTo(xc, kRecordingTop);
            path.lineTo(x, kMixBottom);
            path.lineTo(x, kMixTop);
            path.moveTo(x - 4, kMixTop + 8);
            path.lineTo(x, kMixTop);
            path.lineTo(x + 4, kMixTop + 8);
            p.drawPath(path);
        };
        connector(m.clipStart, x0);
        connector(m.clipEnd, x1);
    };
    if (item_.match) drawMatch();
    // The hints the user placed show before there is a match as well as after.
    if (item_.recordingDuration > 0) {
        // Hints are scaled by the item's recordingDuration, while the arrows and ticks above use
        // the match's duration.
        const auto marker = [&](const std::optional<double>& hint, const QColor& color) {
            if (!hint) return;
            const double x = w * *hint / item_.recordingDuration;
            p.setPen(QPen(color, 2));
            p.drawLine(QPointF(x, kRecordingTop), QPointF(x, kRecordingBottom));
        };
        marker(item_.startClipHint, colors::green());
        marker(item_.endClipHint, colors::accent());
    }
}

void MatchOverview::mousePressEvent(QMouseEvent* event) {
    // The recording strip and its caption below it take the click.
    if (event->position().y() < kRecordingTop || !(item_.recordingDuration > 0)) return;
    // With a width of 480 and a recording of 200 seconds, x = 120 gives 50 seconds. The lower
    // bound of 1 on the width prevents a division by zero.
    const double t =
        std::clamp(event->position().x() / std::max(width(), 1) * item_.recordingDuration, 0.0,
                   item_.recordingDuration);
    emit recordingClicked(t);
}

} // namespace morrowdale::repairui
