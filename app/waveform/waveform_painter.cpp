/*
 * Draws a waveform scene in two passes: paintStatic lays down the layers that change only with the
 * inputs, from back to front, and paintMoving puts the edit cursor and playhead on top. Positions
 * come from the geometry functions, so the code here mainly picks colours, pens and order. Peaks
 * take a separate route: they become vertical bars, are written as opaque columns into a BarRaster
 * and reach the painter as one image. Layers set their own pen and brush, and must not rely on
 * what the previous one left.
 */
#include "waveform/waveform_painter.h"

#include "theme/app_style.h"
#include "waveform/peak_paths.h"
#include "waveform/waveform_geometry.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace morrowdale::waveform {

namespace {

constexpr double kCornerRadius = 6.0;
// A band that holds 2 % or less of a bucket's total is not drawn.
constexpr double kBandShareThreshold = 0.02;
// Gives a silent bucket a bar half a point long, so silence shows as a thin centre line and not as
// a hole.
constexpr double kMinBandHalfLength = 0.25; // points

// Flat caps end a line exactly at its end points; Qt's default square cap would lengthen each
// line, and each dash, by half the pen width at both ends.
QPen linePen(const QColor& color, double width) {
    QPen pen(color, width);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    return pen;
}

// Dashes in points (Qt measures dash patterns in pen widths).
QPen dashedPen(const QColor& color, double width, double on, double off) {
    // The width must not be zero, as it divides the pattern: 3 on and 3 off at width 2 become 1.5
    // and 1.5 pen widths.
    QPen pen = linePen(color, width);
    pen.setDashPattern({on / width, off / width});
    pen.setMiterLimit(10);
    return pen;
}

void verticalLine(QPainter& painter, double x, double height) {
    painter.drawLine(QPointF(x, 0), QPointF(x, height));
}

// Vertical bars written straight into an image the size of the canvas (in device pixels) and
// then drawn in one go: a canvas full of tall one-point bars costs the raster engine tens of
// milliseconds as lines or rectangles, and a plain column fill a fraction of that. Colours are
// opaque; the clip and the painter's state apply when the image is drawn.
class BarRaster {
  public:
    BarRaster(const QPainter& painter, QSizeF size)
        : ratio_(painter.device() ? painter.device()->devicePixelRatioF() : 1.0),
          image_((size * ratio_).toSize(), QImage::Format_ARGB32_Premultiplied), size_(size) {
        // A new QImage has undefined contents, so the pixels between the bars have to be cleared
        // first.
        image_.fill(Qt::transparent);
    }

    // Pixels are overwritten, not blended, so where bars overlap the last call wins; callers add
    // the widest layer first. Only x1 is read for the horizontal position: the bars must be
    // vertical.
    void add(const QList<QLineF>& bars, const QColor& color, double width) {
        const QRgb pixel = color.rgba(); // opaque: premultiplied equals straight
        const int columns = image_.width();
        const int rows = image_.height();
        // The row length is counted in pixels, to step through the QRgb pointer.
        const auto stride = image_.bytesPerLine() / int(sizeof(QRgb));
        auto* bits = reinterpret_cast<QRgb*>(image_.bits());
        const double half = std::max(width, 1.0) / 2.0;
        for (const QLineF& bar : bars) {
            // Rounding outwards covers every device pixel the bar touches, and at least one
            // column. At a ratio of 2, a one point bar centred on x 10.25 spans 19.5 to 21.5 and
            // fills columns 19, 20 and 21.
            const int left = std::max(int(std::floor((bar.x1() - half) * ratio_)), 0);
            const int right =
                std::min(std::max(int(std::ceil((bar.x1() + half) * ratio_)), left + 1), columns);
            const int top = std::max(int(std::floor(std::min(bar.y1(), bar.y2()) * ratio_)), 0);
            // At least one row is filled, so a bar of no height still leaves a mark; the limit to
            // the row count keeps the writes below inside the image.
            const int bottom = std::min(
                std::max(int(std::ceil(std::max(bar.y1(), bar.y2()) * ratio_)), top + 1), rows);
            for (int y = top; y < bottom; ++y) {
                QRgb* row = bits + qsizetype(y) * stride;
                for (int x = left; x < right; ++x) row[x] = pixel;
            }
        }
    }

    // The image is in device pixels and the target rectangle in points, so on a high-density
    // screen it is scaled back to the canvas size.
    void draw(QPainter& painter) const { painter.drawImage(QRectF(QPointF(0, 0), size_), image_); }

  private:
    // Has to stay declared before image_: members are initialised in declaration order, and the
    // image size is computed from the ratio.
    qreal ratio_;
    QImage image_;
    QSizeF size_;
};

// `top` over `under`: the white top band is drawn at 92 % over the opaque band below it.
QColor over(const QColor& top, const QColor& under) {
    // Blends in advance because BarRaster can only overwrite with opaque colours. White at 0.92
    // over the orange (1.0, 0.6, 0.2) gives green 0.92 + 0.6 × 0.08 = 0.968 and blue 0.936. The
    // result is opaque whatever the alpha of `top`.
    const double a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + under.redF() * (1 - a),
                            top.greenF() * a + under.greenF() * (1 - a),
                            top.blueF() * a + under.blueF() * (1 - a));
}

QColor bandFull() {
    return QColor::fromRgbF(0.2, 0.47, 0.96);
}
QColor bandUpper() {
    return QColor::fromRgbF(1.0, 0.6, 0.2);
}

} // namespace

// The order decides what covers what: the selection and highlight tints lie under the peaks and do
// not discolour them, while the target lines and their labels come last so that loud peaks cannot
// hide them.
void WaveformPainter::paintStatic(QPainter& painter, const WaveformScene& scene,
                                  QSizeF size) const {
    paintBackground(painter, size);
    paintBeatGrid(painter, scene, size);
    paintIssueMarkers(painter, scene, size);
    paintHighlight(painter, scene, size);
    paintSelection(painter, scene, size);
    // The peak bars are vertical lines a point wide: crisp without antialiasing, which costs most
    // of the drawing time of a wide canvas.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    paintGhostPeaks(painter, scene, size);
    paintPeaks(painter, scene, size);
    // Brings back the caller's antialiasing setting for the target lines and labels, along with
    // the pen and brush from before the peaks.
    painter.restore();
    paintTargetLevels(painter, scene, size);
}

// The playhead comes second so that it stays on top where the two lines are close together.
void WaveformPainter::paintMoving(QPainter& painter, const WaveformScene& scene,
                                  QSizeF size) const {
    paintEditCursor(painter, scene, size);
    paintPlayhead(painter, scene, size);
}

void WaveformPainter::paintBackground(QPainter& painter, QSizeF size) {
    painter.setPen(Qt::NoPen);
    // Black at 4 % on the dark window, lifted a little so the canvas reads as a surface.
    painter.setBrush(QColor(255, 255, 255, 10));
    painter.drawRoundedRect(QRectF(QPointF(0, 0), size), kCornerRadius, kCornerRadius);
}

void WaveformPainter::paintBeatGrid(QPainter& painter, const WaveformScene& scene, QSizeF size) {
    const auto lines = beatGridLines(scene.beatGrid, scene.viewport, size.width());
    if (lines.empty()) return;
    // Lines are gathered by kind so that each kind is stroked once with its own pen; phrases are
    // stroked last and lie over the others.
    QPainterPath beats, bars, phrases;
    const double h = size.height();
    for (const BeatLine& line : lines) {
        switch (line.kind) {
        case BeatLine::Kind::phrase:
            phrases.moveTo(line.x, 0);
            phrases.lineTo(line.x, h);
            break;
        case BeatLine::Kind::bar:
            bars.moveTo(line.x, 0);
            bars.lineTo(line.x, h);
            break;
        case BeatLine::Kind::beat:
            // Ticks cover only the bottom 14 % of the canvas: at a height of 200 they run from 172
            // to 200.
            beats.moveTo(line.x, kBeatTickTop * h);
            beats.lineTo(line.x, h);
            break;
        }
    }
    painter.setBrush(Qt::NoBrush);
    painter.strokePath(beats, linePen(colors::withOpacity(Qt::white, 0.3), 1));
    painter.strokePath(bars, linePen(colors::withOpacity(colors::orange(), 0.4), 1));
    painter.strokePath(phrases, linePen(colors::withOpacity(colors::orange(), 0.95), 1.5));
}

void WaveformPainter::paintIssueMarkers(QPainter& painter, const WaveformScene& scene,
                                        QSizeF size) {
    const double h = size.height();
    for (const IssueMarker& marker : scene.issueMarkers) {
        const auto span = markerSpan(scene.viewport, marker.range, size.width());
        if (!span) continue;
        // Reset for each marker, because a selected one before it leaves its dashed pen set, which
        // would outline this flag.
        painter.setPen(Qt::NoPen);
        painter.setBrush(colors::withOpacity(marker.color, marker.selected ? 1.0 : 0.85));
        painter.drawRect(QRectF(span->x, 0, span->width, marker.selected ? 7 : 5));
        // Only a selected marker goes on to get the full-height tint and the dashed edges; the
        // others remain a flag at the top.
        if (!marker.selected) continue;
        painter.setBrush(colors::withOpacity(marker.color, 0.12));
        painter.drawRect(QRectF(span->x, 0, span->width, h));
        painter.setPen(dashedPen(colors::withOpacity(marker.color, 0.7), 1, 3, 3));
        verticalLine(painter, span->x, h);
        verticalLine(painter, span->x + span->width, h);
    }
}

void WaveformPainter::paintHighlight(QPainter& painter, const WaveformScene& scene, QSizeF size) {
    if (!scene.highlightRange) return;
    const auto span = highlightSpan(scene.viewport, *scene.highlightRange, size.width());
    if (!span) return;
    const double h = size.height();
    painter.setPen(Qt::NoPen);
    painter.setBrush(colors::withOpacity(colors::accent(), 0.1));
    painter.drawRect(QRectF(span->x, 0, span->width, h));
    painter.setPen(dashedPen(colors::withOpacity(colors::accent(), 0.45), 1, 4, 3));
    // The span is clipped, so a range that continues past the canvas shows its dashed line at the
    // canvas edge.
    verticalLine(painter, span->x, h);
    verticalLine(painter, span->x + span->width, h);
}

// The span is not clipped: an end that is scrolled out of view is drawn outside the canvas and
// leaves no border at its side.
void WaveformPainter::paintSelection(QPainter& painter, const WaveformScene& scene, QSizeF size) {
    const auto span = selectionSpan(scene.viewport, scene.selection);
    if (!span) return;
    const double h = size.height();
    const double x = span->x;
    const double right = span->x + span->width;
    painter.setPen(Qt::NoPen);
    painter.setBrush(colors::withOpacity(colors::orange(), 0.18));
    painter.drawRect(QRectF(x, 0, span->width, h));
    painter.setPen(linePen(colors::withOpacity(colors::orange(), 0.85), 2));
    verticalLine(painter, x, h);
    verticalLine(painter, right, h);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colors::withOpacity(colors::orange(), 0.85));
    // Small triangles from y 4 to 10 that point into the selection from each edge; in a selection
    // under 12 points wide they overlap.
    painter.drawPolygon(QPolygonF({QPointF(x, 4), QPointF(x + 6, 7), QPointF(x, 10)}));
    painter.drawPolygon(QPolygonF({QPointF(right, 4), QPointF(right - 6, 7), QPointF(right, 10)}));
}

// Drawn with an ordinary pen and not through BarRaster, since its bars are dashed and translucent.
// The provider is called during painting, for the same range and bucket count as the main peaks.
void WaveformPainter::paintGhostPeaks(QPainter& painter, const WaveformScene& scene,
                                      QSizeF size) const {
    if (!ghostPeaks) return;
    const auto answer =
        ghostPeaks(scene.viewport.startFrame, visibleEnd(scene.viewport, size.width()),
                   peakBucketCount(size.width()));
    if (!answer) return;
    painter.setPen(dashedPen(colors::withOpacity(colors::secondaryText(), 0.4), 1, 3, 3));
    painter.drawLines(waveformBars(*answer, size));
}

// Chooses among three cases: cached peaks for exactly this range are drawn as they are; cached
// peaks that overlap it are shifted and scaled, with the uncovered sides filled from the
// synchronous provider; otherwise that provider supplies the whole canvas.
void WaveformPainter::paintPeaks(QPainter& painter, const WaveformScene& scene, QSizeF size) const {
    const WaveformViewport& viewport = scene.viewport;
    const double w = size.width();
    const double h = size.height();
    const int64_t start = viewport.startFrame;
    const int64_t end = visibleEnd(viewport, w);
    const int buckets = peakBucketCount(w);
    // An empty clip list means the whole canvas. With clips, the bars are rasterised once for the
    // full width and the same image is drawn through each clip, so they line up with what an
    // unclipped drawing would show.
    const auto strokeSynchronous = [&](const QList<QRectF>& clips) {
        if (!synchronousPeaks) return;
        const auto answer = synchronousPeaks(start, end, buckets);
        if (!answer || answer->isEmpty()) return;
        BarRaster raster(painter, size);
        raster.add(waveformBars(*answer, size), colors::accent(), 1);
        if (clips.isEmpty()) {
            raster.draw(painter);
            return;
        }
        for (const QRectF& clip : clips) {
            painter.save();
            // Intersecting, not replacing, keeps any clip the caller has set.
            painter.setClipRect(clip, Qt::IntersectClip);
            raster.draw(painter);
            painter.restore();
        }
    };
    painter.setBrush(Qt::NoBrush);

    const DetailedPeaks* cached = scene.detailed ? &*scene.detailed : nullptr;
    // Peaks of another revision belong to different audio content and are not used even when the
    // range matches. The tests on zoom, width and range also protect the divisions below from
    // zero.
    const bool usable = cached && !cached->peaks.isEmpty() && cached->start < cached->end &&
                        cached->revision == scene.revision && viewport.framesPerPixel > 0 &&
                        w > 0 && start < end;
    if (usable && cached->start == start && cached->end == end) {
        paintBandPeaks(painter, cached->peaks, cached->stride, size, 1.0, 0.0);
        return;
    }
    const int64_t overlapStart = usable ? std::max(cached->start, start) : 0;
    const int64_t overlapEnd = usable ? std::min(cached->end, end) : 0;
    // Cached peaks that lie wholly to one side of the view have no overlap and are of no use here.
    if (!usable || overlapStart >= overlapEnd) {
        strokeSynchronous({});
        return;
    }
    const double fpp = viewport.framesPerPixel;
    // Example: 1000 points at 100 frames each, peaks cached for 0 to 100000, view scrolled to
    // 20000. The overlap ends at frame 100000, so x 0 to 800 is covered and 800 to 1000 is a gap.
    const double coveredLeft = std::max(static_cast<double>(overlapStart - start) / fpp, 0.0);
    const double coveredRight = std::min(static_cast<double>(overlapEnd - start) / fpp, w);
    QList<QRectF> gaps;
    // A sliver of half a point or less is ignored; it is not worth a synchronous request.
    if (coveredLeft > 0.5) gaps.append(QRectF(0, 0, coveredLeft, h));
    if (coveredRight < w - 0.5) gaps.append(QRectF(coveredRight, 0, w - coveredRight, h));
    painter.save();
    // Holds the cached bars to the covered part, so they do not mix with the synchronous bars in
    // the gaps.
    painter.setClipRect(QRectF(coveredLeft, 0, coveredRight - coveredLeft, h), Qt::IntersectClip);
    // Maps cached positions into the present view: sx is the cached range measured in view widths,
    // tx the x of its first frame. In the scrolled example sx is 1 and tx −200; zoomed in to 50
    // frames per point at the same start, sx is 2 and tx −400.
    const double sx = static_cast<double>(cached->end - cached->start) / (w * fpp);
    const double tx = static_cast<double>(cached->start - start) / fpp;
    paintBandPeaks(painter, cached->peaks, cached->stride, size, sx, tx);
    painter.restore();
    // The check is needed because strokeSynchronous takes an empty list as the whole canvas and
    // would draw over the cached peaks.
    if (!gaps.isEmpty()) strokeSynchronous(gaps);
}

// Draws each bucket as up to three nested bars around one centre, their lengths set by how much
// the upper bands contribute. With values −0.5, 0.5, 2, 1, 1 and a height of 200, the full bar
// runs from 50 to 150, the upper share of 0.5 gives 75 to 125, and the top share of 0.25 gives
// 87.5 to 112.5.
void WaveformPainter::paintBandPeaks(QPainter& painter, const PeakArray& peaks, int stride,
                                     QSizeF size, double sx, double tx) {
    // Without five values a bucket there is no band information, so the peaks are drawn as bars in
    // the single accent colour.
    if (stride != 5 || peaks.size() < 5) {
        BarRaster raster(painter, size);
        raster.add(waveformBars(peaks, size, sx, tx), colors::accent(), 1);
        raster.draw(painter);
        return;
    }
    const qsizetype buckets = peaks.size() / 5;
    const double bucketWidth = size.width() / static_cast<double>(buckets);
    const double mid = size.height() / 2.0;
    QList<QLineF> full, upper, top;
    full.reserve(buckets);
    upper.reserve(buckets);
    top.reserve(buckets);
    for (qsizetype k = 0; k < buckets; ++k) {
        const float* v = peaks.constData() + 5 * k;
        // Half a bucket is added to place the bar in the middle of its bucket, before the scale
        // and shift are applied.
        const double x = sx * bucketWidth * (static_cast<double>(k) + 0.5) + tx;
        // y grows downwards, so the minimum has the larger y and yMin − yMax is the bar's height.
        const double yMin = mid - mid * v[0];
        const double yMax = mid - mid * v[1];
        const double centre = (yMin + yMax) / 2.0;
        const double half = std::max((yMin - yMax) / 2.0, kMinBandHalfLength);
        full.append(QLineF(x, centre - half, x, centre + half));
        const double sum = static_cast<double>(v[2]) + v[3] + v[4];
        // A bucket without band energy keeps its full bar; going on would divide by zero.
        if (!(sum > 0)) continue;
        const double upperShare = (static_cast<double>(v[3]) + v[4]) / sum;
        if (upperShare > kBandShareThreshold)
            upper.append(QLineF(x, centre - half * upperShare, x, centre + half * upperShare));
        const double topShare = v[4] / sum;
        if (topShare > kBandShareThreshold)
            top.append(QLineF(x, centre - half * topShare, x, centre + half * topShare));
    }
    // Widens the bars when peaks from a coarser zoom are stretched, so no gaps open between them,
    // and never goes below one point.
    const double width = std::max(bucketWidth * sx, 1.0);
    // The top band always lies within the upper one (its share is part of theirs).
    BarRaster raster(painter, size);
    // Full, upper, top: each call overwrites the middle of the one before, so another order would
    // hide the shorter bars.
    raster.add(full, bandFull(), width);
    raster.add(upper, bandUpper(), width);
    raster.add(top, over(colors::withOpacity(Qt::white, 0.92), bandUpper()), width);
    raster.draw(painter);
}

void WaveformPainter::paintTargetLevels(QPainter& painter, const WaveformScene& scene,
                                        QSizeF size) {
    if (!scene.targetPeakDbfs) return;
    const QFont font = fonts::mono(fonts::caption2());
    const QFontMetricsF metrics(font);
    // The same font measures and draws the labels, so the height used to place them is the height
    // they take up.
    const TargetLines lines = targetLines(*scene.targetPeakDbfs, size.height(), metrics.height());
    painter.setPen(dashedPen(colors::withOpacity(colors::orange(), 0.55), 1, 5, 4));
    painter.drawLine(QPointF(0, lines.upperY), QPointF(size.width(), lines.upperY));
    painter.drawLine(QPointF(0, lines.lowerY), QPointF(size.width(), lines.lowerY));
    painter.setFont(font);
    // Replaces the dashed pen of the lines with a solid one in a stronger orange for the text.
    painter.setPen(colors::withOpacity(colors::orange(), 0.85));
    // Each label on a dark backing: a loud mix fills the corner with orange and white peaks,
    // on which the orange text alone could not be read.
    const auto label = [&](const QString& text, double y) {
        const double width = metrics.horizontalAdvance(text);
        // On an 800 point canvas, a text 50 wide starts at 746 and ends at 796; its backing
        // extends from 743 to 798, which keeps it 2 points inside the right edge.
        const QRectF box(size.width() - width - 4, y, width, metrics.height());
        painter.fillRect(box.adjusted(-3, 0, 2, 0),
                         colors::withOpacity(colors::windowBackground(), 0.75));
        painter.drawText(box, Qt::AlignLeft | Qt::AlignTop, text);
    };
    label(lines.upperLabel, lines.upperLabelY);
    label(lines.lowerLabel, lines.lowerLabelY);
}

void WaveformPainter::paintEditCursor(QPainter& painter, const WaveformScene& scene, QSizeF size) {
    // On the same frame the wider playhead would cover the cursor, so it is not drawn at all.
    if (scene.editCursorFrame == scene.playheadFrame) return;
    const auto x = lineX(scene.viewport, scene.editCursorFrame, size.width());
    if (!x) return;
    painter.setPen(linePen(colors::accent(), 1));
    verticalLine(painter, *x, size.height());
}

void WaveformPainter::paintPlayhead(QPainter& painter, const WaveformScene& scene, QSizeF size) {
    const auto x = lineX(scene.viewport, scene.playheadFrame, size.width());
    if (!x) return;
    painter.setPen(linePen(colors::red(), 1.5));
    verticalLine(painter, *x, size.height());
}

} // namespace morrowdale::waveform
