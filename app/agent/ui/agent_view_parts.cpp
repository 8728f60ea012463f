/*
 * Builds and paints the small widgets that the agent column is put together from: labels, chips,
 * buttons, spinners and cards. The builders lean on each other: chips, wrapped labels and spinner
 * rows get their text from plainLabel(), while chips and cards get their background from
 * FilledBox. Widgets are handed a parent on creation, which then owns them. setDimmed() works
 * afterwards on a finished tree and recognises just two kinds of part, FilledBox fills and QLabel
 * text.
 */
#include "agent/ui/agent_view_parts.h"

#include "mixcheck/ui/view_parts.h"
#include "theme/app_style.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace morrowdale::agentui {

namespace {
constexpr int kChipPadX = 8;
constexpr int kChipPadY = 3;
constexpr int kButtonPadX = 12;
constexpr int kButtonIconGap = 6;
constexpr int kSpinnerWidth = 16;
constexpr int kSpinnerHeight = 6;
constexpr int kCardPadding = 8;
constexpr double kCardRadius = 6.0;
constexpr double kCardFill = 0.06;
} // namespace

QString breakableText(const QString& text) {
    // Runs longer than this get a zero-width space after every kBreakEvery characters; shorter
    // words break as usual.
    constexpr qsizetype kLongestRun = 16;
    constexpr qsizetype kBreakEvery = 8;
    QString out;
    qsizetype run = 0;
    bool changed = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        run = c.isSpace() ? 0 : run + 1;
        // The remainder test puts a break before the 17th, 25th, 33rd… character of a run, so 20
        // letters become 16 + 4. A low surrogate is passed over, as a break there would split one
        // character in two; that run gets its next chance 8 units later.
        if (run > kLongestRun && run % kBreakEvery == 1 && !c.isLowSurrogate()) {
            // The copy starts at the first break, with everything before it; a text without a long
            // run is returned as it came.
            if (!changed) out = text.left(i);
            changed = true;
            out += QChar(0x200B);
        }
        if (changed) out += c;
    }
    return changed ? out : text;
}

QLabel* plainLabel(const QString& text, const QFont& font, QWidget* parent, QColor color,
                   bool wrap) {
    auto* label = new QLabel(parent);
    // QLabel's default format guesses from the content and would render text that looks like HTML.
    label->setTextFormat(Qt::PlainText);
    label->setText(wrap ? breakableText(text) : text);
    label->setFont(font);
    label->setWordWrap(wrap);
    if (color.isValid()) setTextColor(label, color);
    return label;
}

QFont headlineFont() {
    QFont font = fonts::body();
    font.setBold(true);
    return font;
}

QFont subheadlineFont() {
    QFont font = fonts::callout();
    font.setBold(true);
    return font;
}

FilledBox::FilledBox(QColor fill, double radius, QWidget* parent, bool capsule)
    : QFrame(parent), fill_(fill), radius_(radius), capsule_(capsule) {}

void FilledBox::setFill(QColor fill) {
    fill_ = fill;
    update();
}

void FilledBox::paintEvent(QPaintEvent*) {
    if (fill_.alpha() == 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill_);
    // A capsule ignores radius_, which is why textChip() can pass 0: a chip 20 high gets a radius
    // of 10.
    const double r = capsule_ ? height() / 2.0 : radius_;
    p.drawRoundedRect(QRectF(rect()), r, r);
}

FilledBox* textChip(const QString& text, const QFont& font, QColor textColor, QColor fill,
                    const QString& name, QWidget* parent) {
    auto* chip = new FilledBox(fill, 0, parent, true);
    chip->setObjectName(name);
    auto* row = new QHBoxLayout(chip);
    row->setContentsMargins(kChipPadX, kChipPadY, kChipPadX, kChipPadY);
    row->addWidget(plainLabel(text, font, chip, textColor));
    chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return chip;
}

QPushButton* button(const QString& title, const QString& name, QWidget* parent) {
    auto* b = new QPushButton(title, parent);
    b->setObjectName(name);
    b->setFont(fonts::callout());
    // Inside a QDialog push buttons are auto-default, and Return could then press one nobody
    // chose. A dialog that wants this calls setDefault() itself.
    b->setAutoDefault(false);
    fitToText(b);
    return b;
}

QPushButton* prominentButton(const QString& title, const QString& name, QWidget* parent) {
    QPushButton* b = button(title, name, parent);
    mixcheckui::makeProminent(b);
    // Measured again, because button() fitted the width before the prominent look was applied.
    fitToText(b);
    return b;
}

void fitToText(QPushButton* b) {
    // The style's 75-point minimum would not let four buttons share the narrowest column.
    const int icon = b->icon().isNull() ? 0 : b->iconSize().width() + kButtonIconGap;
    // Text of 40 with a 16-wide icon gives 40 + 22 + 24 = 86. The width is fixed, so a later
    // change of text or icon does not resize the button by itself.
    b->setFixedWidth(b->fontMetrics().horizontalAdvance(b->text()) + icon + 2 * kButtonPadX);
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void setTextColor(QWidget* widget, const QColor& color) {
    mixcheckui::setTextColor(widget, color);
}

void setDimmed(QWidget* root, double opacity) {
    static const char* const kBase = "undimmedColor";
    // Scales the base colour's own alpha: a card fill of 0.06 at opacity 0.5 is drawn at 0.03.
    const auto dim = [opacity](QColor base) {
        base.setAlphaF(float(base.alphaF() * opacity));
        return base;
    };
    // findChildren() searches the whole tree below `root` but leaves out `root` itself, hence the
    // prepend.
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        // FilledBox has no Q_OBJECT, so qobject_cast could not tell it from another QFrame.
        if (auto* box = dynamic_cast<FilledBox*>(widget)) {
            // The undimmed colour is stored on the first call and later calls start from it: 0.5
            // twice stays 0.5 instead of falling to 0.25. The stored colour also wins over one set
            // in between.
            if (!box->property(kBase).isValid()) box->setProperty(kBase, box->fill());
            box->setFill(dim(box->property(kBase).value<QColor>()));
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            if (!label->property(kBase).isValid())
                label->setProperty(kBase, label->palette().color(QPalette::WindowText));
            setTextColor(label, dim(label->property(kBase).value<QColor>()));
        }
    }
}

QProgressBar* spinner(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    // An empty range makes QProgressBar show its busy animation instead of a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(kSpinnerWidth, kSpinnerHeight);
    return bar;
}

QWidget* spinnerRow(const QString& text, const QFont& font, int spacing, int padY,
                    const QString& name, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(name);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, padY, 0, padY);
    layout->setSpacing(spacing);
    layout->addWidget(spinner(row));
    QLabel* label = plainLabel(text, font, row, colors::secondaryText());
    label->setObjectName(u"text"_qs);
    layout->addWidget(label);
    // Takes up the spare width, which keeps the spinner and the text together on the left.
    layout->addStretch(1);
    return row;
}

QWidget* card(QWidget* content, QWidget* parent, const QString& name) {
    auto* box =
        new FilledBox(colors::withOpacity(colors::secondaryText(), kCardFill), kCardRadius, parent);
    box->setObjectName(name);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    // The layout reparents `content` to the box, so deleting the card deletes the content too.
    layout->addWidget(content);
    return box;
}

} // namespace morrowdale::agentui
