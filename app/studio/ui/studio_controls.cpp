/*
 * Builds the widgets once in the constructor and from then on only refills them. An edit leaves
 * through a control's commit callback or Qt signal: most copy the settings, alter one field and
 * store the whole copy with setSpec, while the tempo and A's source start go through studio
 * operations that check or derive the value. The studio answers with its changed signal, and
 * refresh() then writes the stored settings back into the controls. That loop ends because
 * refresh() fills the controls without setting off their edit handlers. Fades and the swap point
 * are stored in phrases but labelled in beats.
 */
#include "studio/ui/studio_controls.h"

#include "studio/ui/studio_curve_diagram.h"
#include "studio/ui/studio_widgets.h"
#include "theme/app_style.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace morrowdale::studioui {

namespace {

// A sixteenth is exact in binary, so sums of this step hit whole beats without rounding drift.
constexpr double kBeatStep = 1.0 / 16.0; // one beat, in phrases
// Also bounds the swap point; 8 phrases are 128 beats.
constexpr double kMaxFadePhrases = 8.0;
constexpr int kMinPhraseCount = 1, kMaxPhraseCount = 128;
// Percent per slider tick: the sliders hold ticks, the settings hold percent, so each crossing
// multiplies or divides by this.
constexpr int kPercentStep = 5;
// The names as the settings store them, in the order the pickers list them.
const char* const kShapes[] = {"linear", "s", "exp", "log", "hand"};

QLabel* secondaryText(const QString& text) {
    auto* label = new QLabel(text);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colors::secondaryText());
    label->setPalette(palette);
    return label;
}

QFrame* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::VLine);
    line->setFixedHeight(14);
    return line;
}

// The row label: a numbered badge (or its empty space) and the bold title.
QWidget* stepLabel(int number, bool noNumber, const QString& title) {
    // The badge keeps its fixed size even when blank, so the title of an unnumbered row lines up
    // with the others. `number` is not read in that case.
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto* badge = new QLabel(noNumber ? QString() : QString::number(number));
    badge->setFixedSize(15, 15);
    badge->setAlignment(Qt::AlignCenter);
    QFont small = fonts::mono(fonts::caption2());
    small.setBold(true);
    badge->setFont(small);
    if (!noNumber)
        badge->setStyleSheet(u"background: rgba(255,255,255,0.18); border-radius: 7px;"_qs);
    row->addWidget(badge);
    auto* text = new QLabel(title);
    QFont bold = fonts::callout();
    bold.setBold(true);
    text->setFont(bold);
    row->addWidget(text);
    row->addStretch(1);
    return box;
}

// Each item shows a label but carries the stored shape name as its data. The handlers read the
// data, so a label can be reworded without touching stored settings.
QComboBox* curvePicker(const QString& id) {
    auto* picker = new QComboBox;
    picker->setObjectName(id);
    picker->setAccessibleName(u"Curve"_qs);
    picker->setFixedWidth(175);
    for (const char* shape : kShapes)
        picker->addItem(TransitionSpec::curveLabel(shape), QString::fromLatin1(shape));
    return picker;
}

// A shape that is not in the picker gives index -1, which leaves the picker blank instead of
// showing a wrong name.
void showShape(QComboBox* picker, const std::string& shape) {
    const QSignalBlocker block(picker);
    picker->setCurrentIndex(picker->findData(QString::fromStdString(shape)));
}

// `lower` is in percent, the range in ticks: 50 gives 10 to 20, 80 gives 16 to 20. Setting the
// range can move the value and send valueChanged, so callers connect their handler only
// afterwards.
QSlider* percentSlider(int lower, int width) {
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setRange(lower / kPercentStep, 100 / kPercentStep);
    slider->setFixedWidth(width);
    return slider;
}

// A slider shows a stored value outside its range at its end, and writes only when moved.
void showPercent(QSlider* slider, double percent) {
    // Without the blocker the rounded position would be stored over the exact value: 92 percent
    // rounds to tick 18, which would write back 90.
    const QSignalBlocker block(slider);
    // A value that is not finite cannot be rounded to a tick, so the slider stays where it was.
    if (std::isfinite(percent)) slider->setValue(int(std::lround(percent / kPercentStep)));
}

// `deck` is the rest of the sentence and brings its own leading space. Only a count of exactly 1
// takes the singular: 1 gives "phrase of A alone", 2 gives "phrases of A alone".
QString phrasesOf(double count, const char* deck) {
    return truncatedText(count) + u" phrase"_qs + (count == 1 ? QString() : u"s"_qs) +
           QString::fromUtf8(deck);
}

} // namespace

// Rows are built top to bottom, each as a label in column 0 and its controls in column 1. The
// members have no initial values, so every control has to exist before the closing refresh()
// touches it.
StudioControls::StudioControls(StudioState& studio, QWidget* parent)
    : QWidget(parent), studio_(studio) {
    setObjectName(u"quillbarrow.studio.controls"_qs);
    setFont(fonts::callout());
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    const auto line = [] {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        return row;
    };

    // Both decks.
    auto* decks = line();
    decks->addWidget(new QLabel(u"BPM"_qs));
    bpm_ = new NumberField(2, 70, u"BPM"_qs);
    bpm_->setObjectName(u"quillbarrow.studio.bpm"_qs);
    // Uses setTempo instead of change() because a tempo above the limit is refused there with a
    // message. Setting that message sends changed too, so refresh() runs again with the tempo that
    // stayed stored.
    bpm_->commit = [this](double v) { studio_.setTempo(v); };
    decks->addWidget(bpm_);
    keylock_ = new QCheckBox(u"Keylock (master tempo)"_qs);
    keylock_->setObjectName(u"quillbarrow.studio.keylock"_qs);
    keylock_->setToolTip(u"On: tempo changes keep the pitch. Off: pitch follows the tempo, like "
                         "a turntable without master tempo."_qs);
    connect(keylock_, &QCheckBox::toggled, this,
            [this](bool on) { change([on](TransitionSpec& s) { s.keylock = on; }); });
    decks->addWidget(keylock_);
    decks->addStretch(1);
    grid->addWidget(stepLabel(0, true, u"Both decks"_qs), 0, 0);
    grid->addLayout(decks, 0, 1);

    // Lead-in.
    auto* lead = line();
    lead_ = new Stepper(kMinPhraseCount, kMaxPhraseCount, 1);
    lead_->setObjectName(u"quillbarrow.studio.lead"_qs);
    lead_->commit = [this](double v) {
        change([v](TransitionSpec& s) { s.leadPhrases = int(v); });
    };
    lead->addWidget(lead_);
    lead->addWidget(divider());
    sourceStart_ = new QCheckBox(u"start A at"_qs);
    sourceStart_->setObjectName(u"quillbarrow.studio.sourceStart"_qs);
    sourceStart_->setToolTip(u"Instead of a number of phrases, start A at a chosen point in the "
                             "source and run from there to the transition."_qs);
    // Switching this on needs A's start worked out from the present lead-in, which the studio
    // does; a plain field edit could not keep the timeline in place.
    connect(sourceStart_, &QCheckBox::toggled, this,
            [this](bool on) { studio_.setSourceStart(on); });
    lead->addWidget(sourceStart_);
    lead->addStretch(1);
    // The source point on a line of its own, so that neither the check box's title nor the
    // button's is squeezed when the sheet is narrow.
    auto* source = line();
    sourceField_ = new NumberField(3, 90, u"Source seconds"_qs);
    sourceField_->setObjectName(u"quillbarrow.studio.sourceSeconds"_qs);
    // The studio holds the typed second between 0 and A's cue point, so the field may come back
    // with another number than was typed.
    sourceField_->commit = [this](double v) { studio_.setSourceStartSeconds(v); };
    source->addWidget(sourceField_);
    sourceUnit_ = secondaryText(u"s into A"_qs);
    source->addWidget(sourceUnit_);
    auto* fromStart = new QPushButton(u"From the beginning of A"_qs);
    fromStart->setObjectName(u"quillbarrow.studio.fromBeginning"_qs);
    // In a dialog, Qt makes push buttons auto-default, and Return in a number field could then
    // press this one.
    fromStart->setAutoDefault(false);
    // Storing a start also switches "start A at" on, since the check box only mirrors whether a
    // start is present. The button therefore works while the box is still off.
    connect(fromStart, &QPushButton::clicked, this,
            [this] { change([](TransitionSpec& s) { s.aStartSeconds = 0.0; }); });
    source->addWidget(fromStart);
    source->addStretch(1);
    auto* leadLines = new QVBoxLayout;
    leadLines->setSpacing(4);
    leadLines->addLayout(lead);
    leadLines->addLayout(source);
    grid->addWidget(stepLabel(1, false, u"Lead-in"_qs), 1, 0, Qt::AlignTop);
    grid->addLayout(leadLines, 1, 1);

    // B enters.
    auto* enters = line();
    enters->addWidget(secondaryText(u"fade B in"_qs));
    inCurve_ = curvePicker(u"quillbarrow.studio.inCurve"_qs);
    // activated comes only from a user's choice, not from setCurrentIndex, so refresh() cannot
    // trigger this handler.
    connect(inCurve_, &QComboBox::activated, this, [this](int i) {
        const std::string shape = inCurve_->itemData(i).toString().toStdString();
        change([shape](TransitionSpec& s) { s.inCurve.shape = shape; });
    });
    enters->addWidget(inCurve_);
    inPhrases_ = new Stepper(kBeatStep, kMaxFadePhrases, kBeatStep);
    inPhrases_->setObjectName(u"quillbarrow.studio.inPhrases"_qs);
    inPhrases_->commit = [this](double v) {
        change([v](TransitionSpec& s) { s.inCurve.phrases = v; });
    };
    enters->addWidget(inPhrases_);
    inLevelText_ = new QLabel;
    enters->addWidget(inLevelText_);
    inLevel_ = percentSlider(50, 120);
    inLevel_->setObjectName(u"quillbarrow.studio.inLevel"_qs);
    // Tick 18 stores 90 percent. Dragging stores at each tick it reports, and every such change of
    // the settings stops a running preview.
    connect(inLevel_, &QSlider::valueChanged, this, [this](int v) {
        change([v](TransitionSpec& s) { s.inCurve.toPercent = v * kPercentStep; });
    });
    enters->addWidget(inLevel_);
    // Inline after its controls, as A's diagram sits after its own.
    inDiagram_ = new StudioCurveDiagram(false);
    inDiagram_->setObjectName(u"quillbarrow.studio.inDiagram"_qs);
    enters->addWidget(inDiagram_);
    enters->addStretch(1);
    grid->addWidget(stepLabel(2, false, u"B enters"_qs), 2, 0);
    grid->addLayout(enters, 2, 1);

    // Bass swap, two lines.
    auto* swapLines = new QVBoxLayout;
    swapLines->setSpacing(4);
    auto* swap = line();
    // Counted from B's entry, not from the start of the timeline.
    swap_ = new Stepper(kBeatStep, kMaxFadePhrases, kBeatStep);
    swap_->setObjectName(u"quillbarrow.studio.swap"_qs);
    swap_->commit = [this](double v) { change([v](TransitionSpec& s) { s.swapAtPhrase = v; }); };
    swap->addWidget(swap_);
    swap->addWidget(divider());
    bLevelText_ = new QLabel;
    swap->addWidget(bLevelText_);
    // Only 80 to 100 percent can be set here, while A's slider below reaches down to 50. A lower
    // stored level sits at the left end and is kept until the slider moves.
    bLevel_ = percentSlider(80, 90);
    bLevel_->setObjectName(u"quillbarrow.studio.bLevel"_qs);
    connect(bLevel_, &QSlider::valueChanged, this, [this](int v) {
        change([v](TransitionSpec& s) { s.afterSwapBPercent = v * kPercentStep; });
    });
    swap->addWidget(bLevel_);
    aLevelText_ = new QLabel;
    swap->addWidget(aLevelText_);
    aLevel_ = percentSlider(50, 90);
    aLevel_->setObjectName(u"quillbarrow.studio.aLevel"_qs);
    connect(aLevel_, &QSlider::valueChanged, this, [this](int v) {
        change([v](TransitionSpec& s) { s.afterSwapAPercent = v * kPercentStep; });
    });
    swap->addWidget(aLevel_);
    swap->addStretch(1);
    swapLines->addLayout(swap);
    auto* kill = line();
    kill->addWidget(secondaryText(u"take A's bass out by"_qs));
    auto* segments = new QWidget;
    segments->setObjectName(u"quillbarrow.studio.lowKill"_qs);
    segments->setFixedWidth(230);
    segments->setStyleSheet(u"QPushButton:checked { background-color: "_qs +
                            colors::accent().name() + u"; color: white; }"_qs);
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    reduceBass_ = new QPushButton(u"Reduce bass"_qs);
    cutLow_ = new QPushButton(u"Cut low band"_qs);
    // The two buttons form no exclusive group. A click flips only the clicked one, and refresh()
    // then sets both from the stored type. Clicking the one already checked unchecks it at first,
    // so this relies on setSpec sending changed even when the type stays the same.
    for (auto [b, type] : {std::pair{reduceBass_, "shelf"}, std::pair{cutLow_, "hpf"}}) {
        b->setCheckable(true);
        b->setAutoDefault(false);
        segmentRow->addWidget(b);
        // The handler outlives this loop, so it captures a string of its own.
        const std::string value = type;
        connect(b, &QPushButton::clicked, this,
                [this, value] { change([value](TransitionSpec& s) { s.lowKill.type = value; }); });
    }
    kill->addWidget(segments);
    kill->addWidget(new QLabel(u"at"_qs));
    freq_ = new NumberField(0, 60, u"Hz"_qs);
    freq_->setObjectName(u"quillbarrow.studio.lowKillFreq"_qs);
    freq_->commit = [this](double v) { change([v](TransitionSpec& s) { s.lowKill.freq = v; }); };
    kill->addWidget(freq_);
    kill->addWidget(new QLabel(u"Hz"_qs));
    gain_ = new NumberField(0, 60, u"dB"_qs);
    gain_->setObjectName(u"quillbarrow.studio.lowKillGain"_qs);
    gain_->commit = [this](double v) { change([v](TransitionSpec& s) { s.lowKill.gainDb = v; }); };
    kill->addWidget(gain_);
    gainNote_ = secondaryText(u"dB — some bass remains"_qs);
    kill->addWidget(gainNote_);
    kill->addStretch(1);
    swapLines->addLayout(kill);
    grid->addWidget(stepLabel(3, false, u"Bass swap"_qs), 3, 0, Qt::AlignTop);
    grid->addLayout(swapLines, 3, 1);

    // A leaves.
    auto* leaves = line();
    leaves->addWidget(secondaryText(u"fade A out"_qs));
    outCurve_ = curvePicker(u"quillbarrow.studio.outCurve"_qs);
    connect(outCurve_, &QComboBox::activated, this, [this](int i) {
        const std::string shape = outCurve_->itemData(i).toString().toStdString();
        change([shape](TransitionSpec& s) { s.outCurve.shape = shape; });
    });
    leaves->addWidget(outCurve_);
    outPhrases_ = new Stepper(kBeatStep, kMaxFadePhrases, kBeatStep);
    outPhrases_->setObjectName(u"quillbarrow.studio.outPhrases"_qs);
    outPhrases_->commit = [this](double v) {
        change([v](TransitionSpec& s) { s.outCurve.phrases = v; });
    };
    leaves->addWidget(outPhrases_);
    outDiagram_ = new StudioCurveDiagram(true);
    outDiagram_->setObjectName(u"quillbarrow.studio.outDiagram"_qs);
    leaves->addWidget(outDiagram_);
    leaves->addStretch(1);
    grid->addWidget(stepLabel(4, false, u"A leaves"_qs), 4, 0);
    grid->addLayout(leaves, 4, 1);

    // Tail.
    auto* tail = line();
    // Whole phrases from 1 to 128, like the lead-in, because the setting is an int.
    tail_ = new Stepper(kMinPhraseCount, kMaxPhraseCount, 1);
    tail_->setObjectName(u"quillbarrow.studio.tail"_qs);
    tail_->commit = [this](double v) {
        change([v](TransitionSpec& s) { s.tailPhrases = int(v); });
    };
    tail->addWidget(tail_);
    tail->addStretch(1);
    grid->addWidget(stepLabel(5, false, u"Tail"_qs), 5, 0);
    grid->addLayout(tail, 5, 1);

    auto* note = secondaryText(
        u"B’s fade ends at the bass swap if its duration is longer. Bass handoff: A closes just "
        "before the swap; B opens just after. High-pass cuts the low band; frequencies near the "
        "cutoff still roll off gradually."_qs);
    note->setFont(fonts::caption());
    note->setWordWrap(true);
    grid->addWidget(new QLabel, 6, 0);
    grid->addWidget(note, 6, 1);
    grid->setColumnStretch(1, 1);

    // Connected only once all controls exist, since refresh() uses them without null checks.
    connect(&studio_, &StudioState::changed, this, &StudioControls::refresh);
    // No signal has been sent for the present settings, so the first fill is done by hand.
    refresh();
}

// Runs after every changed signal, including those for fields outside the settings such as the
// playhead, so it should stay cheap. It must not store anything: a write from here would send
// changed again and re-enter it.
void StudioControls::refresh() {
    const TransitionSpec& s = studio_.spec();
    bpm_->show(s.bpm);
    {
        // Both boxes write on toggled, which setChecked also sends. Unblocked, settings changed
        // elsewhere would be stored again from inside this refresh, and the second box would have
        // A's start worked out anew.
        const QSignalBlocker a(keylock_), b(sourceStart_);
        keylock_->setChecked(s.keylock);
        sourceStart_->setChecked(s.aStartSeconds.has_value());
    }
    lead_->show(s.leadPhrases, phrasesOf(s.leadPhrases, " of A alone"));
    // With a fixed start in A's file the phrase count no longer sets the lead-in. It stays stored
    // and counts again once the start is cleared.
    lead_->setEnabled(!s.aStartSeconds);
    sourceField_->setVisible(s.aStartSeconds.has_value());
    sourceUnit_->setVisible(s.aStartSeconds.has_value());
    if (s.aStartSeconds) sourceField_->show(*s.aStartSeconds);
    showShape(inCurve_, s.inCurve.shape);
    // 2 phrases read as 32 beats, the smallest step of 1/16 as 1 beat.
    inPhrases_->show(s.inCurve.phrases,
                     u"over "_qs + truncatedText(s.inCurve.phrases * 16) + u" beats"_qs);
    // The text is made from the stored value, so it can say 92 while the slider beside it stands
    // at 90.
    inLevelText_->setText(u"to "_qs + truncatedText(s.inCurve.toPercent) + u" %"_qs);
    showPercent(inLevel_, s.inCurve.toPercent);
    inDiagram_->setShape(s.inCurve.shape);
    swap_->show(s.swapAtPhrase, truncatedText(s.swapAtPhrase * 16) + u" beats after B enters"_qs);
    bLevelText_->setText(u"then B "_qs + truncatedText(s.afterSwapBPercent) + u" %"_qs);
    showPercent(bLevel_, s.afterSwapBPercent);
    aLevelText_->setText(u"A "_qs + truncatedText(s.afterSwapAPercent) + u" %"_qs);
    showPercent(aLevel_, s.afterSwapAPercent);
    // A type that is neither of the two leaves both buttons unchecked. No blocker is needed, since
    // setChecked does not send clicked.
    reduceBass_->setChecked(s.lowKill.type == "shelf");
    cutLow_->setChecked(s.lowKill.type == "hpf");
    freq_->show(s.lowKill.freq);
    const bool shelf = s.lowKill.type == "shelf";
    // The gain is offered for the shelf only. Choosing the other type hides it but keeps the
    // stored value.
    gain_->setVisible(shelf);
    gainNote_->setVisible(shelf);
    // Filled even while hidden, so the number is right when the field appears.
    gain_->show(s.lowKill.gainDb);
    showShape(outCurve_, s.outCurve.shape);
    outPhrases_->show(s.outCurve.phrases,
                      u"over "_qs + truncatedText(s.outCurve.phrases * 16) + u" beats"_qs);
    outDiagram_->setShape(s.outCurve.shape);
    tail_->show(s.tailPhrases, phrasesOf(s.tailPhrases, " of B alone"));
}

} // namespace morrowdale::studioui
