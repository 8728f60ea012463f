#pragma once

#include "base/mix_check_values.h"
#include "mixcheck/ui/flag_row_table.h"
#include "mixcheck/ui/mix_check_model.h"

#include <QWidget>

#include <optional>

class QAbstractButton;
class QGraphicsOpacityEffect;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;

namespace morrowdale {
namespace waveform {
class CopyableTimecode;
}
} // namespace morrowdale

namespace morrowdale::mixcheckui {

class ElidedLabel;
class IssueProposalCard;

// One line of the flag list: the kind's swatch, the flag's times, title, note and confidence (the
// select button, objectName "quillbarrow.mixscan.row"), and listen, zoom, propose, copy and noise
// buttons. While its flag is selected the row opens with the kind's explanation and advice, and
// the proposal of this flag or a line that asks for one. The row keeps a copy of its flag and
// nothing else: the panel hands it a new copy when the flag changes and calls refresh() when the
// state it reads may have changed; refresh() does nothing while its inputs are the same.
class IssueRow : public QWidget {
    Q_OBJECT

  public:
    IssueRow(MixCheckModel model, const MixIssue& issue, QWidget* parent = nullptr);
    ~IssueRow() override;

    const MixIssue& issue() const { return issue_; }
    void setIssue(const MixIssue& issue);
    void refresh();

    // The context menu of the select button, built for the flag as it is now.
    QMenu* buildContextMenu(QWidget* parent);
    bool isOpen() const { return plan_.open; }
    QAbstractButton* selectButton() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void showIssue();
    void applyPlan();
    void buildOpenPart();
    void select();
    void listen();
    void zoom();
    void proposeFromHeader();
    void proposeFromLine();
    void copyLine();
    void toggleNoise();

    MixCheckModel model_;
    MixIssue issue_;
    std::optional<RowInputs> inputs_;
    RowPlan plan_;

    QWidget* header_ = nullptr;
    QGraphicsOpacityEffect* dim_ = nullptr;
    QAbstractButton* select_ = nullptr;
    waveform::CopyableTimecode* start_ = nullptr;
    waveform::CopyableTimecode* end_ = nullptr;
    QLabel* title_ = nullptr;
    ElidedLabel* note_ = nullptr;
    QLabel* confidence_ = nullptr;
    QToolButton* propose_ = nullptr;
    QToolButton* noise_ = nullptr;

    QWidget* openPart_ = nullptr; // made the first time the row opens
    QLabel* explanation_ = nullptr;
    QLabel* advice_ = nullptr;
    QWidget* proposeLine_ = nullptr;
    QPushButton* proposeLineButton_ = nullptr;
    IssueProposalCard* card_ = nullptr;
};

// The proposal of a flag inside its open row: a title line and the proposal's buttons.
class IssueProposalCard : public QWidget {
    Q_OBJECT

  public:
    IssueProposalCard(MixCheckModel model, QWidget* parent = nullptr);
    void refresh(MixIssueKind kind);
    QString title() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    MixCheckModel model_;
    MixIssueKind kind_ = MixIssueKind::silence;
    QLabel* icon_ = nullptr;
    QString symbol_;
    QLabel* title_ = nullptr;
    class ProposalButtonLine* buttons_ = nullptr;
};

} // namespace morrowdale::mixcheckui
