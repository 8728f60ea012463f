#pragma once

#include "base/transition_repair_item.h"

#include <QList>

namespace morrowdale {

// The repair list as a fix sees it: an applied fix moves the ready repairs with the mix (or marks
// them stale), so the mix check reads and writes the list without knowing who keeps it.
// Transition repair implements it. GUI thread only.
class RepairRows {
  public:
    virtual ~RepairRows() = default;
    virtual const QList<TransitionRepairItem>& repairs() const = 0;
    virtual void setRepairs(QList<TransitionRepairItem> value) = 0;
};

} // namespace morrowdale
