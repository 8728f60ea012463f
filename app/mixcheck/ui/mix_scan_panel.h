#pragma once

#include "base/mix_check_values.h"
#include "mixcheck/ui/mix_check_model.h"

#include <QFrame>
#include <QHash>
#include <QList>
#include <QUuid>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class QVariantAnimation;

namespace morrowdale::mixcheckui {

class IssueRow;
class LegendItem;
class NoisePicker;
class PanelTitleButton;
class FlagRowsView;
class SpliceCard;

// The mix-check panel: a header with the title, the scan progress, the filters, copy, export and
// the scan button, and below it, while expanded, the legend that hides and shows kinds, the
// warnings, the splice card of a selection proposal, the scrolling list of flag rows and a note
// on what the filters hide. objectName "quillbarrow.mixscan.panel".
//
// It owns no application data: each control calls one operation of the state, and every part
// follows the state's change signals. The list holds the filtered flags as values and is rebuilt
// only when they change; a row widget is made only once it comes into sight (a list of thousands
// of flags holds a few screenfuls of rows); other changes refresh the rows that exist, which redo
// work only when their own inputs changed. Selecting a flag or proposing for one scrolls its row
// to the centre of the list. GUI thread only.
class MixScanPanel : public QFrame {
    Q_OBJECT

  public:
    explicit MixScanPanel(MixCheckModel model, QWidget* parent = nullptr);
    ~MixScanPanel() override;

    bool expanded() const { return expanded_; }
    void setExpanded(bool expanded);

    // The save panel of the export: the suggested name in, the chosen path out (none: cancelled).
    // The default shows a QFileDialog; tests give their own.
    using ExportPanel = std::function<std::optional<QString>(const QString& suggestedName)>;
    void setExportPanel(ExportPanel panel) { exportPanel_ = std::move(panel); }
    // Writes the flag export: to QUILLBARROW_MIXCHECK_EXPORT_TARGET when set, else where the
    // save panel says.
    void exportFlagsAction();

    // The rows of the list, in order, and the row of one flag (none when it is not listed). Rows
    // out of sight are made when asked for here.
    QList<IssueRow*> rows() const;
    IssueRow* rowFor(const QUuid& id) const;
    // How many row widgets exist (the rest of the list holds only their places).
    int madeRowCount() const;
    QScrollArea* list() const { return list_; }
    // How often the list was rebuilt (the benchmark and tests check that it is not redone).
    int rebuildCount() const { return rebuilds_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* buildHeader();
    QWidget* buildLower();
    void bindState();
    void refreshAll();
    void refreshList();
    void refreshRows();
    // Makes the rows that are in sight.
    void makeVisibleRows();
    // The scroll area the panel sits in (the window's column), followed once found.
    QScrollArea* outerColumn();
    void refreshCounts();
    void refreshProgress();
    void refreshScanButton();
    void refreshWarnings();
    void refreshLowerVisibility();
    void refreshCard();
    void refreshLegend();
    void scrollToIssue(const std::optional<QUuid>& id);
    void centreRow(const QUuid& id);
    static std::optional<QString> defaultExportPanel(QWidget* parent, const QString& suggested);

    MixCheckModel model_;
    bool expanded_ = true;
    ExportPanel exportPanel_;

    PanelTitleButton* title_ = nullptr;
    QWidget* progress_ = nullptr;
    QLabel* progressText_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QWidget* filters_ = nullptr;
    QCheckBox* likelyOnly_ = nullptr;
    NoisePicker* noisePicker_ = nullptr;
    QPushButton* scan_ = nullptr;

    QWidget* lower_ = nullptr;
    QList<LegendItem*> legend_;
    QLabel* error_ = nullptr;
    QLabel* stale_ = nullptr;
    QLabel* nothing_ = nullptr;
    SpliceCard* card_ = nullptr;
    QScrollArea* list_ = nullptr;
    FlagRowsView* rows_ = nullptr;
    QLabel* note_ = nullptr;

    int rebuilds_ = 0;
    std::optional<QUuid> lastProposalIssue_;
    QVariantAnimation* scroll_ = nullptr;
    QScrollArea* followedColumn_ = nullptr;
};

} // namespace morrowdale::mixcheckui
