#pragma once

#include "settings/cli_provider_form_model.h"

#include <QWidget>

class QPushButton;
class QVBoxLayout;

namespace morrowdale {

// The form that connects one command-line tool: whether it is installed and signed in,
// "Validate Connection" and "Disconnect", and five steps to install the tool and sign in, with a
// copy button beside each shell command. Each time it is shown it checks that the tool is there.
class CLIProviderForm : public QWidget {
    Q_OBJECT

  public:
    explicit CLIProviderForm(CLIProviderSpec spec, QWidget* parent = nullptr);

    CLIProviderFormModel& model() { return *model_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void refresh();

    CLIProviderFormModel* model_;
    QWidget* status_ = nullptr;
    QVBoxLayout* statusLayout_ = nullptr;
    QPushButton* disconnect_ = nullptr;
};

} // namespace morrowdale
