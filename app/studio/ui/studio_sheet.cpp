/*
 * Builds the transition dialog and connects its widgets to the studio state and to the
 * application's operations. User actions go out to the state or through the model's callbacks, and
 * the state's change signal brings the result back through refresh, which sets what each button
 * allows. Preview, saving and repair share one render callback: preview plays any stored render of
 * the current settings, while saving and repair need the finer quality. Completions may run long
 * after the click, so they capture what they need instead of the sheet itself.
 */
#include "studio/ui/studio_sheet.h"

#include "document/audio_document.h"
#include "studio/studio_save.h"
#include "studio/ui/studio_controls.h"
#include "studio/ui/studio_timeline.h"
#include "studio/ui/studio_track_row.h"
#include "studio/ui/studio_widgets.h"
#include "theme/app_style.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace morrowdale::studioui {

namespace {

using Deck = StudioState::Deck;

constexpr int kMaxWidth = 1380, kMaxHeight = 960;
constexpr int kWidthMargin = 80, kHeightMargin = 100;
constexpr QSize kNoScreenSize{1360, 900};
constexpr int kInset = 16, kSpacing = 12, kActionSpacing = 10;
constexpr int kMessageLines = 2;
constexpr int kMessageStretch = 100;
constexpr double kEndGuard = 0.1;
constexpr double kLoopBeats = 4.0;

QFrame* horizontalDivider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    return line;
}

// A cancelled panel returns an empty path, which becomes nullopt so that callers have one test for
// "no file".
std::optional<QString> systemOpenAudio(QWidget* parent) {
    const QString path = QFileDialog::getOpenFileName(
        parent, {}, {}, u"Audio (*.wav *.aif *.aiff *.flac *.mp3 *.m4a *.ogg *.opus)"_qs);
    if (path.isEmpty()) return std::nullopt;
    return path;
}

std::optional<QString> systemSaveWav(QWidget* parent) {
    const QString path =
        QFileDialog::getSaveFileName(parent, {}, u"transition.wav"_qs, u"WAV (*.wav)"_qs);
    if (path.isEmpty()) return std::nullopt;
    return path;
}

} // namespace

// The minimum is applied last and wins over the screen: 1920 × 1040 gives 1380 × 940, while 1024 ×
// 680 gives 944 × 600, although the margin alone would leave a height of 580.
QSize StudioSheet::sheetSize(std::optional<QSize> visible) {
    if (!visible) return kNoScreenSize;
    const int width = std::min(visible->width() - kWidthMargin, kMaxWidth);
    const int height = std::min(visible->height() - kHeightMargin, kMaxHeight);
    return {std::max(width, kMinimumSize.width()), std::max(height, kMinimumSize.height())};
}

void StudioSheet::playRender(const StudioRenderResult& render, StudioState& studio) {
    // A cue past the render is pulled back so that something is left to play: with an end of 30 s,
    // a cue at 40 s starts at 29.9 s. The inner floor keeps the start from going negative when the
    // render ends within the first tenth of a second.
    const double start = std::min(studio.previewStart(), std::max(render.end - kEndGuard, 0.0));
    std::optional<double> end = studio.previewEnd();
    // An explicit preview end wins over the loop length. Without one, a cue at 12 s with beats of
    // 0.5 s loops up to 14 s; without looping, the end stays empty.
    if (!end && studio.loopPreview()) end = start + kLoopBeats * studio.beatSeconds();
    studio.startPlayback(render.url, end, false, start);
}

// The parameter has been moved from by the time studio_ is bound, so the reference is taken from
// model_. This relies on model_ being declared before studio_ in the class.
StudioSheet::StudioSheet(StudioModel model, Panels panels, QWidget* parent)
    : QDialog(parent), model_(std::move(model)), studio_(model_.studio),
      panels_(std::move(panels)) {
    setObjectName(u"quillbarrow.studio.sheet"_qs);
    setWindowTitle(u"Build a transition"_qs);
    setWindowModality(Qt::WindowModal);
    // Filled in here rather than as default arguments because the system panels need this sheet as
    // their parent.
    if (!panels_.openAudio) panels_.openAudio = [this] { return systemOpenAudio(this); };
    if (!panels_.saveWav) panels_.saveWav = [this] { return systemSaveWav(this); };
    QScreen* screen = QGuiApplication::primaryScreen();
    setFixedSize(sheetSize(screen ? std::optional<QSize>(screen->availableGeometry().size())
                                  : std::nullopt));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kInset, kInset, kInset, kInset);
    column->setSpacing(kSpacing);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(u"⇄  Build a transition"_qs);
    QFont headline = fonts::body();
    headline.setBold(true);
    title->setFont(headline);
    header->addWidget(title);
    header->addStretch(1);
    auto* close = new QPushButton(u"Close"_qs);
    close->setObjectName(u"quillbarrow.studio.close"_qs);
    close->setAutoDefault(false);
    // The button does not call done itself; it clears the shown flag through the model. Other ways
    // out of the dialog reach the same callback through done.
    connect(close, &QPushButton::clicked, this, [this] {
        studio_.stopPreview();
        model_.close();
    });
    header->addWidget(close);
    column->addLayout(header);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(u"quillbarrow.studio.scroll"_qs);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* content = new QWidget;
    auto* inner = new QVBoxLayout(content);
    inner->setContentsMargins(0, 0, 4, 0);
    inner->setSpacing(kSpacing);
    // Looks the panel up at each call, so both rows use whichever one the sheet holds.
    const auto chooser = [this] { return panels_.openAudio(); };
    inner->addWidget(new StudioTrackRow(model_, Deck::a, chooser));
    inner->addWidget(new StudioTrackRow(model_, Deck::b, chooser));
    inner->addWidget(horizontalDivider());
    timeline_ = new StudioTimeline(studio_);
    inner->addWidget(timeline_);
    inner->addWidget(new StudioControls(studio_));
    inner->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);
    column->addWidget(horizontalDivider());

    auto* actions = new QHBoxLayout;
    actions->setSpacing(kActionSpacing);
    preview_ = new QPushButton;
    preview_->setObjectName(u"quillbarrow.studio.preview"_qs);
    preview_->setToolTip(u"Play the selected range from the yellow cursor. With no range, looping "
                         "repeats four beats."_qs);
    connect(preview_, &QPushButton::clicked, this, &StudioSheet::preview);
    stop_ = new QPushButton(u"Stop"_qs);
    stop_->setObjectName(u"quillbarrow.studio.stop"_qs);
    connect(stop_, &QPushButton::clicked, this, [this] { studio_.stopPreview(); });
    loop_ = new QCheckBox(u"Loop preview range"_qs);
    loop_->setObjectName(u"quillbarrow.studio.loop"_qs);
    connect(loop_, &QCheckBox::toggled, this, [this](bool on) { studio_.setLoopPreview(on); });
    message_ = new StatusLine(kMessageLines);
    message_->setObjectName(u"quillbarrow.studio.message"_qs);
    message_->setFont(fonts::caption());
    message_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QPalette palette = message_->palette();
    palette.setColor(QPalette::WindowText, colors::secondaryText());
    message_->setPalette(palette);
    save_ = new QPushButton(u"Save as…"_qs);
    save_->setObjectName(u"quillbarrow.studio.save"_qs);
    connect(save_, &QPushButton::clicked, this, [this] {
        const auto render = studio_.currentRender();
        if (!render) return;
        // The path is asked for before any rendering, so cancelling costs nothing.
        const auto path = panels_.saveWav();
        if (!path) return;
        // What is kept is stretched by the finer engine: a preview's render is made again first.
        if (render->finer) {
            saveRenderAs(studio_, *path);
            return;
        }
        // The render may finish after the sheet or the state is gone. The completion therefore
        // holds a guarded pointer that turns null with the state, its own copy of the path, and no
        // pointer to the sheet.
        QPointer<StudioState> studio(&studio_);
        model_.render(
            false,
            [studio, path = *path](const StudioRenderResult&) {
                if (studio) saveRenderAs(*studio, path);
            },
            true);
    });
    useAsRepair_ = new QPushButton(u"Use as repair"_qs);
    useAsRepair_->setObjectName(u"quillbarrow.studio.render"_qs);
    useAsRepair_->setToolTip(u"Render and add it to the repair stack, matched against the mix "
                             "like a re-recorded transition"_qs);
    // No default button: Return in a field commits the field; rendering and adding a repair
    // takes a click (or the button's own focus).
    connect(useAsRepair_, &QPushButton::clicked, this, [this] {
        // The close callback is copied out of the model so that the completion does not depend on
        // the sheet. It runs once the render is stored, so until then the sheet is not closed from
        // here.
        model_.render(
            true, [close = model_.close](const StudioRenderResult&) { close(); }, true);
    });
    // Push buttons inside a QDialog are auto-default unless told otherwise, and Return in a field
    // would then click one of them.
    for (QPushButton* b : {preview_, stop_, save_, useAsRepair_}) b->setAutoDefault(false);
    actions->addWidget(preview_);
    actions->addWidget(stop_);
    actions->addWidget(loop_);
    // While the message is hidden this stretch takes the free room and keeps the last two buttons
    // at the right edge.
    actions->addStretch(1);
    // A shown message takes the room the buttons leave, its text at the trailing edge.
    actions->addWidget(message_, kMessageStretch);
    actions->addWidget(save_);
    actions->addWidget(useAsRepair_);
    column->addLayout(actions);

    connect(&studio_, &StudioState::changed, this, &StudioSheet::refresh);
    // The loaded mix is not part of the studio state, yet the repair button depends on it, so its
    // changes need their own connection.
    connect(&model_.document, &AudioDocument::audioChanged, this, &StudioSheet::refresh);
    // Sets the first state by hand, as no signal has arrived yet. It has to come after all the
    // widgets exist, because refresh uses them without checking.
    refresh();
}

void StudioSheet::refresh() {
    const bool both = studio_.spec().hasBothTracks();
    const bool rendering = studio_.rendering();
    preview_->setText(rendering ? u"Rendering…"_qs : u"Preview"_qs);
    preview_->setEnabled(both && !rendering);
    stop_->setEnabled(studio_.playing());
    {
        // Without the blocker, setChecked would emit toggled and write the value straight back
        // into the state that is being shown.
        const QSignalBlocker block(loop_);
        loop_->setChecked(studio_.loopPreview());
    }
    message_->setVisible(studio_.message().has_value());
    if (studio_.message()) message_->showText(*studio_.message());
    // Saving needs a stored render of the current settings, so it takes a preview or another
    // render first. The repair button can start from nothing, but needs both tracks and an open
    // mix.
    save_->setEnabled(studio_.currentRender().has_value() && !rendering);
    useAsRepair_->setEnabled(both && !rendering && model_.document.audio().has_value());
}

void StudioSheet::preview() {
    if (const auto render = studio_.currentRender()) {
        playRender(*render, studio_);
        return;
    }
    // With no stored render, the quicker quality is requested and played on completion. The cue
    // and range are read at that point, so moving them while rendering still counts. playRender is
    // static, which lets the completion work without the sheet.
    QPointer<StudioState> studio(&studio_);
    model_.render(
        false,
        [studio](const StudioRenderResult& render) {
            if (studio) playRender(render, *studio);
        },
        false);
}

// Accepting, rejecting and Escape all pass through here in a QDialog. The check avoids calling
// close a second time when the flag is already cleared, as after the Close button.
void StudioSheet::done(int result) {
    QDialog::done(result);
    if (model_.isShown()) model_.close();
}

} // namespace morrowdale::studioui
