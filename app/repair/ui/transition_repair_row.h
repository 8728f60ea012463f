#pragma once

#include "base/transition_repair_item.h"
#include "repair/ui/repair_model.h"

#include <QFrame>
#include <QUuid>

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace morrowdale::repairui {

// One re-recorded transition of the repair panel. Collapsed: the expand button (chevron, state
// badge, file name, status line), "Match again", "Retry" and remove. Expanded: the search hints
// (unless applied) and what the state calls for: progress, the failure, the spliced note, or the
// matched view (overview, readouts per join, notes, audition bar, preview bar while this repair
// plays, Apply). Every action calls the repair session; the row keeps nothing but which
// recording-side hint a click places. objectName "quillbarrow.transition.row".
class TransitionRepairRow : public QFrame {
    Q_OBJECT

  public:
    TransitionRepairRow(RepairModel model, QUuid id, QWidget* parent = nullptr);

    const QUuid& id() const { return id_; }
    // Follows the item and the state; the body is rebuilt only when what it shows changed.
    void refresh();
    QString badgeText() const;
    QString statusText() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void toggle();
    void rebuildBody(const TransitionRepairItem& item);
    QWidget* searchHints(const TransitionRepairItem& item);
    QWidget* matchedView(const TransitionRepairItem& item);
    QWidget* readouts(const TransitionRepairItem& item);
    QWidget* auditionBar(const TransitionRepairItem& item);
    QWidget* applyBar(const TransitionRepairItem& item);
    // What the body shows, as one comparable text.
    QString bodyKey(const TransitionRepairItem& item) const;

    RepairModel model_;
    QUuid id_;
    bool placingEnd_ = true;
    bool expanded_ = false;
    QToolButton* chevron_ = nullptr;
    QLabel* badge_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* spinner_ = nullptr;
    QPushButton* rematch_ = nullptr;
    QPushButton* retry_ = nullptr;
    QToolButton* remove_ = nullptr;
    QWidget* body_ = nullptr;
    QVBoxLayout* bodyLayout_ = nullptr;
    QString shownKey_;
};

} // namespace morrowdale::repairui
