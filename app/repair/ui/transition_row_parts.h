#pragma once

// The pieces the transition repair row's sections share: the colours of its readings and the
// capsule badge of its state and of a join's quality.

#include "repair/repair_row_texts.h"

#include <QColor>
#include <QLabel>

namespace morrowdale::repairui {

// The colour a reading of `tone` is drawn in.
QColor toneColor(repairtexts::Tone tone);

// A wrapping caption of `text` in its tone's colour.
QLabel* toned(const repairtexts::Text& text, QWidget* parent, bool small = true);

// A capsule badge in `color`.
class Badge : public QLabel {
  public:
    Badge(const QString& text, QColor color, QWidget* parent);
    void setTone(const QString& text, QColor color);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor color_;
};

} // namespace morrowdale::repairui
