/*
 * Builds the repair panel once and then keeps it in step with the model. The model signals it
 * watches all lead to refresh(), which reads the session, the document and the audition, sets the
 * header's controls and the hint, has rebuildRows() match the row widgets to the current repairs,
 * and then refreshes each row. The buttons call the session or the model and do not touch the
 * widgets themselves. shownIDs_ holds the order on screen and rows_ finds a widget by its id;
 * rebuildRows() must change the two together.
 */
#include "repair/ui/transition_repair_view.h"

#include "agent/agent_state_publisher.h"
#include "document/audio_document.h"
#include "mixcheck/audition.h"
#include "mixcheck/ui/mix_check_icons.h"
#include "mixcheck/ui/view_parts.h"
#include "playback/playback_engine.h"
#include "repair/repair_session.h"
#include "repair/ui/transition_repair_row.h"
#include "theme/app_icons.h"
#include "theme/app_style.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace morrowdale::repairui {

namespace {

using mixcheckui::captionLabel;

const QString kEmptyHint =
    QStringLiteral("Drop one or more re-recorded transitions here. Include clean audio from the "
                   "same tracks at both ends so each can be matched to this mix. Stack them up, "
                   "check each, then Apply all and export once.");

// The count badge: a capsule behind the number.
class CountBadge : public QLabel {
  public:
    explicit CountBadge(QWidget* parent) : QLabel(parent) {
        QFont bold = fonts::caption();
        bold.setBold(true);
        setFont(bold);
        setContentsMargins(6, 1, 6, 1);
    }

  protected:
    // The capsule is painted first so that the number lands on top. The painter is ended before
    // QLabel draws, since a widget takes one active painter at a time. A radius of half the height
    // rounds the ends fully: a badge 18 high gets a radius of 9.
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colors::withOpacity(colors::secondaryText(), 0.25));
        p.drawRoundedRect(rect(), height() / 2.0, height() / 2.0);
        p.end();
        QLabel::paintEvent(event);
    }
};

} // namespace

TransitionRepairView::TransitionRepairView(RepairModel model, QWidget* parent)
    : QFrame(parent), model_(std::move(model)) {
    setObjectName(u"quillbarrow.transition.panel"_qs);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(appIconPixmap(AppIcon::waveform, colors::primaryText(), 32)
                        .scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    auto* title = new QLabel(u"Replace transitions"_qs, this);
    QFont headline = fonts::body();
    headline.setBold(true);
    title->setFont(headline);
    count_ = new CountBadge(this);
    count_->setObjectName(u"quillbarrow.transition.count"_qs);
    // Made without a text: refresh() writes the label with its count and decides whether the
    // button shows.
    applyAll_ = new QPushButton(this);
    applyAll_->setObjectName(u"quillbarrow.transition.applyAll"_qs);
    applyAll_->setToolTip(u"Splice every ready repair, latest first so earlier splice points stay "
                          u"exact. Ctrl+Z undoes them one at a time."_qs);
    mixcheckui::makeProminent(applyAll_);
    auto* studio = new QPushButton(u"Build transition\u2026"_qs, this);
    studio->setObjectName(u"quillbarrow.studio.open"_qs);
    studio->setToolTip(u"Make a DJ transition from two source tracks \u2014 beat-matched, lows "
                       u"swapped at a phrase \u2014 and use it as a repair"_qs);
    choose_ = new QPushButton(u"Add recording\u2026"_qs, this);
    choose_->setObjectName(u"quillbarrow.transition.choose"_qs);
    header->addWidget(icon);
    header->addWidget(title);
    header->addWidget(count_);
    header->addStretch(1);
    header->addWidget(applyAll_);
    header->addWidget(studio);
    header->addWidget(choose_);
    column->addLayout(header);
    connect(applyAll_, &QPushButton::clicked, this,
            [this] { model_.repair.replaceAllTransitions(); });
    connect(studio, &QPushButton::clicked, this, [this] { model_.showStudio(); });
    connect(choose_, &QPushButton::clicked, this, &TransitionRepairView::addRecordings);

    empty_ = captionLabel(kEmptyHint, this, colors::secondaryText());
    empty_->setWordWrap(true);
    column->addWidget(empty_);
    rowsLayout_ = new QVBoxLayout;
    rowsLayout_->setSpacing(8);
    column->addLayout(rowsLayout_);

    connect(&model_.repair, &RepairSession::repairsChanged, this, &TransitionRepairView::refresh);
    // The loop works because the three signals have the same type; one with other parameters needs
    // a connect of its own.
    for (auto signal : {&AudioDocument::audioBusyChanged, &AudioDocument::waveformRevisionChanged,
                        &AudioDocument::audioChanged})
        connect(&model_.document, signal, this, &TransitionRepairView::refresh);
    connect(&model_.audition, &Audition::transitionPreviewItemIDChanged, this,
            &TransitionRepairView::refresh);
    model_.onSelectionChanged(this, [this] { refresh(); });
    connect(&model_.publisher, &AgentStatePublisher::stateChanged, this,
            &TransitionRepairView::refresh);
    connect(&model_.repair, &RepairSession::splicingChanged, this, &TransitionRepairView::refresh);
    // Comes last, since it uses the header widgets, the hint and rowsLayout_, which are null until
    // made above. It also makes rows for repairs that exist already.
    refresh();
}

// A panel set through setOpenPanel() takes the place of the dialog. After a cancel the list is
// empty and the loop adds nothing.
void TransitionRepairView::addRecordings() {
    const QStringList chosen = openPanel_
                                   ? openPanel_()
                                   : QFileDialog::getOpenFileNames(
                                         this, u"Add recording"_qs, QString(),
                                         u"Audio (*.wav *.aif *.aiff *.flac *.mp3 *.m4a *.ogg)"_qs);
    for (const QString& path : chosen) model_.addRecordingFromFile(path);
}

// Goes through shownIDs_ because a QHash keeps no useful order. Each id in it has a widget, since
// rebuildRows() fills rows_ before it sets shownIDs_.
QList<TransitionRepairRow*> TransitionRepairView::rows() const {
    QList<TransitionRepairRow*> list;
    for (const QUuid& id : shownIDs_) list.append(rows_.value(id));
    return list;
}

// Matches widgets to repairs by id, so a row that stays keeps its own state, such as being
// expanded or which hint a click places.
void TransitionRepairView::rebuildRows() {
    QList<QUuid> ids;
    for (const TransitionRepairItem& item : model_.repair.repairs()) ids.append(item.id);
    // The comparison includes the order, so a mere reordering goes on to the code below, while an
    // equal list leaves the layout alone.
    if (ids == shownIDs_) return;
    for (auto it = rows_.begin(); it != rows_.end();) {
        if (ids.contains(it.key())) {
            ++it;
            continue;
        }
        // Not a plain delete: this may run inside a signal of the row's own button, and the widget
        // must live until that handler has returned.
        it.value()->deleteLater();
        it = rows_.erase(it);
    }
    for (const QUuid& id : ids) {
        TransitionRepairRow* row = rows_.value(id);
        if (!row) {
            row = new TransitionRepairRow(model_, id, this);
            rows_.insert(id, row);
        }
        // Taking out and appending each row in turn sorts the layout. Going from A, B, C to C, A:
        // B is due for deletion, C goes to the end, then A goes behind it.
        rowsLayout_->removeWidget(row);
        rowsLayout_->addWidget(row);
    }
    shownIDs_ = ids;
}

// Reads everything afresh, so it does not matter which signal came or how many changes it stands
// for.
void TransitionRepairView::refresh() {
    const QList<TransitionRepairItem>& repairs = model_.repair.repairs();
    count_->setVisible(!repairs.isEmpty());
    count_->setText(QString::number(repairs.size()));
    const QList<TransitionRepairItem> ready = model_.repair.readyRepairs();
    // Counts only the ready repairs, unlike the badge: five repairs of which three are ready show
    // 5 and "Apply all (3)".
    applyAll_->setVisible(ready.size() >= 2);
    applyAll_->setText(u"Apply all ("_qs + QString::number(ready.size()) + u")"_qs);
    // Each ready repair must be replaceable. The assignment inside the condition keeps the last
    // answer, and the first refusal ends the loop with allowed at false.
    bool allowed = true;
    for (const TransitionRepairItem& item : ready)
        if (!(allowed = model_.repair.canReplaceTransition(item.id))) break;
    applyAll_->setEnabled(allowed);
    const bool applying = model_.document.audioBusy().kind() == AudioBusyState::Kind::applying;
    choose_->setEnabled(!applying && !model_.document.busyGate().isLockedByAgent() &&
                        !model_.audition.transitionApplying());
    empty_->setVisible(repairs.isEmpty());
    rebuildRows();
    // Runs after rebuildRows(), so new rows are filled too and removed ones are no longer in
    // rows_.
    for (TransitionRepairRow* row : std::as_const(rows_)) row->refresh();
}

void TransitionRepairView::paintEvent(QPaintEvent*) {
    mixcheckui::paintRoundedFill(this, colors::withOpacity(colors::secondaryText(), 0.12), 8);
}

} // namespace morrowdale::repairui
