#pragma once

#include "llm/llm_router.h"
#include "settings/provider_selection.h"

#include <QPointer>
#include <QWidget>

class QButtonGroup;
class QRadioButton;
class QVBoxLayout;
class QWidget;

namespace morrowdale {

// The settings window: under "Connect AI" the user picks how the agent reaches a model (an API
// key or a command-line tool) and whose model it is, and connects it in the form below, which is
// built afresh for every pair. Opening the window changes nothing; a change of either picker
// makes the pair's provider current. At most one window exists (`showShared`).
class SettingsWindow : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kWidth = 480;
    static constexpr int kHeight = 620;

    // The HTTP forms send their requests to `baseURLs` (tests point them at a local server).
    explicit SettingsWindow(LLMRouter::BaseURLs baseURLs = LLMRouter::defaultBaseURLs(),
                            QWidget* parent = nullptr);

    // Brings the one settings window forward, building it when there is none.
    static SettingsWindow* showShared();

    const ProviderSelection& selection() const { return selection_; }
    // The current form (an APIProviderForm or a CLIProviderForm).
    QWidget* form() const { return form_; }

  private:
    void pickersChanged();
    void relabelVendors();
    void rebuildForm();

    LLMRouter::BaseURLs baseURLs_;
    ProviderSelection selection_;
    QButtonGroup* categories_ = nullptr;
    QButtonGroup* vendors_ = nullptr;
    QList<QRadioButton*> vendorButtons_;
    QVBoxLayout* formSlot_ = nullptr;
    QPointer<QWidget> form_;
};

} // namespace morrowdale
