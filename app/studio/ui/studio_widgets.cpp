/*
 * Implements three small widgets and a number formatter. Each widget keeps its own copy of what
 * its owner last passed to show or showText, and paints from that copy. User input in NumberField
 * and Stepper does not change the copy: the new number goes out through `commit`, which may be
 * left unset, and the owner answers by calling show. StatusLine keeps the whole text and cuts it
 * again when its width changes.
 */
#include "studio/ui/studio_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace morrowdale::studioui {

namespace {

// The narrowest a status line gets, in average characters.
constexpr int kStatusMinimumChars = 24;

} // namespace

StatusLine::StatusLine(int lines, QWidget* parent) : QLabel(parent), lines_(std::max(lines, 1)) {
    setWordWrap(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void StatusLine::showText(const QString& text) {
    full_ = text;
    setToolTip(text);
    fit();
    // sizeHint measures full_, so the layout has to ask again when that changes, even if the cut
    // text on screen stays the same.
    updateGeometry();
}

// Asks for the width of the whole text on one line but the height of `lines_` lines, so the height
// does not jump with the length of the text.
QSize StatusLine::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(full_) + 1, linesHeight()};
}

QSize StatusLine::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    return {kStatusMinimumChars * metrics.averageCharWidth(), linesHeight()};
}

int StatusLine::linesHeight() const {
    return QFontMetrics(font())
        .boundingRect(QRect(0, 0, 1 << 20, 1 << 20), 0, QStringList(lines_, u"X"_qs).join(u'\n'))
        .height();
}

void StatusLine::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    // The cut depends on the width alone, so a change of height needs no new search.
    if (event->size().width() != event->oldSize().width()) fit();
}

// The longest start of the text, cut at a space and ended with "…", that wraps into the lines.
void StatusLine::fit() {
    const QFontMetrics metrics(font());
    const int width = std::max(contentsRect().width(), 1);
    auto height = [&](const QString& t) {
        return metrics.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, t).height();
    };
    const int limit = linesHeight();
    auto fits = [&](const QString& t) { return height(t) <= limit; };
    if (fits(full_)) {
        setText(full_);
        return;
    }
    // The test above has shown that the full length does not fit; 0 is taken to fit without a
    // test. Each candidate is measured with its ellipsis, which can itself force another line.
    qsizetype lo = 0, hi = full_.size(); // the prefix of lo characters fits, of hi does not
    while (hi - lo > 1) {
        const qsizetype mid = (lo + hi) / 2;
        (fits(full_.left(mid).trimmed() + u'…') ? lo : hi) = mid;
    }
    QString cut = full_.left(lo);
    // "mixing the tr" becomes "mixing the…"; a start without a space is kept as it is, cut inside
    // the word.
    if (const qsizetype space = cut.lastIndexOf(u' '); space > 0) cut.truncate(space);
    setText(cut.trimmed() + u'…');
}

NumberField::NumberField(int digits, int width, const QString& placeholder, QWidget* parent)
    : QLineEdit(parent), digits_(digits) {
    setPlaceholderText(placeholder);
    setAccessibleName(placeholder);
    setFixedWidth(width);
    connect(this, &QLineEdit::editingFinished, this, [this] {
        bool ok = false;
        const double v = locale().toDouble(text().trimmed(), &ok);
        if (ok && std::isfinite(v)) {
            if (commit) commit(v);
        } else {
            show(shown_);
        }
    });
}

void NumberField::show(double value) {
    shown_ = value;
    // The value is stored even when the text is left alone. setText clears the modified flag, so a
    // focused field that nobody has typed in keeps following new values.
    if (hasFocus() && isModified()) return;
    setText(std::isfinite(value) ? locale().toString(value, 'f', digits_) : u"—"_qs);
}

Stepper::Stepper(double lower, double upper, double step, QWidget* parent)
    : QWidget(parent), lower_(lower), upper_(upper), step_(step) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    label_ = new QLabel;
    down_ = new QPushButton(u"−"_qs);
    up_ = new QPushButton(u"+"_qs);
    for (QPushButton* b : {down_, up_}) {
        b->setFixedWidth(26);
        // Keeps Enter in a dialog from pressing one of these buttons.
        b->setAutoDefault(false);
    }
    row->addWidget(label_);
    row->addWidget(down_);
    row->addWidget(up_);
    const auto move = [this](double by) {
        // With a range of 0 to 10 and a step of 3, + at 9 gives 10, and at 10 nothing is
        // committed. std::clamp requires that lower_ is not above upper_.
        const double next = std::clamp(value_ + by, lower_, upper_);
        if (next != value_ && commit) commit(next);
    };
    connect(down_, &QPushButton::clicked, this, [move, this] { move(-step_); });
    connect(up_, &QPushButton::clicked, this, [move, this] { move(step_); });
}

void Stepper::show(double value, const QString& label) {
    value_ = value;
    label_->setText(label);
    down_->setEnabled(!(value <= lower_));
    up_->setEnabled(!(value >= upper_));
}

QString truncatedText(double value) {
    if (!std::isfinite(value)) return u"—"_qs;
    // Must come before the cast below, which is undefined for values beyond the int64_t range.
    // 1.5e15 gives "1.5e+15", while -2.7 goes on to give "-2".
    if (std::abs(value) >= 1e15) return QString::number(value, 'g', 6);
    return QString::number(int64_t(std::trunc(value)));
}

} // namespace morrowdale::studioui
