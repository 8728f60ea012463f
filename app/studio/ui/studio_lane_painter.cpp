/*
 * Paints one timeline lane from the studio's state by mapping the visible span of seconds onto the
 * lane's width. The entry point, draw, sets the clip, has drawWaveform paint the deck's bands,
 * then layers the selection, grid, kicks, markers, cue, playhead and title, so later steps cover
 * earlier ones. Its time-to-x mapping and timeAt are inverses: both must use the same visible
 * start and span, or a position would read back as a different second from the one painted there.
 */
#include "studio/ui/studio_lane_painter.h"

#include "theme/app_style.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace morrowdale::studioui::lane {

namespace {

const QColor kLowBlue = QColor::fromRgbF(0.2f, 0.47f, 0.96f);
const QColor kMidOrange = QColor::fromRgbF(1.0f, 0.6f, 0.2f);
constexpr double kHighOpacity = 0.92;
constexpr double kFullScale = 0.36; // half of the 72 % of the height full scale spans
// Half a point each way, so a silent column still shows as a thin line.
constexpr double kMinHalfLength = 0.25;
constexpr double kBarOpacity = 0.28;
constexpr double kBeatOpacity = 0.1;
constexpr double kMaxBeatLinesVisible = 80;
constexpr double kSelectionOpacity = 0.12;
const QColor kKickCyan = QColor(0, 220, 230);
const QColor kMarkerGreen = QColor(64, 200, 96);
const QColor kCueYellow = QColor(255, 214, 10);

// Leaves its pen set on the painter, so text drawn afterwards needs its own setPen.
void vertical(QPainter& p, double x, double h, const QColor& color) {
    p.setPen(QPen(color, 1));
    p.drawLine(QPointF(x, 0), QPointF(x, h));
}

} // namespace

// With a visible start of 10 s, a span of 20 s and a width of 800, x = 200 gives 15 s. The floor
// of 1 on the width avoids dividing by zero before the lane is laid out.
double timeAt(const StudioState& state, double x, double w) {
    return state.visibleTimelineStart() + x / std::max(w, 1.0) * state.visibleSpan();
}

void drawWaveform(QPainter& p, const StudioState& state, StudioState::Deck deck, double w,
                  double h) {
    const auto& info = state.track(deck);
    // Peaks come in groups of five floats: lowest sample, highest sample, then the low, mid and
    // high band levels. The negated test also turns away a NaN duration.
    if (!info || !(info->duration > 0) || info->bandPeaks.size() < 5) return;
    const auto& bands = info->bandPeaks;
    const int64_t nb = int64_t(bands.size() / 5);
    const int n = std::max(int(w), 1);
    const double span = state.visibleSpan(), t0 = state.visibleTimelineStart();
    const double duration = info->duration;
    QPainterPath all, midHigh, high;
    for (int i = 0; i < n; ++i) {
        const double t = t0 + double(i) / n * span;
        const double s0 = state.sourceTime(deck, t);
        const double s1 = state.sourceTime(deck, t + span / n);
        if (!std::isfinite(s0) || !std::isfinite(s1) || s0 < 0 || s0 >= duration) continue;
        const int64_t first = std::clamp<int64_t>(int64_t(s0 / duration * double(nb)), 0, nb - 1);
        const double lastRaw = s1 / duration * double(nb);
        // Compared as a double first, since a huge value would not fit the integer cast. With 1000
        // groups over 200 s, a column from 50.0 to 50.5 s reads groups 250 and 251; zoomed in to
        // 50.05 s the end would equal the start, so first + 1 keeps one group.
        const int64_t last = std::min<int64_t>(
            std::max<int64_t>(lastRaw < double(nb) ? int64_t(lastRaw) : nb, first + 1), nb);
        float lo = 0, hi = 0, low = 0, mid = 0, top = 0;
        for (int64_t j = first; j < last; ++j) {
            const float* b = &bands[size_t(5 * j)];
            lo = std::min(lo, b[0]);
            hi = std::max(hi, b[1]);
            low += b[2];
            mid += b[3];
            top += b[4];
        }
        // y grows downwards, so the highest sample has the smaller y.
        const double yLo = h / 2 - h * lo * kFullScale, yHi = h / 2 - h * hi * kFullScale;
        const double m = (yLo + yHi) / 2, r = std::max((yLo - yHi) / 2, kMinHalfLength);
        const double x = i;
        all.moveTo(x, m - r);
        all.lineTo(x, m + r);
        const double total = double(low) + mid + top;
        if (total > 0) {
            // The three lines share a centre and are painted longest first, so each colour shows
            // where the next one ends. With r = 20 and sums of 5, 3 and 2, orange reaches 10 and
            // white 4, leaving blue from 10 to 20.
            const double rm = r * (double(mid) + top) / total, rh = r * double(top) / total;
            midHigh.moveTo(x, m - rm);
            midHigh.lineTo(x, m + rm);
            high.moveTo(x, m - rh);
            high.lineTo(x, m + rh);
        }
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kLowBlue, 1));
    p.drawPath(all);
    p.setPen(QPen(kMidOrange, 1));
    p.drawPath(midHigh);
    p.setPen(QPen(colors::withOpacity(Qt::white, kHighOpacity), 1));
    p.drawPath(high);
}

void draw(QPainter& p, const StudioState& state, int laneIndex, double w, double h) {
    const StudioState::Deck deck = laneIndex == 0 ? StudioState::Deck::a : StudioState::Deck::b;
    const double span = state.visibleSpan(), t0 = state.visibleTimelineStart();
    const auto x = [&](double t) { return w * (t - t0) / span; };
    p.setClipRect(QRectF(0, 0, w, h));

    drawWaveform(p, state, deck, w, h);

    if (const auto& sel = state.selection()) {
        p.fillRect(QRectF(QPointF(x(sel->first), 0), QPointF(x(sel->second), h)),
                   colors::withOpacity(kCueYellow, kSelectionOpacity));
        vertical(p, x(sel->first), h, kCueYellow);
        vertical(p, x(sel->second), h, kCueYellow);
    }

    // The grid, counted from B's entry; negative multiples of four are bars too.
    const double beat = state.beatSeconds();
    const double e = state.bEntrySeconds();
    if (std::isfinite(beat) && beat > 0 && std::isfinite(e)) {
        // Rounded outwards to cover both edges: from 10 s over 4 s, with B entering at 12 s and
        // beats of 0.5 s, the indices run from -4 to 4.
        const double firstRaw = std::floor((t0 - e) / beat);
        const double lastRaw = std::ceil((t0 + span - e) / beat);
        if (std::isfinite(firstRaw) && std::isfinite(lastRaw)) {
            const bool beatLines = span / beat < kMaxBeatLinesVisible;
            const double count = std::max(lastRaw - firstRaw, 0.0) + 1;
            // Past the cap only every k-th line (k a multiple of four keeps the bars) is drawn.
            const int64_t stride =
                count > kMaxGridLines ? 4 * int64_t(std::ceil(count / kMaxGridLines / 4)) : 1;
            // Starting on a multiple of the stride keeps thinned lines on bars: index -5 with
            // stride 4 starts at -8.
            const double start =
                stride > 1 ? std::floor(firstRaw / double(stride)) * double(stride) : firstRaw;
            // Counted by an integer: beat indices too large for a double to step by one would
            // otherwise never advance.
            const double reach = std::max(firstRaw, lastRaw) - start;
            const int64_t lines =
                std::min<int64_t>(int64_t(reach / double(stride)) + 1, kMaxGridLines + 2);
            for (int64_t k = 0; k < lines; ++k) {
                const double i = start + double(k) * double(stride);
                const bool bar = std::fmod(i, 4.0) == 0.0;
                if (bar)
                    vertical(p, x(e + i * beat), h, colors::withOpacity(Qt::white, kBarOpacity));
                else if (beatLines)
                    vertical(p, x(e + i * beat), h, colors::withOpacity(Qt::white, kBeatOpacity));
            }
        }
    }

    if (const auto& info = state.track(deck)) {
        // Takes source time as o + v × t and solves for t: a kick at 51 s with o = 30 and v = 1.05
        // lands at 20 s.
        const double o = state.sourceTime(deck, 0), v = state.deckSpeed(deck);
        for (double k : info->kickTimes) {
            const double kx = x((k - o) / v);
            if (kx >= 0 && kx <= w) p.fillRect(QRectF(kx - 1, h - 21, 2, 6), kKickCyan);
        }
    }

    QFont small = fonts::caption2();
    p.setFont(small);
    const QFontMetricsF metrics(small);
    const std::pair<double, const char*> markers[] = {
        {e, "B enters"}, {e + state.spec().swapAtPhrase * 16 * beat, "Bass swap"}};
    for (const auto& [t, name] : markers) {
        const double mx = x(t);
        // Negated so that a NaN position, from an entry or beat that is not finite, is skipped
        // too.
        if (!(mx >= 0 && mx <= w)) continue;
        vertical(p, mx, h, kMarkerGreen);
        p.setPen(kMarkerGreen);
        p.drawText(QPointF(mx + 4, 3 + metrics.ascent()), QString::fromUtf8(name));
    }

    vertical(p, x(state.previewStart()), h, kCueYellow);

    QFont bold = fonts::caption();
    bold.setBold(true);
    const QFontMetricsF boldMetrics(bold);
    if (state.playing()) {
        const double px = x(state.playhead());
        vertical(p, px, h, colors::red());
        p.setFont(bold);
        p.setPen(colors::red());
        p.drawText(QPointF(px + 5, 18 + boldMetrics.ascent()),
                   QString::asprintf("▶ %.3f", state.playhead()));
    }
    p.setFont(bold);
    p.setPen(Qt::white);
    p.drawText(QPointF(8, h - 4 - boldMetrics.descent()),
               laneIndex == 0 ? u"A · outgoing"_qs : u"B · incoming · drag to align"_qs);
}

} // namespace morrowdale::studioui::lane
