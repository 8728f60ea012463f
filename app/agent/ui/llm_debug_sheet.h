#pragma once

#include <QDialog>

#include <cstdint>
#include <optional>

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QStackedWidget;

namespace morrowdale {
class LLMInteractionStore;
}

namespace morrowdale::agentui {

// The model-interaction sheet: the logged model turns, newest first, and for the selected one the
// full request above the full response, each with a Copy button. It reads the shared log and
// changes nothing in it. Each presentation starts without a selection and then selects the
// newest turn; turns logged while it is open appear at the top without moving the selection.
class LLMDebugSheet : public QDialog {
    Q_OBJECT

  public:
    LLMDebugSheet(LLMInteractionStore& store, QWidget* parent = nullptr);

    // Shows the sheet with a fresh selection (the newest turn, none when the log is empty).
    void present();
    const std::optional<int64_t>& selection() const { return selection_; }
    void select(std::optional<int64_t> id);
    // The raw texts the Copy buttons put on the clipboard.
    void copyRequest();
    void copyResponse();

  private:
    void refreshList();
    void refreshDetail();

    LLMInteractionStore& store_;
    std::optional<int64_t> selection_;
    QListWidget* list_ = nullptr;
    QStackedWidget* detail_ = nullptr;
    QLabel* placeholder_ = nullptr;
    QPlainTextEdit* request_ = nullptr;
    QPlainTextEdit* response_ = nullptr;
    bool filling_ = false;
};

} // namespace morrowdale::agentui
