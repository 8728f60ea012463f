#pragma once

#include "settings/api_provider_form_model.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace morrowdale {

// The form that connects one HTTP provider with the user's key: the masked key field with its
// clear button, "Validate Key" with the status beside it, and five steps telling where a key is
// obtained. Each time it is shown it loads the stored key. The key is never shown in the clear.
class APIProviderForm : public QWidget {
    Q_OBJECT

  public:
    explicit APIProviderForm(APIProviderSpec spec, QWidget* parent = nullptr);

    APIProviderFormModel& model() { return *model_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void refresh();

    APIProviderFormModel* model_;
    QLineEdit* keyField_ = nullptr;
    QPushButton* clear_ = nullptr;
    QPushButton* validate_ = nullptr;
    QWidget* status_ = nullptr;
    QVBoxLayout* statusLayout_ = nullptr;
};

} // namespace morrowdale
