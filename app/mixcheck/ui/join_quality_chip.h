#pragma once

#include <QLabel>

#include <optional>

namespace morrowdale::mixcheckui {

// The small capsule that rates a proposed join: "exact join" in green when both sides are the
// same audio, "approximate (N %)" in orange when the join needs a crossfade; hidden while the
// proposal carries no match. objectName "quillbarrow.join.quality".
class JoinQualityChip : public QLabel {
    Q_OBJECT

  public:
    explicit JoinQualityChip(QWidget* parent = nullptr);
    void setJoinMatch(std::optional<double> joinMatch);
    bool isExact() const { return exact_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool exact_ = false;
    std::optional<double> match_;
    bool set_ = false;
};

} // namespace morrowdale::mixcheckui
