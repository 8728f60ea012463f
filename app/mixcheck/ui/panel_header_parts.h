#pragma once

#include "base/mix_check_values.h"

#include <QAbstractButton>
#include <QWidget>

class QButtonGroup;
class QToolButton;

namespace morrowdale::mixcheckui {

// The painted pieces of the mix-check panel's header and legend.

// The title of the panel: the expand chevron, the stethoscope and "Mix check", and a capsule with
// the number of flags not judged noise while there are any (property "badge"). A click toggles
// the panel. objectName "mixscan.expand".
class PanelTitleButton : public QAbstractButton {
    Q_OBJECT

  public:
    explicit PanelTitleButton(QWidget* parent = nullptr);
    void setState(bool expanded, qsizetype openCount);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool expanded_ = true;
    QString badge_;
};

// One kind in the legend: its coloured dot and title, dimmed and struck through while the kind is
// hidden (property "accessibleValue": "hidden" or "shown"). objectName
// "quillbarrow.mixscan.kindToggle", the same for all nine.
class LegendItem : public QAbstractButton {
    Q_OBJECT

  public:
    LegendItem(MixIssueKind kind, QWidget* parent = nullptr);
    MixIssueKind kind() const { return kind_; }
    void setKindHidden(bool hidden);
    bool kindHidden() const { return hidden_; }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    MixIssueKind kind_;
    bool hidden_ = false;
    bool set_ = false;
};

// The segmented noise filter: "Open", "Noise (N)" and "All" (children named "open", "noiseOnly"
// and "all"). objectName "quillbarrow.mixscan.showNoise".
class NoisePicker : public QWidget {
    Q_OBJECT

  public:
    explicit NoisePicker(QWidget* parent = nullptr);
    void setState(MixNoiseFilter filter, qsizetype noiseCount);

  signals:
    void chosen(MixNoiseFilter filter);

  private:
    QButtonGroup* group_ = nullptr;
    QToolButton* noiseOnly_ = nullptr;
};

} // namespace morrowdale::mixcheckui
