#pragma once

#include "export/export_options.h"
#include "export/ui/export_model.h"

#include <QDialog>

#include <functional>
#include <optional>

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace morrowdale {

// The Export Audio sheet: file name, folder, format with its encoding settings, sample rate and
// range. Its controls start from the stored settings of the goal's target, loaded once when the
// sheet is built (which stores the target's standard when the target changed). Export stores the
// settings and the folder, hands the options to the export and closes the
// sheet; Cancel closes it storing nothing. The range buttons follow the waveform's selection live.
// The sheet does no audio work itself. GUI thread only.
class ExportDialog : public QDialog {
    Q_OBJECT

  public:
    // Shows a folder chooser starting at `start`; none when cancelled.
    using FolderChooser = std::function<std::optional<QString>(const QString& start)>;
    // Asks whether the existing file at `path` may be replaced.
    using ReplaceQuestion = std::function<bool(const QString& path)>;

    explicit ExportDialog(ExportModel model, QWidget* parent = nullptr);

    // Tests answer the chooser and the question without a dialog.
    void setFolderChooser(FolderChooser chooser) { chooseFolder_ = std::move(chooser); }
    void setReplaceQuestion(ReplaceQuestion question) { replaceQuestion_ = std::move(question); }

    // The options the controls describe now, with the range the selection allows.
    ExportOptions currentOptions() const;
    QString destination() const;

    void commit();
    void cancel();
    void chooseFolder();

  protected:
    void reject() override;

  private:
    QWidget* buildFileBlock();
    QWidget* buildAudioBlock();
    QWidget* buildRangeBlock();
    QWidget* buildButtonRow();
    void formatChanged();
    void refreshFormatRows();
    void refreshRange();
    void refreshCommit();
    std::optional<ExportOptions::Selection> liveSelection() const;

    ExportModel model_;
    const int64_t sourceSampleRate_;
    FolderChooser chooseFolder_;
    ReplaceQuestion replaceQuestion_;
    bool selectionChosen_ = false; // the user's range choice; shown only while a selection exists

    QLineEdit* fileName_ = nullptr;
    QLineEdit* folder_ = nullptr;
    QComboBox* format_ = nullptr;
    QRadioButton* mono_ = nullptr;
    QRadioButton* stereo_ = nullptr;
    QComboBox* sampleRate_ = nullptr;
    QWidget* bitRateModeRow_ = nullptr;
    QComboBox* bitRateMode_ = nullptr;
    QWidget* qualityRow_ = nullptr;
    QComboBox* quality_ = nullptr;
    QWidget* encodingRow_ = nullptr;
    QComboBox* encoding_ = nullptr;
    QRadioButton* entire_ = nullptr;
    QRadioButton* selection_ = nullptr;
    QButtonGroup* rangeGroup_ = nullptr;
    QPushButton* commit_ = nullptr;
};

} // namespace morrowdale
