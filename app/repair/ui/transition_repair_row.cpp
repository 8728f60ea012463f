/*
 * Shows one recording's repair as a row: a header that is updated in place and a body that is
 * rebuilt when what it shows changes. The session owns the state. Clicks are passed to it by the
 * item's id, and refresh() reads the item back and brings the header up to date. It then compares
 * a text key of the body's inputs with the key last shown, and a difference makes rebuildBody()
 * replace the body's widgets. The constructor ends with a refresh, so a new row starts out filled.
 */
#include "repair/ui/transition_repair_row.h"

#include "document/audio_document.h"
#include "mixcheck/audition.h"
#include "mixcheck/ui/mix_check_icons.h"
#include "mixcheck/ui/view_parts.h"
#include "repair/repair_row_texts.h"
#include "repair/repair_session.h"
#include "repair/ui/transition_row_parts.h"
#include "theme/app_style.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace morrowdale::repairui {

namespace {

using State = TransitionRepairItem::State;
using mixcheckui::captionLabel;
using mixcheckui::iconButton;
using mixcheckui::setTextColor;
using mixcheckui::textButton;

// A one-line caption that ends in "…" where its space runs out instead of being cut mid-word
// (an expanded row shows the whole text in its body). text() keeps the whole text.
class ElidedLabel : public QLabel {
  public:
    using QLabel::QLabel;
    // A width of 0 lets the layout squeeze the label below its text's width; without it a long
    // status would force the whole row wider. The height stays that of the normal label.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

  protected:
    // Replaces QLabel's own painting, so the text is drawn on one line, at the left and centred
    // vertically, whatever alignment the label is given.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   fontMetrics().elidedText(text(), Qt::ElideRight, width()));
    }
};

QString fileName(const TransitionRepairItem& item) {
    return QFileInfo(item.file).fileName();
}

} // namespace

// model_ holds references to the session, document, audition and publisher, so those must outlive
// the row. The row keeps the id and not the item, and looks the item up each time it needs it.
TransitionRepairRow::TransitionRepairRow(RepairModel model, QUuid id, QWidget* parent)
    : QFrame(parent), model_(std::move(model)), id_(id) {
    setObjectName(u"quillbarrow.transition.row"_qs);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* toggleButton = new QPushButton(this);
    toggleButton->setObjectName(u"quillbarrow.transition.row.toggle"_qs);
    toggleButton->setFlat(true);
    toggleButton->setCursor(Qt::PointingHandCursor);
    auto* label = new QHBoxLayout(toggleButton);
    label->setContentsMargins(0, 0, 0, 0);
    label->setSpacing(8);
    chevron_ = iconButton(u"chevron.right"_qs, QString(), QString(), toggleButton);
    chevron_->setAttribute(Qt::WA_TransparentForMouseEvents);
    badge_ = new Badge(QString(), colors::secondaryText(), toggleButton);
    name_ = new QLabel(toggleButton);
    QFont medium = fonts::callout();
    medium.setWeight(QFont::Medium);
    name_->setFont(medium);
    status_ = new ElidedLabel(toggleButton);
    status_->setFont(fonts::caption());
    setTextColor(status_, colors::secondaryText());
    spinner_ = captionLabel(u"\u25cc"_qs, toggleButton, colors::secondaryText());
    for (QWidget* w : {static_cast<QWidget*>(chevron_), static_cast<QWidget*>(badge_),
                       static_cast<QWidget*>(name_), static_cast<QWidget*>(status_),
                       static_cast<QWidget*>(spinner_)}) {
        // The children let mouse events through to the button beneath, so the whole strip, chevron
        // included, acts as one target for toggle().
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->addWidget(w);
    }
    label->addStretch(1);
    toggleButton->setMinimumHeight(24);
    connect(toggleButton, &QPushButton::clicked, this, &TransitionRepairRow::toggle);
    header->addWidget(toggleButton, 1);

    rematch_ = textButton(u"Match again"_qs, u"quillbarrow.transition.rematch"_qs, QString(), this);
    retry_ = textButton(u"Retry"_qs, QString(), QString(), this);
    remove_ = iconButton(u"xmark"_qs, QString(), u"quillbarrow.transition.remove"_qs, this);
    // Both buttons start the same match; refresh() decides which is visible. A failed item that
    // still holds a match shows both.
    for (QPushButton* b : {rematch_, retry_})
        connect(b, &QPushButton::clicked, this, [this] { model_.repair.matchRepair(id_); });
    connect(remove_, &QToolButton::clicked, this, [this] { model_.repair.removeRepair(id_); });
    header->addWidget(rematch_);
    header->addWidget(retry_);
    header->addWidget(remove_);
    column->addLayout(header);

    body_ = new QWidget(this);
    bodyLayout_ = new QVBoxLayout(body_);
    bodyLayout_->setContentsMargins(0, 0, 0, 0);
    bodyLayout_->setSpacing(8);
    column->addWidget(body_);
    // Must come last: it writes to the header widgets and fills bodyLayout_, all of which have to
    // exist by now.
    refresh();
}

QString TransitionRepairRow::badgeText() const {
    return badge_->text();
}

QString TransitionRepairRow::statusText() const {
    return status_->text();
}

// Decides from the session's current item and not from the expanded_ copy. It changes nothing in
// the row itself; the chevron and the body follow at the next refresh().
void TransitionRepairRow::toggle() {
    const auto item = model_.repair.item(id_);
    if (!item) return;
    if (item->expanded)
        model_.repair.collapseRepair(id_);
    else
        model_.repair.focusRepair(id_);
}

// An item that is no longer in the session leaves the row as it was. The header is set on each
// call, which is cheap, while the body is rebuilt just when its key differs, because rebuilding
// throws away its controls along with any focus or half-typed value in them.
void TransitionRepairRow::refresh() {
    const auto found = model_.repair.item(id_);
    if (!found) return;
    const TransitionRepairItem& item = *found;
    expanded_ = item.expanded;
    mixcheckui::setSymbol(chevron_, item.expanded ? u"chevron.down"_qs : u"chevron.right"_qs,
                          colors::primaryText());
    const repairtexts::Text badge = repairtexts::badge(item);
    static_cast<Badge*>(badge_)->setTone(badge.text, toneColor(badge.tone));
    name_->setText(fileName(item));
    status_->setText(item.statusLine());
    spinner_->setVisible(item.state == State::matching);
    // Offered for a stale item even without a match, and otherwise where a match exists, but not
    // while matching runs or once the splice is applied.
    rematch_->setVisible((item.state == State::stale || item.match) &&
                         item.state != State::matching && item.state != State::applied);
    retry_->setVisible(item.state == State::failed);
    remove_->setToolTip(item.state == State::applied
                            ? u"Remove from the list (the splice stays; Ctrl+Z undoes it)"_qs
                            : u"Remove this recording"_qs);
    const QString key = bodyKey(item);
    if (key != shownKey_) {
        // Stored before the rebuild, so a refresh that arrives during it with the same item finds
        // equal keys and does not start a second one.
        shownKey_ = key;
        rebuildBody(item);
    }
    // expanded_ also sets the strength of the background that paintEvent() fills, so the row needs
    // repainting even when no child changed.
    update();
}

QString TransitionRepairRow::bodyKey(const TransitionRepairItem& item) const {
    // All collapsed states share one key, so changes to a hidden body cost nothing. Expanding
    // gives a different key and builds the body with the values of that moment.
    if (!item.expanded) return u"collapsed"_qs;
    // Everything the body draws but the preview bar, which follows the player itself.
    QString key = TransitionRepairItem::stateName(item.state) + item.failure;
    // Flags are written as 1 or 0: a match at the current revision with level matching on and
    // tempo matching off makes this part begin |1|1|10. The failure text is joined on outside
    // arg(), so a percent sign in it cannot be taken for a placeholder.
    key += u"|%1|%2|%3%4%5%6%7|%8"_qs.arg(item.match.has_value())
               .arg(item.revision == model_.document.waveformRevision())
               .arg(item.matchLevel)
               .arg(item.matchTempo)
               .arg(item.matchPitch)
               .arg(item.reviewed)
               .arg(item.flexibleMatch)
               .arg(item.fade);
    // The dash keeps an unset hint apart from one placed at 0 seconds.
    const auto hint = [](const std::optional<double>& h) {
        return h ? QString::number(*h) : u"-"_qs;
    };
    key += hint(item.startHint) + hint(item.endHint) + hint(item.startClipHint) +
           hint(item.endClipHint) + QString::number(item.searchRadius) +
           QString::number(item.clipSearchRadius) + QString::number(item.recordingDuration);
    if (item.match)
        key += u"|%1 %2 %3 %4 %5 %6"_qs.arg(item.match->mixStart)
                   .arg(item.match->mixEnd)
                   .arg(item.match->clipStart)
                   .arg(item.match->clipEnd)
                   .arg(item.match->timingVerified)
                   .arg(item.beats.has_value());
    // These two decide what the body contains: whether the preview bar is present, and whether the
    // matched view can be built at all, as it needs the audio's sample rate.
    key += u"|%1|%2"_qs.arg(model_.audition.transitionPreviewItemID() == item.id)
               .arg(model_.document.audio().has_value());
    return key;
}

void TransitionRepairRow::rebuildBody(const TransitionRepairItem& item) {
    while (QLayoutItem* child = bodyLayout_->takeAt(0)) {
        // A control of the old body may be the sender being served: it goes once that is over,
        // out of the row at once.
        if (QWidget* old = child->widget()) {
            old->hide();
            old->setParent(nullptr);
            old->deleteLater();
        }
        // takeAt() hands the layout item to the caller, and deleting the item does not delete the
        // widget it wrapped. It can therefore go at once, while the widget waits for
        // deleteLater().
        delete child;
    }
    body_->setVisible(item.expanded);
    if (!item.expanded) return;
    // An applied item takes no more hints, so its body is just the status text.
    if (item.state != State::applied) bodyLayout_->addWidget(searchHints(item));
    // This guards matchedView(), which dereferences both the match and the audio. A matching,
    // failed or applied item gets the status text even if it still holds a match.
    const bool matched =
        item.match && model_.document.audio() &&
        (item.state == State::queued || item.state == State::ready || item.state == State::stale);
    if (matched) {
        bodyLayout_->addWidget(matchedView(item));
    } else {
        const repairtexts::Text text = repairtexts::statusText(item);
        QLabel* label = toned(text, body_, false);
        label->setObjectName(u"quillbarrow.transition.status"_qs);
        if (item.state == State::failed) label->setFont(fonts::callout());
        bodyLayout_->addWidget(label);
    }
}

void TransitionRepairRow::paintEvent(QPaintEvent*) {
    // Uses the copy of the expanded state taken in refresh(), so painting does not query the
    // session. An open row is filled at 0.35 opacity and a closed one at 0.15.
    mixcheckui::paintRoundedFill(
        this, colors::withOpacity(colors::windowBackground().lighter(160), expanded_ ? 0.35 : 0.15),
        6);
}

} // namespace morrowdale::repairui
