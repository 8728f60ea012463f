#pragma once

#include "theme/app_style.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <initializer_list>

// The parts a modal sheet (Export Audio, Track Info) is built from, so that every sheet has the
// same title, dividers, captions, label column and button row.
namespace morrowdale::sheet {

inline constexpr int kWidth = 560;
inline constexpr int kInset = 16;      // around each block of the sheet
inline constexpr int kRowSpacing = 10; // between the rows of a block
inline constexpr int kTitleSpace = 12; // above and below the title

// The line between two blocks.
inline QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: rgba(255,255,255,40);"));
    return line;
}

// The sheet's name, centred at its top.
inline QLabel* title(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = fonts::title3();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setContentsMargins(0, kTitleSpace, 0, kTitleSpace);
    return label;
}

// A block's caption in the secondary text colour.
inline QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(fonts::callout());
    label->setStyleSheet(
        QStringLiteral("color: %1;").arg(colors::secondaryText().name(QColor::HexArgb)));
    return label;
}

// The width of the right-aligned label column: `minimum` points, or the widest of `labels` in
// the widget's font where the font needs more.
inline int labelColumnWidth(const QWidget* widget, int minimum,
                            std::initializer_list<QString> labels) {
    const QFontMetrics metrics(widget->font());
    int widest = 0;
    for (const QString& label : labels)
        widest = std::max(widest, metrics.horizontalAdvance(label) + 4);
    return std::max(minimum, widest);
}

// The closing row: Cancel, then the default button, both at the right.
struct ButtonRow {
    QWidget* row;
    QPushButton* cancel;
    QPushButton* confirm;
};
inline ButtonRow buttonRow(const QString& confirmText, const QString& cancelID,
                           const QString& confirmID, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(kInset, kInset, kInset, kInset);
    layout->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), row);
    cancel->setObjectName(cancelID);
    cancel->setAutoDefault(false);
    auto* confirm = new QPushButton(confirmText, row);
    confirm->setObjectName(confirmID);
    confirm->setDefault(true);
    layout->addWidget(cancel);
    layout->addWidget(confirm);
    return {row, cancel, confirm};
}

} // namespace morrowdale::sheet
