/*
 * Shows the current metrics as a grid of figures beside a painted band chart, or a single line of
 * text while there are none. The whole content is thrown away and built again when the metrics or
 * the channel mode change, and on state or session changes as long as no metrics exist. The chart
 * does not find its own height: the panel sets it from the grid's height after a rebuild with
 * metrics and when it is resized.
 */
#include "agent/ui/metrics_panel.h"

#include "agent/agent_state_publisher.h"
#include "agent/ui/agent_panel_texts.h"
#include "agent/ui/agent_view_parts.h"
#include "theme/app_style.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

namespace morrowdale::agentui {

namespace {
constexpr int kColumnSpacing = 16;
constexpr int kRowSpacing = 8;
constexpr int kGridColumnSpacing = 14;
constexpr int kGridRowSpacing = 6;
constexpr int kCellPadX = 8;
constexpr int kCellPadY = 2;
constexpr double kCellFill = 0.12;
constexpr int kBandWidth = 40;
constexpr int kBarWidth = 18;
constexpr double kBarRadius = 2.5;
constexpr int kLabelHeight = 14;
constexpr int kLabelSpacing = 3;
constexpr int kLabelPoints = 9;
constexpr double kTrackFill = 0.12;
} // namespace

// The six band columns, bars H points high above 14-point labels.
class BandChart : public QWidget {
  public:
    explicit BandChart(QList<BandColumn> columns, QWidget* parent)
        : QWidget(parent), columns_(std::move(columns)) {
        setObjectName(u"quillbarrow.metrics.bands"_qs);
        setBarHeight(bandChartHeight(0));
    }
    // The widget is fixed to its content: with six columns and bars of 100 points it is 6 * 40 =
    // 240 wide and 100 + 3 + 14 = 117 high. paintEvent() draws from the same constants, so a
    // change to the layout has to be made in both.
    void setBarHeight(double h) {
        height_ = h;
        setFixedSize(kBandWidth * int(columns_.size()), int(h) + kLabelSpacing + kLabelHeight);
        update();
    }
    double barHeight() const { return height_; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QFont font = p.font();
        font.setPixelSize(kLabelPoints); // the theme measures points as pixels at 1×
        p.setFont(font);
        for (qsizetype i = 0; i < columns_.size(); ++i) {
            // Centres the bar in its band: (40 - 18) / 2 = 11, so the tracks start at 11, 51, 91
            // and so on.
            const double x = i * kBandWidth + (kBandWidth - kBarWidth) / 2.0;
            const QRectF track(x, 0, kBarWidth, height_);
            p.setPen(Qt::NoPen);
            p.setBrush(colors::withOpacity(QColor(Qt::gray), kTrackFill));
            p.drawRoundedRect(track, kBarRadius, kBarRadius);
            // fill is a share of the track, expected from 0 to 1 since it is not limited here.
            // Bars grow upwards from the bottom: at a height of 100, a fill of 0.25 gives a bar 25
            // high that starts at y = 75. At 0 only the track is drawn.
            const double level = height_ * columns_[i].fill;
            if (level > 0) {
                const QRectF bar(x, height_ - level, kBarWidth, level);
                QLinearGradient gradient(bar.topLeft(), bar.bottomLeft());
                gradient.setColorAt(0, colors::accent());
                gradient.setColorAt(1, colors::accent().darker(160));
                p.setBrush(gradient);
                p.drawRoundedRect(bar, kBarRadius, kBarRadius);
            }
            // Text is drawn with the pen, which was switched off for the shapes above; the next
            // round switches it off again.
            p.setPen(colors::secondaryText());
            const QRectF label(i * kBandWidth, height_ + kLabelSpacing, kBandWidth, kLabelHeight);
            p.drawText(label, Qt::AlignCenter,
                       p.fontMetrics().elidedText(columns_[i].label, Qt::ElideRight, kBandWidth));
        }
    }

  private:
    QList<BandColumn> columns_;
    double height_ = 0;
};

void MetricsPanel::setMono(bool mono) {
    if (mono == mono_) return;
    mono_ = mono;
    rebuild();
}

MetricsPanel::MetricsPanel(AgentStatePublisher& publisher, QWidget* parent)
    : QWidget(parent), publisher_(publisher) {
    setObjectName(u"quillbarrow.metrics.panel"_qs);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(&publisher_, &AgentStatePublisher::currentMetricsChanged, this, &MetricsPanel::rebuild);
    // Without numbers, the line under the title follows whether a measurement is under way.
    for (auto signal : {&AgentStatePublisher::stateChanged, &AgentStatePublisher::sessionIDChanged})
        connect(&publisher_, signal, this, [this] {
            // With metrics present, state and session do not affect what is shown, so grid and
            // chart are spared a rebuild.
            if (!publisher_.currentMetrics()) rebuild();
        });
    rebuild();
}

// Reads 0 while there are no metrics, as there is no chart then.
double MetricsPanel::chartHeight() const {
    return chart_ ? chart_->barHeight() : 0.0;
}

void MetricsPanel::rebuild() {
    // deleteLater() lets the old content live until control is back in the event loop, so it is
    // hidden at once to keep it from showing beside the new one.
    if (content_) {
        content_->hide();
        content_->deleteLater();
    }
    // Both point into the old content. They stay null when there are no metrics, which makes
    // followGrid() do nothing then.
    grid_ = nullptr;
    chart_ = nullptr;
    content_ = new QWidget(this);
    const std::optional<Metrics>& metrics = publisher_.currentMetrics();
    if (!metrics) {
        auto* column = new QVBoxLayout(content_);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(kRowSpacing);
        QLabel* header = plainLabel(u"Metrics"_qs, headlineFont(), content_);
        header->setObjectName(u"quillbarrow.metrics.header"_qs);
        // Audio on screen but not measured yet (opening, the agent's first reading): say so.
        const bool measuring = !std::holds_alternative<agent_state::Idle>(publisher_.state()) ||
                               publisher_.sessionID().has_value();
        // "no audio loaded" needs both the Idle state and no session id; Idle with a session id
        // reads "Measuring…".
        QLabel* empty = plainLabel(measuring ? u"Measuring…"_qs : u"no audio loaded"_qs,
                                   fonts::body(), content_, colors::secondaryText());
        empty->setObjectName(u"quillbarrow.metrics.empty"_qs);
        column->addWidget(header);
        column->addWidget(empty);
        layout()->addWidget(content_);
        content_->show();
        return;
    }
    auto* row = new QHBoxLayout(content_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kColumnSpacing);
    auto* left = new QVBoxLayout;
    left->setSpacing(kRowSpacing);
    QLabel* header = plainLabel(u"Metrics"_qs, headlineFont(), content_);
    header->setObjectName(u"quillbarrow.metrics.header"_qs);
    left->addWidget(header);
    grid_ = new QWidget(content_);
    auto* grid = new QGridLayout(grid_);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(kGridColumnSpacing);
    grid->setVerticalSpacing(kGridRowSpacing);
    int r = 0;
    QFont number = fonts::mono(fonts::callout());
    number.setWeight(QFont::DemiBold);
    for (const MetricRow& m : metricRows(*metrics, mono_)) {
        grid->addWidget(plainLabel(m.label, fonts::callout(), grid_, colors::secondaryText()), r,
                        0);
        auto* cell =
            new FilledBox(colors::withOpacity(colors::secondaryText(), kCellFill), 0, grid_, true);
        cell->setObjectName(m.name);
        auto* cellRow = new QHBoxLayout(cell);
        cellRow->setContentsMargins(kCellPadX, kCellPadY, kCellPadX, kCellPadY);
        cellRow->setSpacing(4);
        QLabel* value = plainLabel(m.value, number, cell);
        value->setObjectName(u"value"_qs);
        cellRow->addWidget(value);
        if (!m.unit.isEmpty())
            cellRow->addWidget(
                plainLabel(m.unit, fonts::caption2(), cell, colors::secondaryText()));
        cell->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        grid->addWidget(cell, r, 1, Qt::AlignLeft);
        ++r;
    }
    // Column 2 holds nothing and takes the spare width, so labels and value cells stay close
    // together on the left.
    grid->setColumnStretch(2, 1);
    left->addWidget(grid_);
    left->addStretch(1);
    row->addLayout(left, 1);
    auto* right = new QVBoxLayout;
    right->setSpacing(kRowSpacing);
    QLabel* bandsTitle = plainLabel(u"Band energy (dBFS)"_qs, headlineFont(), content_);
    right->addWidget(bandsTitle, 0, Qt::AlignRight);
    chart_ = new BandChart(bandColumns(*metrics), content_);
    right->addWidget(chart_, 0, Qt::AlignRight);
    right->addStretch(1);
    row->addLayout(right);
    layout()->addWidget(content_);
    content_->show();
    followGrid();
}

void MetricsPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    followGrid();
}

// The new grid may not have been laid out yet when rebuild() calls this, so its size hint serves
// as the lower limit. With a height of 30 and a hint of 150, 150 goes into bandChartHeight(). An
// unchanged result is skipped and costs no resize or repaint.
void MetricsPanel::followGrid() {
    if (!grid_ || !chart_) return;
    const double h = std::max(grid_->height(), grid_->sizeHint().height());
    const double bar = bandChartHeight(h);
    if (bar != chart_->barHeight()) chart_->setBarHeight(bar);
}

} // namespace morrowdale::agentui
