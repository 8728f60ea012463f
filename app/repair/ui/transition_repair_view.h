#pragma once

#include "repair/ui/repair_model.h"

#include <QFrame>
#include <QHash>
#include <QStringList>
#include <QUuid>

#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace morrowdale::repairui {

class TransitionRepairRow;

// The repair panel: the title "Replace transitions" with the count of repairs, "Apply all (n)"
// while two or more are ready, "Build transition…" and "Add recording…", then a hint while the
// list is empty and one row per repair. It keeps no state of its own. objectName
// "quillbarrow.transition.panel".
class TransitionRepairView : public QFrame {
    Q_OBJECT

  public:
    explicit TransitionRepairView(RepairModel model, QWidget* parent = nullptr);

    // The open panel of "Add recording…": the chosen files in order (empty: cancelled). The
    // default shows a QFileDialog; tests give their own.
    using OpenPanel = std::function<QStringList()>;
    void setOpenPanel(OpenPanel panel) { openPanel_ = std::move(panel); }
    void addRecordings();

    QList<TransitionRepairRow*> rows() const;
    void refresh();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void rebuildRows();

    RepairModel model_;
    OpenPanel openPanel_;
    QLabel* count_ = nullptr;
    QPushButton* applyAll_ = nullptr;
    QPushButton* choose_ = nullptr;
    QLabel* empty_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    QList<QUuid> shownIDs_;
    QHash<QUuid, TransitionRepairRow*> rows_;
};

} // namespace morrowdale::repairui
