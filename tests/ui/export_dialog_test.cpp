// The Export Audio sheet as a person meets it: opened from the window's flag, its rows for each
// format, the sample-rate choices, the range buttons following the selection, the file name
// following the format, the keys, the question before replacing a file, and an export from the
// sheet whose file ffprobe reads back (rate, depth, length, tags). Screenshots of each state.
#include "support/event_waits.h"
#include "support/window_fixture.h"

#include "export/export_dialog_values.h"
#include "export/export_folder.h"
#include "export/ui/export_dialog.h"
#include "shell/app_menus.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>

using namespace morrowdale;
using O = ExportOptions;

namespace {

// Removes each key by name rather than clearing the whole store, so settings of other areas
// survive; removing a key that isn't there does nothing. The fixture runs this before and after a
// test, because a committed export stores its choices and would otherwise change what the next
// sheet opens with.
void clearExportSettings() {
    QSettings settings;
    // The list has to name the keys a test here may leave behind; a stored export setting missing
    // from it would leak from one test into the next.
    for (const char* name : {"format", "channels", "wavEncoding", "mp3BitRateMode", "mp3Quality",
                             "lastResetTarget", "folder"})
        settings.remove(u"quillbarrow.export."_qs + QString::fromLatin1(name));
}

// The event is delivered directly, so its handlers have run when this returns and the caller can
// check the sheet's flag at once. Qt passes a key press that a widget ignores on to its parent,
// which is how Return and Escape sent to the name field reach the sheet.
void key(QWidget* widget, int code) {
    QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
}

// Keeps the box's order, so comparing with a list checks the order of the entries as well as their
// texts.
QStringList items(QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
}

// Chooses the entry with `text` as a person would (the index changes and signals follow).
void choose(QComboBox* box, const QString& text) {
    // findText matches the whole text by default: "48 kHz" does not find "48 kHz (source)", so
    // callers must give the suffix when the rate is the source's.
    const int index = box->findText(text);
    // findText gives -1 for a missing entry. The ASSERT leaves only this helper; the calling test
    // records the failure and goes on with the box unchanged.
    ASSERT_GE(index, 0) << text.toStdString();
    // Setting the index that is already current emits no change signal, which the export test uses
    // to choose the same format twice.
    box->setCurrentIndex(index);
}

// ffprobe's view of the file's first audio stream and its tags.
struct Probe {
    QString codec;
    int64_t sampleRate = 0;
    int64_t channels = 0;
    QString sampleFormat;
    // ffprobe reports 0 for a codec with no fixed sample depth, such as MP3.
    int64_t bitsPerSample = 0;
    double durationSeconds = 0;
    QJsonObject tags;
};

// Runs ffprobe to its end and reads its JSON: the stream fields come from the first audio stream,
// the length and tags from the container. If ffprobe can't start or prints nothing, the JSON is
// empty and the fields keep their defaults, so the caller's expectations fail instead of the
// helper crashing.
Probe probe(const QString& path) {
    QProcess ffprobe;
    ffprobe.start(u"ffprobe"_qs, {u"-v"_qs, u"quiet"_qs, u"-show_streams"_qs, u"-show_format"_qs,
                                  u"-of"_qs, u"json"_qs, path});
    // The output is read only after the process has ended; without the wait there might be nothing
    // to parse yet. Qt takes the limit as an int, hence the cast.
    ffprobe.waitForFinished(int(apptest::kHangDeadline.count()));
    const QJsonObject root = QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
    Probe p;
    for (const auto& value : root[u"streams"_qs].toArray()) {
        const QJsonObject s = value.toObject();
        // A file may also carry streams that aren't audio, such as a cover picture; these are
        // passed over until the first audio stream ends the loop.
        if (s[u"codec_type"_qs].toString() != u"audio"_qs) continue;
        p.codec = s[u"codec_name"_qs].toString();
        // ffprobe writes the sample rate as a JSON string but channels and bits per sample as
        // numbers. Reading the rate with toInt would give 0, so it goes through the string.
        p.sampleRate = s[u"sample_rate"_qs].toString().toLongLong();
        p.channels = s[u"channels"_qs].toInt();
        p.sampleFormat = s[u"sample_fmt"_qs].toString();
        p.bitsPerSample = s[u"bits_per_sample"_qs].toInt();
        break;
    }
    const QJsonObject format = root[u"format"_qs].toObject();
    // The duration is a string in the JSON too, in seconds with decimals.
    p.durationSeconds = format[u"duration"_qs].toString().toDouble();
    // Tag names differ in case between the containers: keep them in lower case.
    const QJsonObject tags = format[u"tags"_qs].toObject();
    for (auto it = tags.begin(); it != tags.end(); ++it) p.tags[it.key().toLower()] = it.value();
    return p;
}

// Gives each test cleared export settings and a folder in the sandbox. A test makes its own
// window, calls open() to get the sheet pointed at that folder, and reaches the controls through
// part(). The window is a local of the test, so it is gone before this fixture and its folder
// string are.
class ExportDialogTest : public ::testing::Test {
  protected:
    ExportDialogTest() {
        clearExportSettings();
        folder = apptest::sandboxPath() + u"/exports"_qs;
        // mkpath also succeeds when the folder is already there, so files written by an earlier
        // test may still be in it.
        QDir().mkpath(folder);
    }
    ~ExportDialogTest() override { clearExportSettings(); }

    // Raises the window's flag instead of building a sheet, so the path from state to dialog is
    // tested as well. Returns null after recording a failure when no sheet appears, so callers
    // assert on the result before using it. Tests about the sheet's own choice of folder don't use
    // this, because it overwrites the folder field.
    ExportDialog* open(uitest::WindowFixture& fixture) {
        fixture.env->audioExport().setShowExportDialog(true);
        // Lets the window react to the flag before the sheet is looked up.
        apptest::drainEvents();
        auto* dialog = fixture.window->findChild<ExportDialog*>(u"quillbarrow.export.dialog"_qs);
        EXPECT_NE(dialog, nullptr);
        if (dialog) {
            // Takes the place of the system's folder dialog, which would block the test waiting
            // for a person.
            dialog->setFolderChooser([this](const QString&) { return folder; });
            uitest::find<QLineEdit>(dialog, u"quillbarrow.export.folder"_qs)->setText(folder);
        }
        return dialog;
    }
    // Turns a short id into the full object name: "range.entire" becomes
    // "quillbarrow.export.range.entire". The default type is enough for checks of visibility,
    // enabled state and tooltip.
    template <typename T = QWidget> T* part(QWidget* dialog, const char* id) {
        return uitest::find<T>(dialog, u"quillbarrow.export."_qs + QString::fromLatin1(id));
    }
    static QString shot(QWidget* dialog, const QString& name) {
        // This resizes the sheet to its content, so a check that the sheet fitted itself has to
        // come before the picture is taken.
        dialog->adjustSize();
        apptest::drainEvents();
        return uitest::screenshot(dialog, name);
    }

    QString folder;
};

} // namespace

TEST(ExportDialogValues, SampleRatesLabelsAndExtensions) {
    using exportdialog::sampleRateLabel;
    using exportdialog::sampleRateOptions;
    // The four standard rates are offered in any case; a source rate among them is not listed
    // twice.
    EXPECT_EQ(sampleRateOptions(48000), (QList<int64_t>{44100, 48000, 88200, 96000}));
    // A source rate outside the standard ones is put in its ascending place: 22050 comes first
    // here, 192000 comes last below.
    EXPECT_EQ(sampleRateOptions(22050), (QList<int64_t>{22050, 44100, 48000, 88200, 96000}));
    EXPECT_EQ(sampleRateOptions(192000), (QList<int64_t>{44100, 48000, 88200, 96000, 192000}));
    // Labels give kHz with one decimal, dropped only for whole kHz: 22050 is 22.05 and rounds to
    // 22.1, 11025 is 11.025 and keeps its zero as 11.0, and 96000 is plain 96.
    const struct {
        int64_t rate;
        bool source;
        const char* label;
    } labels[] = {{44100, false, "44.1 kHz"},         {48000, true, "48 kHz (source)"},
                  {22050, true, "22.1 kHz (source)"}, {11025, false, "11.0 kHz"},
                  {88200, false, "88.2 kHz"},         {96000, false, "96 kHz"}};
    for (const auto& c : labels)
        EXPECT_EQ(sampleRateLabel(c.rate, c.source), QString::fromUtf8(c.label)) << c.rate;
    // Only what follows the last dot is replaced, so "mix.final.wav" keeps "mix.final". A name
    // without a dot gains the extension, and an empty base is allowed: ".wav" becomes ".mp3" and
    // an empty name becomes ".wav".
    const struct {
        const char* name;
        const char* extension;
        const char* result;
    } names[] = {{"mix.final.wav", "mp3", "mix.final.mp3"},
                 {".wav", "mp3", ".mp3"},
                 {"mix", "mp3", "mix.mp3"},
                 {"mix.mp3", "wav", "mix.wav"},
                 {"", "wav", ".wav"}};
    for (const auto& c : names)
        EXPECT_EQ(exportdialog::replacingExtension(QString::fromUtf8(c.name),
                                                   QString::fromUtf8(c.extension)),
                  QString::fromUtf8(c.result));
    // Spaces and tabs alone count as blank, as does a null string; a letter among spaces does not.
    EXPECT_TRUE(exportdialog::isBlankFileName(u" \t "_qs));
    EXPECT_TRUE(exportdialog::isBlankFileName(QString()));
    EXPECT_FALSE(exportdialog::isBlankFileName(u" a "_qs));
}

TEST_F(ExportDialogTest, WithoutAudioTheSourceRateIs48kAndOnlyTheWholeProjectIsOffered) {
    uitest::WindowFixture fixture;
    ExportDialog* dialog = open(fixture);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    auto* rate = part<QComboBox>(dialog, "sampleRate");
    EXPECT_EQ(items(rate),
              (QStringList{u"44.1 kHz"_qs, u"48 kHz (source)"_qs, u"88.2 kHz"_qs, u"96 kHz"_qs}));
    // The source rate is the one chosen at first, here the 48 kHz that stands in when no audio is
    // open.
    EXPECT_EQ(rate->currentText(), u"48 kHz (source)"_qs);
    EXPECT_TRUE(part<QRadioButton>(dialog, "range.entire")->isChecked());
    EXPECT_FALSE(part<QRadioButton>(dialog, "range.selection")->isEnabled());
    EXPECT_EQ(part(dialog, "range.selection")->toolTip(),
              u"Drag-select a range on the waveform to enable"_qs);
    // Loading for the goal's target stored its standard.
    EXPECT_EQ(QSettings().value(u"quillbarrow.export.lastResetTarget"_qs).toString(),
              targetText(fixture.env->agentChoices().goal().target));
    // With no source file to name the export after, the name starts with the program's own; the
    // next test sees "dance-" for an open track.
    EXPECT_TRUE(part<QLineEdit>(dialog, "fileName")->text().startsWith(u"morrowdale-export-"_qs));
}

TEST_F(ExportDialogTest, RowsFollowTheFormatAndTheNameFollowsIt) {
    uitest::WindowFixture fixture;
    ASSERT_TRUE(fixture.openDanceTrack());
    ExportDialog* dialog = open(fixture);
    ASSERT_NE(dialog, nullptr);
    auto* name = part<QLineEdit>(dialog, "fileName");
    auto* format = part<QComboBox>(dialog, "format");
    EXPECT_EQ(items(format), (QStringList{u"WAV"_qs, u"MP3"_qs}));
    EXPECT_TRUE(name->text().startsWith(u"dance-"_qs));
    EXPECT_TRUE(name->text().endsWith(u".wav"_qs));
    EXPECT_EQ(items(part<QComboBox>(dialog, "sampleRate")).first(), u"44.1 kHz (source)"_qs);
    // The track is at 44.1 kHz, so the source mark sits on a standard rate and the list stays at
    // four.
    EXPECT_EQ(items(part<QComboBox>(dialog, "sampleRate")).size(), 4);
    // isVisibleTo asks whether the row itself is hidden within the sheet, whatever the state of
    // the sheet on the screen.
    EXPECT_TRUE(part(dialog, "wavEncoding")->isVisibleTo(dialog));
    EXPECT_FALSE(part(dialog, "mp3Quality")->isVisibleTo(dialog));
    EXPECT_EQ(items(part<QComboBox>(dialog, "wavEncoding")),
              (QStringList{u"Signed 16-bit PCM"_qs, u"Signed 24-bit PCM"_qs, u"32-bit float"_qs}));
    // Sixteen bits is not what a sheet with cleared settings starts with, so finding it again
    // after the trip through MP3 shows that the choice was kept and not set anew.
    choose(part<QComboBox>(dialog, "wavEncoding"), u"Signed 16-bit PCM"_qs);
    shot(dialog, u"export_dialog_wav"_qs);

    choose(format, u"MP3"_qs);
    EXPECT_TRUE(name->text().endsWith(u".mp3"_qs));
    EXPECT_FALSE(part(dialog, "wavEncoding")->isVisibleTo(dialog));
    EXPECT_TRUE(part(dialog, "mp3BitRateMode")->isVisibleTo(dialog));
    EXPECT_TRUE(part(dialog, "mp3Quality")->isVisibleTo(dialog));
    EXPECT_EQ(items(part<QComboBox>(dialog, "mp3Quality")).size(), 6);
    EXPECT_EQ(items(part<QComboBox>(dialog, "mp3BitRateMode")),
              (QStringList{u"Constant"_qs, u"Variable"_qs}));
    // The sheet fits its rows as they are now, with no empty band left by the swap.
    apptest::drainEvents();
    EXPECT_EQ(dialog->height(), dialog->sizeHint().height());
    shot(dialog, u"export_dialog_mp3"_qs);

    // A typed name without an extension: the format change below must add one instead of cutting
    // the name.
    name->setText(u"mix"_qs);
    choose(format, u"WAV"_qs);
    EXPECT_EQ(name->text(), u"mix.wav"_qs);
    apptest::drainEvents();
    EXPECT_EQ(dialog->height(), dialog->sizeHint().height());
    // The hidden WAV choice survived the trip through MP3.
    EXPECT_EQ(part<QComboBox>(dialog, "wavEncoding")->currentText(), u"Signed 16-bit PCM"_qs);

    // A blank name disables Export; Return then does nothing.
    name->setText(u"  \t "_qs);
    EXPECT_FALSE(part(dialog, "commit")->isEnabled());
    key(name, Qt::Key_Return);
    EXPECT_TRUE(fixture.env->audioExport().showExportDialog());
    // Escape closes the sheet and stores nothing new.
    QSettings().setValue(u"quillbarrow.export.format"_qs, u"sentinel"_qs);
    key(name, Qt::Key_Escape);
    EXPECT_FALSE(fixture.env->audioExport().showExportDialog());
    // The flag falls at once, but the sheet object goes only when the pending events have run.
    apptest::drainEvents();
    EXPECT_EQ(fixture.window->findChild<ExportDialog*>(), nullptr);
    // A save on closing would have overwritten the sentinel with a real format name.
    EXPECT_EQ(QSettings().value(u"quillbarrow.export.format"_qs).toString(), u"sentinel"_qs);
}

TEST_F(ExportDialogTest, RangeButtonsFollowTheSelectionLive) {
    uitest::WindowFixture fixture;
    ASSERT_TRUE(fixture.openDanceTrack());
    AppEnvironment& env = *fixture.env;
    // Selections are in frames, so times are written as multiples of the rate: 65 * rate / 10 is
    // 6.5 seconds.
    const int64_t rate = env.document().audio()->sampleRate;
    ExportDialog* dialog = open(fixture);
    ASSERT_NE(dialog, nullptr);
    auto* entire = part<QRadioButton>(dialog, "range.entire");
    auto* selection = part<QRadioButton>(dialog, "range.selection");

    // Dragged right to left: enabled, and the export takes the frames in ascending order.
    env.view().setSelection(WaveformSelection{150 * rate / 10, 65 * rate / 10});
    // Checked without draining events: the open sheet must follow the selection in the same call.
    EXPECT_TRUE(selection->isEnabled());
    EXPECT_TRUE(selection->toolTip().isEmpty());
    // A selection makes its button available but does not choose it; that is left to the user.
    EXPECT_TRUE(entire->isChecked());
    selection->click();
    EXPECT_TRUE(selection->isChecked());
    // At 44100 Hz the selection runs from 661500 back to 286650, and the options hold 286650 to
    // 661500.
    EXPECT_EQ(dialog->currentOptions().range, (O::Selection{65 * rate / 10, 150 * rate / 10}));
    shot(dialog, u"export_dialog_selection"_qs);

    // A selection of no length counts as none: Entire shows as chosen, the choice is kept.
    env.view().setSelection(WaveformSelection{rate, rate});
    EXPECT_FALSE(selection->isEnabled());
    EXPECT_TRUE(entire->isChecked());
    EXPECT_FALSE(dialog->currentOptions().range.has_value());
    env.view().setSelection(WaveformSelection{rate, 2 * rate});
    EXPECT_TRUE(selection->isChecked());
    entire->click();
    // The selection still exists here, yet an export of the whole project carries no range.
    EXPECT_FALSE(dialog->currentOptions().range.has_value());
}

TEST_F(ExportDialogTest, ExportWritesTheFileWithItsRateDepthLengthAndTags) {
    uitest::WindowFixture fixture;
    ASSERT_TRUE(fixture.openDanceTrack());
    AppEnvironment& env = *fixture.env;
    const int64_t rate = env.document().audio()->sampleRate;
    // Accents, a dash, Greek and Chinese show whether the text encoding survives in both
    // containers.
    TrackMetadata tags;
    tags.title = u"Nachtfahrt – Ωmega"_qs;
    tags.artist = u"Zoë & 陳"_qs;
    tags.album = u"Tiefgang"_qs;
    env.document().setTrackMetadata(tags);

    struct Case {
        const char* format;
        const char* encoding; // WAV only
        // The label as the box shows it, with the source suffix for 44.1 kHz.
        const char* rate;
        const char* name;
        const char* codec;
        int64_t sampleRate;
        // Zero means the depth isn't checked, as for MP3.
        int64_t bits;
    };
    const Case cases[] = {
        {"WAV", "Signed 16-bit PCM", "48 kHz", "mix16", "pcm_s16le", 48000, 16},
        {"WAV", "Signed 24-bit PCM", "44.1 kHz (source)", "mix24", "pcm_s24le", 44100, 24},
        {"WAV", "32-bit float", "96 kHz", "mixf", "pcm_f32le", 96000, 32},
        {"MP3", "", "48 kHz", "mixmp3", "mp3", 48000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // From 12 back to 2 seconds, or frames 529200 to 88200 at 44100 Hz: 441000 frames, which
        // is the 10 seconds ffprobe must report at each output rate.
        env.view().setSelection(WaveformSelection{12 * rate, 2 * rate}); // ten seconds, backwards
        ExportDialog* dialog = open(fixture);
        ASSERT_NE(dialog, nullptr);
        // The settings stored by the round before are still there when this sheet opens, so each
        // round sets its controls explicitly.
        choose(part<QComboBox>(dialog, "format"), QString::fromUtf8(c.format));
        if (*c.encoding)
            choose(part<QComboBox>(dialog, "wavEncoding"), QString::fromUtf8(c.encoding));
        choose(part<QComboBox>(dialog, "sampleRate"), QString::fromUtf8(c.rate));
        part<QRadioButton>(dialog, "range.selection")->click();
        part<QRadioButton>(dialog, "channels.mono")->click();
        auto* name = part<QLineEdit>(dialog, "fileName");
        name->setText(QString::fromUtf8(c.name));
        choose(part<QComboBox>(dialog, "format"), QString::fromUtf8(c.format)); // no change
        // Choosing the same format again left the bare name alone, so the extension is added here:
        // "mix16" becomes "mix16.wav".
        name->setText(
            exportdialog::replacingExtension(name->text(), QString::fromUtf8(c.format).toLower()));
        const QString path = folder + u"/"_qs + name->text();
        key(name, Qt::Key_Return); // Export is the default button
        // The sheet closes on commit, while the export goes on after it.
        EXPECT_FALSE(env.audioExport().showExportDialog());
        // Both conditions are needed: a file that exists may still be growing, and an idle
        // document alone doesn't show that anything was written.
        ASSERT_TRUE(apptest::waitUntil(
            [&] { return env.document().audioBusy().isIdle() && QFile::exists(path); }));
        apptest::settle(env);
        // Stored on commit: the settings of this export and its folder.
        QSettings settings;
        EXPECT_EQ(settings.value(u"quillbarrow.export.format"_qs).toString(),
                  QString::fromUtf8(c.format));
        EXPECT_EQ(settings.value(u"quillbarrow.export.channels"_qs).toString(), u"Mono"_qs);
        EXPECT_EQ(settings.value(u"quillbarrow.export.folder"_qs).toString(), folder);

        const Probe p = probe(path);
        EXPECT_EQ(p.codec, QString::fromUtf8(c.codec));
        EXPECT_EQ(p.sampleRate, c.sampleRate);
        EXPECT_EQ(p.channels, 1);
        if (c.bits) EXPECT_EQ(p.bitsPerSample, c.bits);
        // At 48 kHz the margin of 0.06 seconds is 2880 samples, two and a half MP3 frames of 1152.
        EXPECT_NEAR(p.durationSeconds, 10.0, 0.06); // MP3 adds its encoder delay and padding
        EXPECT_EQ(p.tags[u"title"_qs].toString(), tags.title);
        EXPECT_EQ(p.tags[u"artist"_qs].toString(), tags.artist);
        EXPECT_EQ(p.tags[u"album"_qs].toString(), tags.album);
    }
}

TEST_F(ExportDialogTest, AnExistingFileIsReplacedOnlyWhenTheUserSaysSo) {
    uitest::WindowFixture fixture;
    ASSERT_TRUE(fixture.openDanceTrack());
    AppEnvironment& env = *fixture.env;
    const QString path = folder + u"/taken.wav"_qs;
    {
        // The inner block closes the file, so its bytes are on disk before the sheet looks for it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    QStringList asked;
    // Declining comes first, while the original content is still there to compare; accepting then
    // overwrites it.
    for (const bool answer : {false, true}) {
        ExportDialog* dialog = open(fixture);
        ASSERT_NE(dialog, nullptr);
        // Stands in for the message box and records the path it was asked about. It belongs to one
        // sheet, so each round sets it again.
        dialog->setReplaceQuestion([&](const QString& p) {
            asked << p;
            return answer;
        });
        // Set after the sheet has loaded its settings, so only a save by this sheet could replace
        // it. The second sheet opens with this unknown format stored and still comes up as WAV.
        QSettings().setValue(u"quillbarrow.export.format"_qs, u"sentinel"_qs);
        part<QLineEdit>(dialog, "fileName")->setText(u"taken.wav"_qs);
        part<QPushButton>(dialog, "commit")->click();
        if (!answer) {
            // Declined: the sheet stays open, nothing is stored, the file is untouched.
            EXPECT_TRUE(env.audioExport().showExportDialog());
            EXPECT_EQ(QSettings().value(u"quillbarrow.export.format"_qs).toString(),
                      u"sentinel"_qs);
            // Gives an export that was queued despite the refusal the chance to run before the
            // file is read.
            apptest::drainEvents();
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), QByteArray("keep me"));
            part<QPushButton>(dialog, "cancel")->click();
            EXPECT_FALSE(env.audioExport().showExportDialog());
        } else {
            EXPECT_FALSE(env.audioExport().showExportDialog());
            // The file existed all along, so its size is the sign: the old content is 7 bytes.
            ASSERT_TRUE(apptest::waitUntil([&] {
                return env.document().audioBusy().isIdle() && QFileInfo(path).size() > 1000;
            }));
        }
    }
    // One question for each commit, with the full path and not just the name typed.
    EXPECT_EQ(asked, (QStringList{path, path}));
    apptest::settle(env);
    EXPECT_EQ(probe(path).codec, u"pcm_s24le"_qs);
}

TEST_F(ExportDialogTest, BrowseStoresTheFolderAtOnceAndTheNextSheetOpensThere) {
    uitest::WindowFixture fixture;
    ASSERT_TRUE(fixture.openDanceTrack());
    const QString chosen = folder + u"/chosen"_qs;
    QDir().mkpath(chosen);
    ExportDialog* dialog = open(fixture);
    ASSERT_NE(dialog, nullptr);
    // Replaces the chooser set by open(), and checks that browsing starts from the folder shown in
    // the field.
    dialog->setFolderChooser([&](const QString& start) {
        EXPECT_EQ(start, folder);
        return chosen;
    });
    dialog->chooseFolder();
    EXPECT_EQ(part<QLineEdit>(dialog, "folder")->text(), chosen);
    // The sheet is cancelled, so the folder found below was stored by browsing and not by a
    // commit.
    part<QPushButton>(dialog, "cancel")->click();
    EXPECT_EQ(O::savedFolder(), chosen);
    // Raised by hand, because open() would write the test's folder over the one to be checked.
    fixture.env->audioExport().setShowExportDialog(true);
    apptest::drainEvents();
    auto* next = fixture.window->findChild<ExportDialog*>(u"quillbarrow.export.dialog"_qs);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(part<QLineEdit>(next, "folder")->text(), chosen);
}

// On a fresh home the documents folder the desktop names does not exist yet: the sheet's folder
// is that folder, made, and the first export lands in it. Where it cannot be made, the folder of
// the file being exported is offered instead.
TEST_F(ExportDialogTest, TheDefaultFolderIsTheDocumentsFolderMadeWhenMissingElseTheSourceFolder) {
    // The variable must be set for this test: Qt on Linux reads the documents folder from
    // user-dirs.dirs beneath it, and the test writes that file.
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    const QString userDirs = config + u"/user-dirs.dirs"_qs;
    // Rewrites the whole file, and closes it on return so the next lookup reads the new path.
    const auto pointDocumentsAt = [&](const QString& documents) {
        QFile file(userDirs);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("XDG_DOCUMENTS_DIR=\"" + documents.toUtf8() + "\"\n");
    };
    // Removes the file on the way out, also when a failed ASSERT returns early, so later tests
    // don't get the redirected folder.
    struct Restore {
        QString path;
        ~Restore() { QFile::remove(path); }
    } restore{userDirs};

    uitest::WindowFixture fixture;
    ASSERT_TRUE(fixture.openDanceTrack());
    AppEnvironment& env = *fixture.env;
    const QString documents = apptest::sandboxPath() + u"/fresh-home/Documents"_qs;
    // A folder left by an earlier run would hide whether the sheet makes it.
    QDir(documents).removeRecursively();
    pointDocumentsAt(documents);

    env.audioExport().setShowExportDialog(true);
    apptest::drainEvents();
    auto* dialog = fixture.window->findChild<ExportDialog*>(u"quillbarrow.export.dialog"_qs);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(part<QLineEdit>(dialog, "folder")->text(), documents);
    // The folder is made when the sheet opens, before anything is exported.
    EXPECT_TRUE(QFileInfo(documents).isDir());
    shot(dialog, u"export_dialog_fresh_home"_qs);
    auto* name = part<QLineEdit>(dialog, "fileName");
    const QString path = documents + u"/"_qs + name->text();
    key(name, Qt::Key_Return);
    ASSERT_TRUE(apptest::waitUntil(
        [&] { return env.document().audioBusy().isIdle() && QFile::exists(path); }));
    apptest::settle(env);
    EXPECT_EQ(env.publisher().lastError(), std::nullopt);

    // A documents folder that cannot be made: the source file's folder.
    clearExportSettings();
    // No folder can be created in /proc, even by root. The settings were cleared first because the
    // export above stored its folder, which is not the default asked for here.
    pointDocumentsAt(u"/proc/no-such-documents"_qs);
    ASSERT_TRUE(env.document().sourceURL().has_value());
    // Asks the function directly; no second sheet is opened.
    EXPECT_EQ(defaultExportFolder(env.document().sourceURL()),
              QFileInfo(*env.document().sourceURL()).absolutePath());
}
