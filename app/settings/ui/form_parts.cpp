/*
 * Makes the styled labels, buttons and status rows from which the settings forms are put together.
 * The other builders rest on label() and colorStyle(), which set font and colour in one way.
 * Widgets are created under the parent passed in, which owns them, and the caller adds them to a
 * layout.
 */
#include "settings/ui/form_parts.h"

#include "theme/app_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace morrowdale::settingsui {

namespace {
const QColor kGood(0x30, 0xd1, 0x58);
const QColor kBad(0xff, 0x45, 0x3a);

// HexArgb writes the opacity first, so it is kept: kGood gives "color: #ff30d158;".
QString colorStyle(const QColor& color) {
    return u"color: "_qs + color.name(QColor::HexArgb) + u";"_qs;
}
} // namespace

QFont headline() {
    QFont font = fonts::body();
    // The application's fonts are sized in pixels; a point size is not set on them.
    if (font.pixelSize() > 0)
        font.setPixelSize(font.pixelSize() + 1);
    else
        font.setPointSizeF(font.pointSizeF() + 1);
    font.setBold(true);
    return font;
}

QFont subheadlineBold() {
    QFont font = fonts::callout();
    font.setBold(true);
    return font;
}

QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setStyleSheet(colorStyle(color));
    return label;
}

QLabel* wrappingLabel(const QString& text, const QFont& font, const QColor& color,
                      QWidget* parent) {
    QLabel* made = label(text, font, color, parent);
    made->setWordWrap(true);
    return made;
}

void makeProminent(QPushButton* button) {
    const QColor accent = colors::accent();
    // Only the disabled colour is written with its opacity, since name() alone would drop the
    // 0.35. darker(130) divides the brightness by 1.3, so 195 becomes 150. This replaces the
    // button's whole style sheet.
    button->setStyleSheet(
        u"QPushButton { background: %1; color: white; border: none; border-radius: 5px; "
        "padding: 4px 12px; }"
        "QPushButton:disabled { background: %2; color: rgba(255,255,255,110); }"
        "QPushButton:pressed { background: %3; }"_qs.arg(
            accent.name(), colors::withOpacity(accent, 0.35).name(QColor::HexArgb),
            accent.darker(130).name()));
}

QPushButton* linkButton(const QString& text, const QString& objectName, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    QFont font = fonts::callout();
    font.setUnderline(true);
    button->setFont(font);
    // colorStyle() ends with a semicolon, so another property can follow it directly.
    button->setStyleSheet(u"QPushButton { border: none; padding: 0; "_qs +
                          colorStyle(colors::accent()) + u" text-align: left; }"_qs);
    return button;
}

QWidget* checkRow(bool good, const QString& text, QWidget* parent, int maxLines) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    const QColor color = good ? kGood : kBad;
    QLabel* symbol = label(good ? u"✓"_qs : u"✕"_qs, fonts::callout(), color, row);
    symbol->setAlignment(Qt::AlignTop);
    layout->addWidget(symbol, 0, Qt::AlignTop);
    // Long paths may break after each "/" (a zero-width space there) instead of widening the
    // window.
    QString breakable = text;
    // Each slash gains one invisible character, so the label's text() differs from `text` whenever
    // that holds a slash.
    breakable.replace(u"/"_qs, u"/\u200B"_qs);
    QLabel* words = label(breakable, fonts::callout(), color, row);
    words->setObjectName(u"text"_qs);
    words->setWordWrap(true);
    // Zero means no limit. With a line spacing of 16 pixels, two lines allow 16 * 2 + 2 = 34. The
    // metrics are right only because label() has already set the font.
    if (maxLines > 0) words->setMaximumHeight(words->fontMetrics().lineSpacing() * maxLines + 2);
    words->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(words, 1);
    return row;
}

} // namespace morrowdale::settingsui
