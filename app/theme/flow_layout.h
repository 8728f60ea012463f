#pragma once

#include <QLayout>
#include <QList>

namespace morrowdale {

// Lays its items out left to right (or packed to the right edge) and wraps to a new line when the
// width runs out, so a row of controls or legend items stays whole in a narrow column instead of
// being clipped. Items of a line are centred vertically on it.
class FlowLayout : public QLayout {
  public:
    explicit FlowLayout(QWidget* parent, int horizontalSpacing, int verticalSpacing,
                        Qt::Alignment alignment = Qt::AlignLeft);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override { return items_.value(index); }
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

  private:
    // Lays out (or only measures, when `apply` is false) within `rect`; returns the height used.
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> items_;
    int horizontalSpacing_;
    int verticalSpacing_;
    Qt::Alignment alignment_;
};

} // namespace morrowdale
