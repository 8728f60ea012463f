/*
 * Puts an API provider's form on screen and keeps it in step with an APIProviderFormModel, which
 * holds the key and the validation state. Typing goes to the model through setKey; its keyChanged
 * and stateChanged signals lead back to refresh(), which sets the two buttons and rebuilds the
 * status area. The constructor must create the buttons and the status layout before it calls
 * refresh(), which uses them unchecked. Each show event asks the model to load the stored key.
 */
#include "settings/ui/api_provider_form.h"

#include "base/flow.h"
#include "settings/ui/form_parts.h"
#include "settings/ui/link_opener.h"
#include "theme/app_icons.h"
#include "theme/app_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace morrowdale {

namespace {
constexpr int kKeyLabelWidth = 70;
// Limits a failure message to the height of two text lines, so a long one does not push the steps
// below it down.
constexpr int kStatusMaxLines = 2;
} // namespace

APIProviderForm::APIProviderForm(APIProviderSpec spec, QWidget* parent)
    : QWidget(parent), model_(new APIProviderFormModel(std::move(spec), this)) {
    using namespace settingsui;
    // The `spec` parameter has been moved into the model by now, so its fields must be read from
    // the model.
    const APIProviderSpec& s = model_->spec();
    setObjectName(u"quillbarrow.settings.apiForm"_qs);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addWidget(label(s.title, headline(), colors::primaryText(), this));

    auto* keyRow = new QHBoxLayout;
    keyRow->setSpacing(6);
    QLabel* keyLabel = label(u"API Key"_qs, fonts::callout(), colors::primaryText(), this);
    keyLabel->setFixedWidth(kKeyLabelWidth);
    keyRow->addWidget(keyLabel);
    keyField_ = new QLineEdit(this);
    keyField_->setObjectName(s.keyAXID);
    // Password mode masks the characters, and Qt refuses to copy or cut from a field in this mode.
    // Without the context menu its Paste entry is gone too, but the paste shortcut still works.
    keyField_->setEchoMode(QLineEdit::Password);
    keyField_->setPlaceholderText(s.placeholder);
    // The key may not leave the field by the clipboard or a drag either.
    keyField_->setContextMenuPolicy(Qt::NoContextMenu);
    keyField_->setDragEnabled(false);
    keyRow->addWidget(keyField_, 1);
    clear_ = new QPushButton(this);
    clear_->setObjectName(s.clearKeyAXID);
    clear_->setFlat(true);
    clear_->setToolTip(u"Clear key"_qs);
    clear_->setIcon(appIcon(AppIcon::clear, colors::secondaryText()));
    clear_->setStyleSheet(u"QPushButton { border: none; padding: 2px; }"_qs);
    keyRow->addWidget(clear_);
    column->addLayout(keyRow);

    auto* validateRow = new QHBoxLayout;
    validateRow->setSpacing(10);
    validate_ = new QPushButton(u"Validate Key"_qs, this);
    validate_->setObjectName(s.validateAXID);
    makeProminent(validate_);
    validateRow->addWidget(validate_, 0, Qt::AlignTop);
    // The status has a container of its own, so refresh() can empty it without touching the button
    // beside it.
    status_ = new QWidget(this);
    status_->setObjectName(s.statusAXID);
    statusLayout_ = new QVBoxLayout(status_);
    statusLayout_->setContentsMargins(0, 3, 0, 0);
    validateRow->addWidget(status_, 1);
    column->addLayout(validateRow);

    auto* steps = new QVBoxLayout;
    steps->setSpacing(8);
    steps->addWidget(
        label(u"How to get an API key"_qs, subheadlineBold(), colors::primaryText(), this));
    auto* list = new QVBoxLayout;
    list->setSpacing(5);
    auto* first = new QHBoxLayout;
    first->setSpacing(4);
    first->addWidget(label(u"1. Visit"_qs, fonts::callout(), colors::secondaryText(), this));
    QPushButton* link = linkButton(s.consoleSiteName, s.getKeyAXID, this);
    // The address is copied into the lambda, because the local reference `s` is gone when the
    // click comes.
    connect(link, &QPushButton::clicked, this, [url = s.consoleURL] { openExternalURL(url); });
    first->addWidget(link);
    first->addStretch(1);
    list->addLayout(first);
    for (const QString& text :
         {u"2. Sign in / create an account, add billing"_qs, u"3. "_qs + s.consoleStep3,
          u"4. "_qs + s.consoleStep4, u"5. Paste it above and click Validate"_qs})
        list->addWidget(wrappingLabel(text, fonts::callout(), colors::secondaryText(), this));
    steps->addLayout(list);
    column->addLayout(steps);

    // textEdited reports only the user's edits, not setText(), so writing the model's key into the
    // field below does not call setKey again.
    connect(keyField_, &QLineEdit::textEdited, model_, &APIProviderFormModel::setKey);
    // The field is written only when it differs: setText() would move the cursor to the end while
    // the user types in the middle of the key.
    connect(model_, &APIProviderFormModel::keyChanged, this, [this] {
        if (keyField_->text() != model_->key()) keyField_->setText(model_->key());
        refresh();
    });
    connect(model_, &APIProviderFormModel::stateChanged, this, &APIProviderForm::refresh);
    connect(clear_, &QPushButton::clicked, model_, &APIProviderFormModel::clearKey);
    connect(validate_, &QPushButton::clicked, this, [this] { start(model_->validate()); });
    // Sets the buttons for the model's starting state, since no signal has reached the form yet.
    refresh();
}

void APIProviderForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_->loadStoredKey();
}

// Derives everything from the model, so it may run at any time and any number of times. With a key
// present while validating, Clear is enabled and the other button is disabled and reads
// "Validating…"; with an empty key both are disabled.
void APIProviderForm::refresh() {
    using Case = APIProviderFormModel::ValidateState::Case;
    const auto& state = model_->state();
    clear_->setEnabled(!model_->key().isEmpty());
    validate_->setEnabled(!model_->key().isEmpty() && state.kind != Case::validating);
    validate_->setText(state.kind == Case::validating ? u"Validating…"_qs : u"Validate Key"_qs);
    // takeAt() hands over the layout item but leaves its widget alive under status_, so both are
    // deleted here.
    while (QLayoutItem* item = statusLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Other states add no row; validating shows only in the button's text.
    if (state.kind == Case::ok)
        statusLayout_->addWidget(settingsui::checkRow(true, u"key works"_qs, status_));
    else if (state.kind == Case::failed)
        statusLayout_->addWidget(
            settingsui::checkRow(false, state.message, status_, kStatusMaxLines));
    // Shown now, not on the next turn of the event loop: the status is read at once.
    for (int i = 0; i < statusLayout_->count(); ++i)
        if (QWidget* widget = statusLayout_->itemAt(i)->widget()) widget->show();
}

} // namespace morrowdale
