#include "repair/ui/transition_repair_row.h"

#include "document/audio_document.h"
#include "mixcheck/audition.h"
#include "mixcheck/ui/mix_check_icons.h"
#include "mixcheck/ui/transition_preview_bar.h"
#include "mixcheck/ui/view_parts.h"
#include "playback/playback_engine.h"
#include "repair/repair_row_texts.h"
#include "repair/repair_session.h"
#include "repair/ui/match_overview.h"
#include "theme/app_style.h"
#include "waveform/time_field.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace morrowdale::repairui {

namespace {

using State = TransitionRepairItem::State;
using mixcheckui::auditionStopButton;
using mixcheckui::captionLabel;
using mixcheckui::iconButton;
using mixcheckui::setTextColor;
using mixcheckui::textButton;
using repairtexts::Tone;

const QList<std::pair<QString, double>> kCrossfades = {{u"Hard cut"_qs, 0.0},
                                                       {u"10 ms"_qs, 0.01},
                                                       {u"50 ms"_qs, 0.05},
                                                       {u"100 ms"_qs, 0.1},
                                                       {u"250 ms"_qs, 0.25}};

QColor toneColor(Tone tone) {
    switch (tone) {
    case Tone::accent:
        return colors::accent();
    case Tone::orange:
        return colors::orange();
    case Tone::green:
        return colors::green();
    case Tone::primary:
        return colors::primaryText();
    case Tone::secondary:
        break;
    }
    return colors::secondaryText();
}

QLabel* toned(const repairtexts::Text& text, QWidget* parent, bool small = true) {
    auto* label = captionLabel(text.text, parent, toneColor(text.tone), small);
    label->setWordWrap(true);
    return label;
}

// A capsule badge in `color`.
class Badge : public QLabel {
  public:
    Badge(const QString& text, QColor color, QWidget* parent)
        : QLabel(text, parent), color_(color) {
        QFont bold = fonts::caption2();
        bold.setBold(true);
        setFont(bold);
        setContentsMargins(6, 2, 6, 2);
        setTextColor(this, color);
    }
    void setTone(const QString& text, QColor color) {
        setText(text);
        color_ = color;
        setTextColor(this, color);
        update();
    }

  protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colors::withOpacity(color_, 0.18));
        const double r = height() / 2.0;
        p.drawRoundedRect(rect(), r, r);
        p.end();
        QLabel::paintEvent(event);
    }

  private:
    QColor color_;
};

// A one-line caption that ends in "…" where its space runs out instead of being cut mid-word
// (an expanded row shows the whole text in its body). text() keeps the whole text.
class ElidedLabel : public QLabel {
  public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

  protected:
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
    refresh();
}

QString TransitionRepairRow::badgeText() const {
    return badge_->text();
}

QString TransitionRepairRow::statusText() const {
    return status_->text();
}

void TransitionRepairRow::toggle() {
    const auto item = model_.repair.item(id_);
    if (!item) return;
    if (item->expanded)
        model_.repair.collapseRepair(id_);
    else
        model_.repair.focusRepair(id_);
}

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
    rematch_->setVisible((item.state == State::stale || item.match) &&
                         item.state != State::matching && item.state != State::applied);
    retry_->setVisible(item.state == State::failed);
    remove_->setToolTip(item.state == State::applied
                            ? u"Remove from the list (the splice stays; Ctrl+Z undoes it)"_qs
                            : u"Remove this recording"_qs);
    const QString key = bodyKey(item);
    if (key != shownKey_) {
        shownKey_ = key;
        rebuildBody(item);
    }
    update();
}

QString TransitionRepairRow::bodyKey(const TransitionRepairItem& item) const {
    if (!item.expanded) return u"collapsed"_qs;
    // Everything the body draws but the preview bar, which follows the player itself.
    QString key = TransitionRepairItem::stateName(item.state) + item.failure;
    key += u"|%1|%2|%3%4%5%6%7|%8"_qs.arg(item.match.has_value())
               .arg(item.revision == model_.document.waveformRevision())
               .arg(item.matchLevel)
               .arg(item.matchTempo)
               .arg(item.matchPitch)
               .arg(item.reviewed)
               .arg(item.flexibleMatch)
               .arg(item.fade);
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
        delete child;
    }
    body_->setVisible(item.expanded);
    if (!item.expanded) return;
    if (item.state != State::applied) bodyLayout_->addWidget(searchHints(item));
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

QWidget* TransitionRepairRow::searchHints(const TransitionRepairItem& item) {
    auto* section = new QWidget(body_);
    section->setObjectName(u"quillbarrow.transition.searchHints"_qs);
    section->setEnabled(item.state != State::matching);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    RepairSession& repair = model_.repair;
    const QUuid id = id_;

    auto* controls = new QHBoxLayout;
    auto* flexible = new QCheckBox(u"Guided / flexible match"_qs, section);
    flexible->setFont(fonts::caption());
    flexible->setChecked(item.flexibleMatch);
    connect(flexible, &QCheckBox::toggled, this,
            [&repair, id](bool on) { repair.setFlexibleMatch(id, on); });
    controls->addWidget(flexible);
    const auto radius = [&](double value, bool recordingSide, const QString& name) {
        auto* box = new QDoubleSpinBox(section);
        box->setObjectName(name);
        box->setRange(0.0, 9999.0);
        // Tenths of a second: a join a DJ knows to the beat needs less than a whole second.
        box->setDecimals(1);
        box->setButtonSymbols(QAbstractSpinBox::NoButtons);
        box->setFixedWidth(56);
        box->setFont(fonts::caption());
        box->setValue(value);
        connect(box, &QDoubleSpinBox::editingFinished, this, [&repair, id, box, recordingSide] {
            repair.setSearchRadius(id, recordingSide, box->value());
        });
        return box;
    };
    controls->addWidget(captionLabel(u"Search \u00b1 in the mix"_qs, section));
    controls->addWidget(
        radius(item.searchRadius, false, u"quillbarrow.transition.searchRadius"_qs));
    controls->addWidget(captionLabel(u"s \u00b7 in the recording \u00b1"_qs, section));
    controls->addWidget(
        radius(item.clipSearchRadius, true, u"quillbarrow.transition.clipSearchRadius"_qs));
    controls->addWidget(captionLabel(u"s"_qs, section));
    controls->addStretch(1);
    auto* find = textButton(u"Find around hints"_qs, QString(), QString(), section);
    connect(find, &QPushButton::clicked, this, [&repair, id] { repair.matchRepair(id); });
    controls->addWidget(find);
    column->addLayout(controls);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(3);
    auto* inMix = captionLabel(u"In the mix"_qs, section);
    auto* inRecording = captionLabel(u"In the recording"_qs, section);
    for (QLabel* l : {inMix, inRecording}) {
        QFont bold = l->font();
        bold.setBold(true);
        l->setFont(bold);
    }
    grid->addWidget(inMix, 0, 1);
    grid->addWidget(inRecording, 0, 2);
    const auto cell = [&](bool ending, bool recordingSide) {
        const std::optional<double> value = recordingSide
                                                ? (ending ? item.endClipHint : item.startClipHint)
                                                : (ending ? item.endHint : item.startHint);
        const QString join = ending ? u"end"_qs : u"start"_qs;
        auto* box = new QWidget(section);
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        auto* near = new QCheckBox(u"near"_qs, box);
        near->setFont(fonts::caption());
        near->setObjectName((recordingSide ? u"quillbarrow.transition.clipHint."_qs
                                           : u"quillbarrow.transition.mixHint."_qs) +
                            join);
        near->setChecked(value.has_value());
        connect(near, &QCheckBox::toggled, this, [&repair, id, ending, recordingSide](bool on) {
            repair.setHintEnabled(id, ending, recordingSide, on);
        });
        row->addWidget(near);
        if (value) {
            auto* time = new waveform::TimeField(u"m:ss.mmm"_qs, 94, box);
            time->setSeconds(*value);
            connect(time, &waveform::TimeField::secondsEdited, this,
                    [&repair, id, ending, recordingSide](double s) {
                        repair.setHint(id, ending, recordingSide, s);
                    });
            row->addWidget(time);
        }
        if (recordingSide) {
            row->addWidget(captionLabel(value ? QString() : u"\u2014 searched automatically"_qs,
                                        box, colors::secondaryText()));
        } else {
            auto* cursor = textButton(u"Cursor"_qs, QString(), QString(), box);
            connect(cursor, &QPushButton::clicked, this,
                    [&repair, id, ending] { repair.setMixHintToCursor(id, ending); });
            auto* selection = textButton(
                u"Selection"_qs, u"quillbarrow.transition.mixHint."_qs + join + u".selection"_qs,
                QString(), box);
            const auto followSelection = [&repair, selection] {
                selection->setEnabled(repair.selectionGivesHint());
            };
            followSelection();
            model_.onSelectionChanged(selection, followSelection);
            connect(selection, &QPushButton::clicked, this,
                    [&repair, id, ending] { repair.setMixHintToSelection(id, ending); });
            row->addWidget(cursor);
            row->addWidget(selection);
        }
        row->addStretch(1);
        return box;
    };
    grid->addWidget(captionLabel(u"Beginning join"_qs, section, colors::secondaryText()), 1, 0);
    grid->addWidget(cell(false, false), 1, 1);
    grid->addWidget(cell(false, true), 1, 2);
    grid->addWidget(captionLabel(u"End join"_qs, section, colors::secondaryText()), 2, 0);
    grid->addWidget(cell(true, false), 2, 1);
    grid->addWidget(cell(true, true), 2, 2);
    column->addLayout(grid);

    if (item.recordingDuration > 0) {
        auto* placing = new QHBoxLayout;
        placing->setSpacing(6);
        placing->addWidget(
            captionLabel(u"Click the recording to place the"_qs, section, colors::secondaryText()));
        auto* place = new QComboBox(section);
        place->setObjectName(u"quillbarrow.transition.clipPlace"_qs);
        place->setFont(fonts::caption());
        place->addItems({u"beginning"_qs, u"end"_qs});
        place->setCurrentIndex(placingEnd_ ? 1 : 0);
        connect(place, &QComboBox::currentIndexChanged, this,
                [this](int index) { placingEnd_ = index == 1; });
        placing->addWidget(place);
        placing->addWidget(captionLabel(
            u"join \u00b7 "_qs +
                QString::asprintf("%d:%06.3f", static_cast<int>(item.recordingDuration / 60),
                                  std::fmod(item.recordingDuration, 60.0)) +
                u" long"_qs,
            section, colors::secondaryText()));
        if (item.startClipHint || item.endClipHint) {
            auto* clear = textButton(u"Clear recording hints"_qs, QString(), QString(), section);
            connect(clear, &QPushButton::clicked, this,
                    [&repair, id] { repair.clearRecordingHints(id); });
            placing->addWidget(clear);
        }
        placing->addStretch(1);
        column->addLayout(placing);
    }
    if (!item.match && item.recordingPeaks && item.recordingDuration > 0) {
        auto* strip = new MatchOverview(section);
        strip->setContent(model_.document.waveform(), 0.0, item);
        connect(strip, &MatchOverview::recordingClicked, this,
                [this, &repair, id](double t) { repair.setHint(id, placingEnd_, true, t); });
        column->addWidget(strip);
    }
    if (item.flexibleMatch)
        column->addWidget(captionLabel(u"Uses shorter clean sections. If only one end matches "
                                       u"reliably, the other is estimated and must be auditioned "
                                       u"before applying."_qs,
                                       section, colors::secondaryText()));
    return section;
}

QWidget* TransitionRepairRow::matchedView(const TransitionRepairItem& item) {
    auto* view = new QWidget(body_);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const TransitionMatch& m = *item.match;
    auto* overview = new MatchOverview(view);
    const double mixSeconds = static_cast<double>(model_.mixFrames()) /
                              static_cast<double>(model_.document.audio()->sampleRate);
    overview->setContent(model_.document.waveform(), mixSeconds, item);
    const QUuid id = id_;
    RepairSession& repair = model_.repair;
    connect(overview, &MatchOverview::recordingClicked, this,
            [this, &repair, id](double t) { repair.setHint(id, placingEnd_, true, t); });
    column->addWidget(overview);
    column->addWidget(readouts(item));
    if (const auto warning = repairtexts::inferredWarning(m))
        column->addWidget(toned({*warning, Tone::orange}, view));
    if (const auto note = repairtexts::followedNote(m)) {
        QLabel* label = toned({*note, Tone::secondary}, view);
        label->setObjectName(u"quillbarrow.transition.followedNote"_qs);
        column->addWidget(label);
    }
    const bool current =
        item.revision == model_.document.waveformRevision() && item.state == State::ready;
    if (!current) {
        column->addWidget(
            toned({u"The mix has changed. Match again before applying."_qs, Tone::orange}, view));
    } else if (repairtexts::needsReview(m)) {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        row->addWidget(toned({repairtexts::alignmentNote(m), Tone::orange}, view), 1);
        auto* reviewed = new QCheckBox(u"Checked both joins"_qs, view);
        reviewed->setObjectName(u"quillbarrow.transition.reviewed"_qs);
        reviewed->setFont(fonts::caption());
        reviewed->setChecked(item.reviewed);
        connect(reviewed, &QCheckBox::toggled, this,
                [&repair, id](bool on) { repair.setReviewed(id, on); });
        row->addWidget(reviewed);
        column->addLayout(row);
    }
    column->addWidget(auditionBar(item));
    if (model_.audition.transitionPreviewItemID() == item.id)
        column->addWidget(new TransitionPreviewBar(
            model_.audition,
            [&repair, id]() -> std::optional<TransitionMatch> {
                const auto it = repair.item(id);
                return it ? it->match : std::nullopt;
            },
            view));
    column->addWidget(applyBar(item));
    return view;
}

QWidget* TransitionRepairRow::readouts(const TransitionRepairItem& item) {
    auto* box = new QWidget(body_);
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(3);
    const TransitionMatch& m = *item.match;
    RepairSession& repair = model_.repair;
    const QUuid id = id_;
    const auto small = [&](const QString& text, QColor color = colors::secondaryText()) {
        return captionLabel(text, box, color, true);
    };
    for (int c = 0; c < 2; ++c) {
        QLabel* head = small(c == 0 ? u"Beginning join"_qs : u"End join"_qs, colors::primaryText());
        QFont bold = head->font();
        bold.setBold(true);
        head->setFont(bold);
        grid->addWidget(head, 0, c + 1);
    }
    const QStringList labels = {u"Mix"_qs,   u"Recording"_qs, u"Similarity"_qs, u"BPM"_qs,
                                u"Tempo"_qs, u"Pitch"_qs,     u"Level"_qs,      u"Splice"_qs};
    for (int r = 0; r < labels.size(); ++r) grid->addWidget(small(labels[r]), r + 1, 0);
    for (const bool ending : {false, true}) {
        const int c = ending ? 2 : 1;
        const QString join = ending ? u"end"_qs : u"start"_qs;
        for (const bool replacement : {false, true}) {
            const SecondsWindow w = ending ? (replacement ? m.endClipWindow : m.endMixWindow)
                                           : (replacement ? m.startClipWindow : m.startMixWindow);
            auto* cell = new QWidget(box);
            auto* row = new QHBoxLayout(cell);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(6);
            QLabel* text = small(repairtexts::windowCell(w), colors::primaryText());
            text->setFont(fonts::mono(fonts::caption2()));
            row->addWidget(text);
            auto* listen = iconButton(u"play.fill"_qs,
                                      replacement ? u"Listen to the recording's matched window"_qs
                                                  : u"Listen to the mix's matched window"_qs,
                                      (replacement ? u"quillbarrow.transition.listenClip."_qs
                                                   : u"quillbarrow.transition.listenMix."_qs) +
                                          join,
                                      cell);
            connect(listen, &QToolButton::clicked, this, [&repair, id, ending, replacement] {
                repair.previewRepairWindow(id, ending, replacement);
            });
            row->addWidget(listen);
            if (!replacement) {
                auto* zoom = iconButton(u"arrow.up.left.and.arrow.down.right"_qs,
                                        u"Zoom the waveform to this window"_qs,
                                        ending ? u"quillbarrow.transition.zoomEnd"_qs
                                               : u"quillbarrow.transition.zoomStart"_qs,
                                        cell);
                connect(zoom, &QToolButton::clicked, this, [&repair, id, ending] {
                    repair.zoomToRepair(id, ending ? RepairSession::ZoomTarget::end
                                                   : RepairSession::ZoomTarget::beginning);
                });
                row->addWidget(zoom);
            }
            row->addStretch(1);
            grid->addWidget(cell, replacement ? 2 : 1, c);
        }
        grid->addWidget(small(repairtexts::similarity(ending ? m.endScore : m.startScore),
                              colors::primaryText()),
                        3, c);
        grid->addWidget(small(repairtexts::tempoReadings(item.beats, ending)), 4, c);
        const auto addText = [&](const repairtexts::Text& t, int r, const QString& help) {
            QLabel* l = small(t.text, toneColor(t.tone));
            l->setToolTip(help);
            grid->addWidget(l, r, c);
        };
        addText(repairtexts::tempoReadout(m, ending), 5,
                u"Tempo ratio measured from beat onsets (~0.01 %). A difference at identical "
                u"pitch means the deck's pitch fader was set differently; Match tempo resamples "
                u"the recording to follow it."_qs);
        addText(repairtexts::pitchReadout(m, ending), 6,
                u"Pitch of the recording relative to the mix at this join, in cents. Same tempo "
                u"but different pitch = keylock (master tempo) on one deck and off on the "
                u"other."_qs);
        addText(repairtexts::levelReadout(m, ending, item.matchLevel), 7,
                u"RMS of the recording's matched window relative to the mix's. Match level "
                u"applies the negated mean of both joins to the whole recording."_qs);
        auto* splice = new QWidget(box);
        auto* row = new QHBoxLayout(splice);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        for (const bool recordingSide : {false, true}) {
            auto* field =
                new waveform::TimeField(recordingSide ? u"recording"_qs : u"mix"_qs, 88, splice);
            field->setSeconds(recordingSide ? (ending ? m.clipEnd : m.clipStart)
                                            : (ending ? m.mixEnd : m.mixStart));
            connect(field, &waveform::TimeField::secondsEdited, this,
                    [&repair, id, ending, recordingSide](double s) {
                        repair.setSplicePoint(id, ending, recordingSide, s);
                    });
            row->addWidget(field);
            if (!recordingSide) row->addWidget(small(u"\u2190"_qs));
        }
        row->addStretch(1);
        grid->addWidget(splice, 8, c);
    }
    grid->itemAtPosition(8, 0)->widget()->setToolTip(
        u"Exact splice points: mix seconds \u2190 recording seconds. Edit to nudge; auditions and "
        u"Apply use these."_qs);
    grid->setColumnStretch(3, 1);
    return box;
}

QWidget* TransitionRepairRow::auditionBar(const TransitionRepairItem& item) {
    auto* bar = new QWidget(body_);
    // Two lines, the auditions above the match options: one line is wider than the main column.
    auto* lines = new QVBoxLayout(bar);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(6);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    lines->addLayout(row);
    RepairSession& repair = model_.repair;
    const QUuid id = id_;
    const TransitionMatch& m = *item.match;
    auto* start = textButton(u"Audition beginning"_qs, u"quillbarrow.transition.previewStart"_qs,
                             QString(), bar);
    auto* end =
        textButton(u"Audition end"_qs, u"quillbarrow.transition.previewEnd"_qs, QString(), bar);
    auto* stop = auditionStopButton(model_.audition, u"quillbarrow.transition.stop"_qs, bar);
    auto* zoom = textButton(u"Zoom to transition"_qs, u"quillbarrow.transition.zoomAll"_qs,
                            u"Zoom the waveform to the whole replaced region"_qs, bar);
    connect(start, &QPushButton::clicked, this, [&repair, id] { repair.previewRepair(id, false); });
    connect(end, &QPushButton::clicked, this, [&repair, id] { repair.previewRepair(id, true); });
    connect(zoom, &QPushButton::clicked, this,
            [&repair, id] { repair.zoomToRepair(id, RepairSession::ZoomTarget::whole); });
    for (QPushButton* b : {start, end, stop, zoom}) row->addWidget(b);
    row->addStretch(1);
    row = new QHBoxLayout;
    row->setSpacing(8);
    lines->addLayout(row);
    const auto toggle = [&](const QString& text, const QString& name, const QString& help, bool on,
                            auto set) {
        auto* box = new QCheckBox(text, bar);
        box->setObjectName(name);
        box->setToolTip(help);
        box->setFont(fonts::caption());
        box->setChecked(on);
        connect(box, &QCheckBox::toggled, this,
                [&repair, id, set](bool v) { (repair.*set)(id, v); });
        row->addWidget(box);
    };
    toggle(repairtexts::matchLevelLabel(m), u"quillbarrow.transition.matchLevel"_qs,
           u"Scale the recording so its matched windows sit at the mix's RMS level. Used for "
           u"auditions and the splice."_qs,
           item.matchLevel, &RepairSession::setMatchLevel);
    toggle(u"Match tempo"_qs, u"quillbarrow.transition.matchTempo"_qs,
           u"Resample the recording by the measured tempo ratio (pitch follows, like the live "
           u"deck's pitch fader). Re-runs the match."_qs,
           item.matchTempo, &RepairSession::setMatchTempo);
    toggle(u"Match pitch"_qs, u"quillbarrow.transition.matchPitch"_qs,
           u"Pitch-shift the recording by the measured cents (keylock on one deck, off on the "
           u"other), gliding from the beginning join's correction to the end join's. Re-runs the "
           u"match."_qs,
           item.matchPitch, &RepairSession::setMatchPitch);
    auto* quality = new Badge(m.timingVerified ? u"exact join"_qs : u"approximate"_qs,
                              m.timingVerified ? colors::green() : colors::orange(), bar);
    quality->setObjectName(u"quillbarrow.join.quality"_qs);
    quality->setToolTip(m.timingVerified
                            ? u"Both joins line up to the sample, so they are cut hard."_qs
                            : u"The joins are placed from beat onsets, not sample-matched (normal "
                              u"after a pitch or EQ difference) \u2014 they keep a crossfade."_qs);
    row->addWidget(quality);
    auto* crossfade = new QComboBox(bar);
    crossfade->setFixedWidth(96);
    crossfade->setFont(fonts::caption());
    crossfade->setToolTip(
        u"Crossfade at each join. Hard cut when the waveforms line up exactly."_qs);
    int current = -1;
    for (int i = 0; i < kCrossfades.size(); ++i) {
        crossfade->addItem(kCrossfades[i].first, kCrossfades[i].second);
        if (std::abs(kCrossfades[i].second - item.fade) < 1e-9) current = i;
    }
    crossfade->setCurrentIndex(current);
    connect(crossfade, &QComboBox::activated, this,
            [&repair, id](int index) { repair.setFade(id, kCrossfades[index].second); });
    row->addWidget(crossfade);
    row->addStretch(1);
    return bar;
}

QWidget* TransitionRepairRow::applyBar(const TransitionRepairItem& item) {
    auto* bar = new QWidget(body_);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    if (repairtexts::correctedTimes(*item.match))
        row->addWidget(captionLabel(u"Recording times are after correction."_qs, bar,
                                    colors::secondaryText(), true));
    row->addStretch(1);
    auto* apply = textButton(u"Apply"_qs, u"quillbarrow.transition.apply"_qs,
                             u"Splice this recording into the mix (Ctrl+Z undoes). Auditions play "
                             u"six seconds of the exact result around each join. Export when "
                             u"every repair is in."_qs,
                             bar);
    mixcheckui::makeProminent(apply);
    RepairSession& repair = model_.repair;
    const QUuid id = id_;
    apply->setEnabled(repair.canReplaceTransition(id));
    connect(apply, &QPushButton::clicked, this, [&repair, id] {
        if (repair.canReplaceTransition(id)) repair.replaceTransition(id);
    });
    row->addWidget(apply);
    return bar;
}

void TransitionRepairRow::paintEvent(QPaintEvent*) {
    mixcheckui::paintRoundedFill(
        this, colors::withOpacity(colors::windowBackground().lighter(160), expanded_ ? 0.35 : 0.15),
        6);
}

} // namespace morrowdale::repairui
