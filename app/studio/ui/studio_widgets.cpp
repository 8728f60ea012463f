#include "studio/ui/studio_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>

#include <algorithm>
#include <cmath>

namespace morrowdale::studioui {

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
        b->setAutoDefault(false);
    }
    row->addWidget(label_);
    row->addWidget(down_);
    row->addWidget(up_);
    const auto move = [this](double by) {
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
    if (std::abs(value) >= 1e15) return QString::number(value, 'g', 6);
    return QString::number(int64_t(std::trunc(value)));
}

} // namespace morrowdale::studioui
