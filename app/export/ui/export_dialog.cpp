/*
 * Builds the export sheet, fills it from the stored options and, on commit, hands a destination
 * path and an ExportOptions value to model_. The widgets hold the pending choices, and
 * currentOptions reads them back when commit runs. The range is the exception: selectionChosen_
 * remembers the user's wish apart from what the radio buttons show. The constructor must build the
 * blocks before filling them, and connects the change handlers after that. The refresh methods
 * then keep the visible rows, the range choice and the Export button in step with their inputs.
 */
#include "export/ui/export_dialog.h"

#include "agent/agent_choices.h"
#include "document/audio_document.h"
#include "export/export_dialog_values.h"
#include "export/export_folder.h"
#include "theme/app_style.h"
#include "theme/sheet_parts.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace morrowdale {

namespace {

using sheet::kInset;
using sheet::kRowSpacing;

constexpr int kLabelColumnWidth = 90;
constexpr int kRangeSpacing = 6;
constexpr int64_t kNoAudioSampleRate = 48000;

QVBoxLayout* block(QWidget* widget) {
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(kInset, kInset, kInset, kInset);
    layout->setSpacing(kRowSpacing);
    return layout;
}

// The label column: 90 points, or the widest label where the font needs more.
int labelColumnWidth(const QWidget* widget) {
    // Every row measures the same three long labels, so all rows get one column width; a new label
    // wider than these must join the list.
    return sheet::labelColumnWidth(widget, kLabelColumnWidth,
                                   {u"Bit Rate Mode:"_qs, u"Export Range:"_qs, u"Sample Rate:"_qs});
}

// A form row: the label right-aligned in its column, then the controls.
QWidget* formRow(const QString& label, std::initializer_list<QWidget*> controls, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kRowSpacing);
    auto* name = new QLabel(label, row);
    name->setFixedWidth(labelColumnWidth(name));
    name->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(name);
    for (QWidget* control : controls) layout->addWidget(control, 1);
    return row;
}

// Item data holds the enum value as an int, so the display order can change without changing what
// chosen reads back. A value missing from the list makes findData return -1 and leaves the box
// with nothing selected.
template <typename Enum, size_t N>
QComboBox* picker(const QString& id, const std::array<Enum, N>& cases, QString (*text)(Enum),
                  Enum chosen, QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setObjectName(id);
    for (const Enum c : cases) box->addItem(text(c), static_cast<int>(c));
    box->setCurrentIndex(box->findData(static_cast<int>(chosen)));
    return box;
}

// Enum cannot be deduced and must be the type the box was filled with. With nothing selected the
// data is invalid and toInt gives 0, the first enumerator.
template <typename Enum> Enum chosen(const QComboBox* box) {
    return static_cast<Enum>(box->currentData().toInt());
}

} // namespace

// C++ initialises members in the order the class declares them, whatever order is written here, so
// model_ must be declared before sourceSampleRate_, which reads it.
ExportDialog::ExportDialog(ExportModel model, QWidget* parent)
    : QDialog(parent), model_(std::move(model)),
      sourceSampleRate_(model_.document.audio() ? model_.document.audio()->sampleRate
                                                : kNoAudioSampleRate) {
    setObjectName(u"quillbarrow.export.dialog"_qs);
    setWindowTitle(u"Export Audio"_qs);
    setFixedWidth(sheet::kWidth);
    // An empty path means the user cancelled; it becomes no value, so chooseFolder leaves the
    // field and the stored folder alone.
    chooseFolder_ = [this](const QString& start) -> std::optional<QString> {
        const QString folder = QFileDialog::getExistingDirectory(this, u"Choose Folder"_qs, start);
        if (folder.isEmpty()) return std::nullopt;
        return folder;
    };
    // Cancel is the default button and Escape counts as Cancel too, so only an explicit Yes lets
    // commit go on to an existing file.
    replaceQuestion_ = [this](const QString& path) {
        return QMessageBox::question(this, u"Replace File"_qs,
                                     u"“%1” already exists. Do you want to replace it?"_qs.arg(
                                         QFileInfo(path).fileName()),
                                     QMessageBox::Cancel | QMessageBox::Yes,
                                     QMessageBox::Cancel) == QMessageBox::Yes;
    };

    // Opening the sheet can write settings: load stores the target's standard when the goal
    // changed since the last store.
    const ExportOptions loaded =
        ExportOptions::load(model_.choices.goal().target, sourceSampleRate_);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(sheet::title(u"Export Audio"_qs, this));
    column->addWidget(sheet::divider(this));
    column->addWidget(buildFileBlock());
    column->addWidget(sheet::divider(this));
    column->addWidget(buildAudioBlock());
    column->addWidget(sheet::divider(this));
    column->addWidget(buildRangeBlock());
    column->addWidget(sheet::divider(this));
    column->addWidget(buildButtonRow());

    // The controls take the loaded options.
    fileName_->setText(model_.defaultFileName(
        loaded.format == ExportOptions::Format::mp3 ? u"mp3"_qs : u"wav"_qs));
    format_->setCurrentIndex(format_->findData(static_cast<int>(loaded.format)));
    (loaded.channels == ExportOptions::Channels::mono ? mono_ : stereo_)->setChecked(true);
    // load returns the rate it was given, here the source rate, and sampleRateOptions includes
    // that rate in every case, so findData finds it.
    sampleRate_->setCurrentIndex(sampleRate_->findData(qint64(loaded.sampleRate)));
    bitRateMode_->setCurrentIndex(bitRateMode_->findData(static_cast<int>(loaded.mp3BitRateMode)));
    quality_->setCurrentIndex(quality_->findData(static_cast<int>(loaded.mp3Quality)));
    encoding_->setCurrentIndex(encoding_->findData(static_cast<int>(loaded.wavEncoding)));

    // Connected only now, so that setting the loaded format above does not run formatChanged. The
    // three refresh calls below therefore do the first pass by hand.
    connect(format_, &QComboBox::currentIndexChanged, this, &ExportDialog::formatChanged);
    connect(fileName_, &QLineEdit::textChanged, this, &ExportDialog::refreshCommit);
    model_.onSelectionChanged(this, [this] { refreshRange(); });
    refreshFormatRows();
    refreshRange();
    refreshCommit();
}

QWidget* ExportDialog::buildFileBlock() {
    auto* widget = new QWidget(this);
    auto* layout = block(widget);
    fileName_ = new QLineEdit(widget);
    fileName_->setObjectName(u"quillbarrow.export.fileName"_qs);
    layout->addWidget(formRow(u"File Name:"_qs, {fileName_}, widget));

    // With no folder stored, this call may create the documents folder as soon as the sheet is
    // built.
    folder_ = new QLineEdit(defaultExportFolder(model_.document.sourceURL()), widget);
    folder_->setObjectName(u"quillbarrow.export.folder"_qs);
    auto* browse = new QPushButton(u"Browse…"_qs, widget);
    // Push buttons in a QDialog are auto-default, so without this Enter in a text field could open
    // the folder picker.
    browse->setAutoDefault(false);
    connect(browse, &QPushButton::clicked, this, &ExportDialog::chooseFolder);
    QWidget* folderRow = formRow(u"Folder:"_qs, {folder_}, widget);
    static_cast<QHBoxLayout*>(folderRow->layout())->addWidget(browse);
    layout->addWidget(folderRow);

    format_ = picker(u"quillbarrow.export.format"_qs, kAllFormats, formatText,
                     ExportOptions::Format::wav, widget);
    auto* formatRow = formRow(u"Format:"_qs, {format_}, widget);
    static_cast<QHBoxLayout*>(formatRow->layout())->addStretch(1);
    layout->addWidget(formatRow);
    return widget;
}

QWidget* ExportDialog::buildAudioBlock() {
    auto* widget = new QWidget(this);
    auto* layout = block(widget);
    layout->addWidget(sheet::caption(u"Audio options"_qs, widget));

    // Radio buttons exclude each other within one parent, so this pair gets a widget of its own.
    auto* channels = new QWidget(widget);
    auto* radios = new QHBoxLayout(channels);
    radios->setContentsMargins(0, 0, 0, 0);
    mono_ = new QRadioButton(channelsText(ExportOptions::Channels::mono), channels);
    mono_->setObjectName(u"quillbarrow.export.channels.mono"_qs);
    stereo_ = new QRadioButton(channelsText(ExportOptions::Channels::stereo), channels);
    stereo_->setObjectName(u"quillbarrow.export.channels.stereo"_qs);
    radios->addWidget(mono_);
    radios->addWidget(stereo_);
    radios->addStretch(1);
    layout->addWidget(formRow(u"Channels:"_qs, {channels}, widget));

    sampleRate_ = new QComboBox(widget);
    sampleRate_->setObjectName(u"quillbarrow.export.sampleRate"_qs);
    sampleRate_->setToolTip(u"Picking a different rate resamples the audio"_qs);
    // int64_t may be long where qint64 is long long; the cast gives the item data the same type
    // the constructor searches for.
    for (const int64_t rate : exportdialog::sampleRateOptions(sourceSampleRate_))
        sampleRate_->addItem(exportdialog::sampleRateLabel(rate, rate == sourceSampleRate_),
                             qint64(rate));
    layout->addWidget(formRow(u"Sample Rate:"_qs, {sampleRate_}, widget));

    bitRateMode_ = picker(u"quillbarrow.export.mp3BitRateMode"_qs, kAllMP3BitRateModes,
                          mp3BitRateModeText, ExportOptions::MP3BitRateMode::cbr, widget);
    bitRateModeRow_ = formRow(u"Bit Rate Mode:"_qs, {bitRateMode_}, widget);
    layout->addWidget(bitRateModeRow_);
    quality_ = picker(u"quillbarrow.export.mp3Quality"_qs, kAllMP3Qualities, mp3QualityText,
                      ExportOptions::MP3Quality::standard, widget);
    qualityRow_ = formRow(u"Quality:"_qs, {quality_}, widget);
    layout->addWidget(qualityRow_);
    encoding_ = picker(u"quillbarrow.export.wavEncoding"_qs, kAllWAVEncodings, wavEncodingText,
                       ExportOptions::WAVEncoding::pcm24, widget);
    encodingRow_ = formRow(u"Encoding:"_qs, {encoding_}, widget);
    layout->addWidget(encodingRow_);
    return widget;
}

QWidget* ExportDialog::buildRangeBlock() {
    auto* widget = new QWidget(this);
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(kInset, kInset, kInset, kInset);
    layout->setSpacing(kRowSpacing);
    auto* label = new QLabel(u"Export Range:"_qs, widget);
    label->setFixedWidth(labelColumnWidth(label));
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    layout->addWidget(label, 0, Qt::AlignTop);
    auto* radios = new QVBoxLayout;
    radios->setSpacing(kRangeSpacing);
    entire_ = new QRadioButton(u"Entire Project"_qs, widget);
    entire_->setObjectName(u"quillbarrow.export.range.entire"_qs);
    selection_ = new QRadioButton(u"Current Selection"_qs, widget);
    selection_->setObjectName(u"quillbarrow.export.range.selection"_qs);
    rangeGroup_ = new QButtonGroup(widget);
    rangeGroup_->addButton(entire_);
    rangeGroup_->addButton(selection_);
    // clicked comes from the user and not from setChecked, so refreshRange can move the check mark
    // without altering selectionChosen_.
    connect(entire_, &QRadioButton::clicked, this, [this] {
        selectionChosen_ = false;
        refreshRange();
    });
    connect(selection_, &QRadioButton::clicked, this, [this] {
        selectionChosen_ = true;
        refreshRange();
    });
    radios->addWidget(entire_);
    radios->addWidget(selection_);
    layout->addLayout(radios, 1);
    return widget;
}

QWidget* ExportDialog::buildButtonRow() {
    const sheet::ButtonRow buttons = sheet::buttonRow(u"Export"_qs, u"quillbarrow.export.cancel"_qs,
                                                      u"quillbarrow.export.commit"_qs, this);
    connect(buttons.cancel, &QPushButton::clicked, this, &ExportDialog::cancel);
    commit_ = buttons.confirm;
    connect(commit_, &QPushButton::clicked, this, &ExportDialog::commit);
    return buttons.row;
}

void ExportDialog::formatChanged() {
    const bool mp3 = chosen<ExportOptions::Format>(format_) == ExportOptions::Format::mp3;
    fileName_->setText(
        exportdialog::replacingExtension(fileName_->text(), mp3 ? u"mp3"_qs : u"wav"_qs));
    refreshFormatRows();
}

void ExportDialog::refreshFormatRows() {
    const bool mp3 = chosen<ExportOptions::Format>(format_) == ExportOptions::Format::mp3;
    bitRateModeRow_->setVisible(mp3);
    qualityRow_->setVisible(mp3);
    encodingRow_->setVisible(!mp3);
    // The layouts learn of the swapped rows only later, from the event loop: without this the
    // sheet would be sized (and held at least as high) as with the rows it had plus the new ones,
    // leaving an empty band.
    QWidget* block = encodingRow_->parentWidget();
    // The inner layout goes first: the sheet's own layout takes its size from the block, so the
    // other order would work from the old height.
    block->layout()->activate();
    block->updateGeometry();
    layout()->activate();
    adjustSize();
}

std::optional<ExportOptions::Selection> ExportDialog::liveSelection() const {
    const std::optional<WaveformSelection> selection = model_.selection();
    // A selection of zero length counts as none. Otherwise the ends are put in order: a drag from
    // frame 900 back to 300 gives 300 to 900.
    if (!selection || selection->startFrame == selection->endFrame) return std::nullopt;
    return ExportOptions::Selection{std::min(selection->startFrame, selection->endFrame),
                                    std::max(selection->startFrame, selection->endFrame)};
}

// Shows Entire Project while there is no live selection but leaves selectionChosen_ as it is. If
// the user picks Current Selection and the selection is then cleared, the check mark moves away
// and returns once a new range exists.
void ExportDialog::refreshRange() {
    const bool exists = liveSelection().has_value();
    selection_->setEnabled(exists);
    selection_->setToolTip(exists ? QString()
                                  : u"Drag-select a range on the waveform to enable"_qs);
    (exists && selectionChosen_ ? selection_ : entire_)->setChecked(true);
}

void ExportDialog::refreshCommit() {
    commit_->setEnabled(!exportdialog::isBlankFileName(fileName_->text()));
}

ExportOptions ExportDialog::currentOptions() const {
    ExportOptions o;
    o.format = chosen<ExportOptions::Format>(format_);
    o.channels =
        mono_->isChecked() ? ExportOptions::Channels::mono : ExportOptions::Channels::stereo;
    o.sampleRate = sampleRate_->currentData().toLongLong();
    o.wavEncoding = chosen<ExportOptions::WAVEncoding>(encoding_);
    o.mp3BitRateMode = chosen<ExportOptions::MP3BitRateMode>(bitRateMode_);
    o.mp3Quality = chosen<ExportOptions::MP3Quality>(quality_);
    // Asks for the live selection rather than the radio button's state. If it has gone, range
    // stays empty and the entire project is exported, which is also what refreshRange shows.
    if (selectionChosen_) o.range = liveSelection();
    return o;
}

QString ExportDialog::destination() const {
    // The name exactly as typed: surrounding spaces stay part of it.
    return QDir(folder_->text()).filePath(fileName_->text());
}

void ExportDialog::commit() {
    if (!commit_->isEnabled()) return;
    // Path and options are read before the question opens, because the message box runs its own
    // event loop and the selection could change meanwhile.
    const QString target = destination();
    const ExportOptions options = currentOptions();
    // The user typed this name rather than picking the file in a save panel, so nobody has
    // asked yet whether an existing file may go.
    if (QFileInfo::exists(target) && !replaceQuestion_(target)) return;
    // Declining the question returns earlier, leaving the settings untouched and the sheet open.
    // Sample rate and range are not among the stored settings, so the next sheet starts from the
    // source rate again.
    ExportOptions::save(options, model_.choices.goal().target);
    ExportOptions::saveFolder(folder_->text());
    model_.exportAudio(target, options);
    model_.close();
}

void ExportDialog::cancel() {
    model_.close();
}

// QDialog calls this for Escape and when the user closes the window. The base version is not
// called, so taking the sheet down is left to model_.close.
void ExportDialog::reject() {
    cancel();
}

void ExportDialog::chooseFolder() {
    // A folder picked here is stored at once and survives a later cancel, whereas one typed into
    // the field is stored only by commit.
    if (const auto folder = chooseFolder_(folder_->text())) {
        folder_->setText(*folder);
        ExportOptions::saveFolder(*folder);
    }
}

} // namespace morrowdale
