/*
 * Shows one busy state at a time as a row of child widgets that the constructor builds once. Each
 * new state first stops the running tick, then either hides the card or refills the label, elapsed
 * time and bar before showing it. While an operation is applying, a single-shot timer refreshes
 * the elapsed text and arms itself again. The full label is kept apart from the shortened one, so
 * a resize can shorten it afresh. The spinner runs on its own timer, tied to its visibility.
 */
#include "shell/progress_overlay.h"

#include "shell/progress_overlay_text.h"
#include "theme/app_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QTimer>

#include <cmath>

namespace morrowdale {

namespace {

constexpr int kRowSpacing = 10;
constexpr int kInsetX = 10;
constexpr int kInsetY = 6;
constexpr double kCorner = 6.0;
constexpr int kMinSpace = 8;
constexpr int kBarWidth = 140;
constexpr int kPercentWidth = 36;
constexpr int kSpinnerSize = 14;
constexpr int kSpinnerStepMs = 80;
constexpr int64_t kMillisecondsPerSecond = 1000;

} // namespace

// The small indeterminate activity indicator: an arc that turns while it is shown.
class BusySpinner : public QWidget {
  public:
    explicit BusySpinner(QWidget* parent) : QWidget(parent) {
        setFixedSize(kSpinnerSize, kSpinnerSize);
        timer_.setInterval(kSpinnerStepMs);
        // Each step turns the arc by 30 degrees, so twelve steps of 80 ms make a full turn in 960
        // ms. The remainder keeps the angle between 0 and 330.
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            angle_ = (angle_ + 30) % 360;
            update();
        });
    }

  protected:
    // Hiding the card hides this child too, so the timer runs only while there is something to
    // turn.
    void showEvent(QShowEvent*) override { timer_.start(); }
    void hideEvent(QHideEvent*) override { timer_.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The pen is 2 wide and reaches 1 to each side of its path, so this inset keeps the stroke
        // inside the widget.
        const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
        p.setPen(QPen(colors::withOpacity(colors::secondaryText(), 0.25), 2));
        p.drawEllipse(box);
        p.setPen(QPen(colors::secondaryText(), 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise. The minus sign
        // therefore makes the growing angle turn clockwise, and the arc spans 100 degrees.
        p.drawArc(box, -angle_ * 16, 100 * 16);
    }

  private:
    QTimer timer_;
    int angle_ = 0;
};

ProgressOverlay::ProgressOverlay(QWidget* parent)
    : QWidget(parent), clock_([] { return QDateTime::currentDateTimeUtc(); }) {
    setObjectName(u"quillbarrow.progress.overlay"_qs);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kInsetX, kInsetY, kInsetX, kInsetY);
    row->setSpacing(kRowSpacing);
    spinner_ = new BusySpinner(this);
    row->addWidget(spinner_);
    label_ = new QLabel(this);
    label_->setObjectName(u"quillbarrow.progress.label"_qs);
    label_->setFont(fonts::callout());
    label_->setMinimumWidth(0);
    // With the width ignored, a long label neither widens the row nor stops it from shrinking. The
    // stretch given below hands the label whatever space the other widgets leave.
    label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(label_, 1);
    elapsed_ = new QLabel(this);
    elapsed_->setObjectName(u"quillbarrow.progress.elapsed"_qs);
    elapsed_->setFont(fonts::mono(fonts::caption()));
    elapsed_->setStyleSheet(u"color: %1;"_qs.arg(colors::secondaryText().name(QColor::HexArgb)));
    row->addWidget(elapsed_);
    row->addSpacing(kMinSpace);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(u"quillbarrow.progress.bar"_qs);
    bar_->setFixedWidth(kBarWidth);
    bar_->setFixedHeight(6);
    bar_->setTextVisible(false);
    bar_->setRange(0, 1000);
    row->addWidget(bar_);
    percent_ = new QLabel(this);
    percent_->setObjectName(u"quillbarrow.progress.percent"_qs);
    percent_->setFont(fonts::mono(fonts::caption()));
    percent_->setFixedWidth(kPercentWidth);
    percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(percent_);
    tick_ = new QTimer(this);
    tick_->setSingleShot(true);
    connect(tick_, &QTimer::timeout, this, [this] {
        refreshElapsed();
        scheduleTick();
    });
    // Has to follow the creation of the timer, which setState stops before anything else. Starting
    // idle leaves the card hidden.
    setState(AudioBusyState::idle());
}

void ProgressOverlay::setState(const AudioBusyState& state) {
    state_ = state;
    tick_->stop();
    if (state_.isIdle()) {
        hide();
        return;
    }
    fullLabel_ = state_.overlayText();
    elideLabel();
    const AudioBusyState::Applying* applying = state_.applyingPayload();
    elapsed_->setVisible(applying != nullptr);
    // An applying operation uses its own fraction even when it has none, and only other states
    // fall back to the export's. Without a fraction both the bar and the percentage are hidden.
    std::optional<double> progress = applying ? applying->progress : state_.exportProgress();
    bar_->setVisible(progress.has_value());
    percent_->setVisible(progress.has_value());
    if (progress) {
        // The bar counts in thousandths, finer than the text beside it: a fraction of 0.4567 sets
        // the bar to 457 while the text reads 46%.
        bar_->setValue(int(std::lround(progresstext::shownFraction(*progress) * 1000)));
        percent_->setText(progresstext::percentText(*progress));
    }
    if (applying) {
        refreshElapsed();
        scheduleTick();
    }
    show();
}

void ProgressOverlay::refreshElapsed() {
    const AudioBusyState::Applying* applying = state_.applyingPayload();
    if (!applying) return;
    const double seconds = double(applying->startedAt.msecsTo(clock_())) / kMillisecondsPerSecond;
    elapsed_->setText(progresstext::formatElapsed(seconds));
}

void ProgressOverlay::scheduleTick() {
    const AudioBusyState::Applying* applying = state_.applyingPayload();
    if (!applying) return;
    // The next whole second counted from the start.
    const int64_t ran = std::max<int64_t>(0, applying->startedAt.msecsTo(clock_()));
    // The delay is between 1 and 1000 ms: after 2350 ms it is 650, and on an exact second it is a
    // full 1000. Working from the start time each round keeps late ticks from adding up. Holding
    // the time run at zero or above matters if the clock reads earlier than the start, since a
    // negative remainder would stretch the wait beyond a second.
    tick_->start(int(kMillisecondsPerSecond - ran % kMillisecondsPerSecond));
}

void ProgressOverlay::elideLabel() {
    // Shortens from the full text, not from what the label shows now, so that widening the card
    // brings the lost letters back. The width passed on is at least 1, even when the label has
    // none.
    label_->setText(label_->fontMetrics().elidedText(fullLabel_, Qt::ElideMiddle,
                                                     std::max(label_->width(), 1)));
    label_->setToolTip(fullLabel_);
}

void ProgressOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    elideLabel();
}

void ProgressOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCorner, kCorner);
    // The card can float over the waveform: the window's own background goes under its tint so
    // its text reads on whatever lies behind.
    p.fillPath(shape, colors::windowBackground());
    p.fillPath(shape, colors::withOpacity(colors::secondaryText(), 0.10));
    p.setPen(QPen(colors::withOpacity(colors::accent(), 0.25), 0.5));
    p.drawPath(shape);
}

} // namespace morrowdale
