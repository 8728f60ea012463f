/*
 * Lets the user choose a category and a vendor and shows the form that belongs to the pair. Both
 * pickers are button groups whose ids are enum values, and a change in either leads to
 * pickersChanged(), which stores and applies the new pair, renames the vendors and replaces the
 * form. selection_ is the state the labels and the form are built from, so it must be updated
 * before them. showShared() keeps track of the one shared window.
 */
#include "settings/ui/settings_window.h"

#include "settings/ui/api_provider_form.h"
#include "settings/ui/cli_provider_form.h"
#include "settings/ui/form_parts.h"
#include "theme/app_style.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace morrowdale {

namespace {

constexpr int kInset = 16;
constexpr int kSpacing = 14;
// The order matters: vendorButtons_ is filled in this order and indexed by int(vendor), so the
// enum values must be 0, 1 and 2 in the same order.
constexpr LLMProviderVendor kVendors[] = {LLMProviderVendor::anthropic, LLMProviderVendor::openai,
                                          LLMProviderVendor::google};

// Becomes null by itself when the window is deleted, which tells showShared() to build a new one.
QPointer<SettingsWindow> sharedWindow;

QPushButton* segment(const QString& text, const QString& objectName, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    // The button only keeps its checked state; that one segment excludes the other comes from the
    // button group.
    button->setCheckable(true);
    button->setStyleSheet(
        u"QPushButton { padding: 3px 18px; border: 1px solid #48484a; background: #2c2c2e; }"
        "QPushButton:checked { background: #636366; color: white; }"_qs);
    return button;
}

} // namespace

SettingsWindow::SettingsWindow(LLMRouter::BaseURLs baseURLs, QWidget* parent)
    : QWidget(parent, Qt::Window), baseURLs_(std::move(baseURLs)),
      selection_(ProviderSelection::initial()) {
    using namespace settingsui;
    setObjectName(u"quillbarrow.settings"_qs);
    setWindowTitle(u"Settings"_qs);
    setFixedSize(kWidth, kHeight);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(u"quillbarrow.settings.scroll"_qs);
    // The content follows the width of the view, so long labels wrap, which is needed as there is
    // no horizontal scroll bar.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(kInset, kInset, kInset, kInset);
    column->setSpacing(kSpacing);
    scroll->setWidget(content);

    column->addWidget(label(u"Connect AI"_qs, headline(), colors::primaryText(), content));
    column->addWidget(wrappingLabel(u"Bring your own Anthropic, OpenAI, or Google account. "
                                    "Morrowdale uses it only when you ask for AI suggestions."_qs,
                                    fonts::caption(), colors::secondaryText(), content));

    // The group exists even when the picker is not shown. It is then empty, and pickersChanged()
    // falls back to the API key category.
    categories_ = new QButtonGroup(this);
    if (llmkind::isCategoryShown(LLMProviderCategory::cli)) {
        auto* picker = new QWidget(content);
        picker->setObjectName(u"quillbarrow.settings.category"_qs);
        auto* row = new QHBoxLayout(picker);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        QPushButton* api =
            segment(u"API Key"_qs, u"quillbarrow.settings.category.apiKey"_qs, picker);
        QPushButton* cli = segment(u"CLI"_qs, u"quillbarrow.settings.category.cli"_qs, picker);
        categories_->addButton(api, int(LLMProviderCategory::apiKey));
        categories_->addButton(cli, int(LLMProviderCategory::cli));
        row->addWidget(api);
        row->addWidget(cli);
        row->addStretch(1);
        categories_->button(int(selection_.category))->setChecked(true);
        column->addWidget(picker);
    }

    auto* vendorPicker = new QWidget(content);
    vendorPicker->setObjectName(u"quillbarrow.settings.vendor"_qs);
    auto* vendorColumn = new QVBoxLayout(vendorPicker);
    vendorColumn->setContentsMargins(0, 0, 0, 0);
    vendorColumn->setSpacing(4);
    vendors_ = new QButtonGroup(this);
    for (LLMProviderVendor vendor : kVendors) {
        auto* button = new QRadioButton(vendorPicker);
        button->setObjectName(u"quillbarrow.settings.vendor."_qs + llmkind::vendorRawValue(vendor));
        // The enum value serves as the id, so checkedId() can be cast straight back to a vendor.
        vendors_->addButton(button, int(vendor));
        // The dark palette draws an empty indicator almost in the background's colour.
        QPalette palette = button->palette();
        palette.setColor(QPalette::Base, QColor(0x48, 0x48, 0x4a));
        button->setPalette(palette);
        vendorButtons_.append(button);
        vendorColumn->addWidget(button);
    }
    vendors_->button(int(selection_.vendor))->setChecked(true);
    // The radio buttons were made without text; their labels depend on the category as well as the
    // vendor.
    relabelVendors();
    column->addWidget(vendorPicker);

    auto* divider = new QFrame(content);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(u"color: rgba(255,255,255,40);"_qs);
    column->addWidget(divider);

    formSlot_ = new QVBoxLayout;
    formSlot_->setContentsMargins(0, 0, 0, 0);
    // The slot must be part of the content's layout before rebuildForm() runs, which asks it for
    // the widget to build the form in.
    column->addLayout(formSlot_);
    column->addStretch(1);
    rebuildForm();

    // Connected only after the first buttons are checked, so building the window applies nothing.
    // A switch emits twice, with false for the old button and true for the new one; acting on true
    // alone handles it once.
    connect(categories_, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked) pickersChanged();
    });
    connect(vendors_, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked) pickersChanged();
    });
}

SettingsWindow* SettingsWindow::showShared() {
    if (!sharedWindow) {
        sharedWindow = new SettingsWindow;
        // Only the shared window deletes itself on closing; one built directly stays with its
        // owner.
        sharedWindow->setAttribute(Qt::WA_DeleteOnClose);
    }
    sharedWindow->show();
    sharedWindow->raise();
    sharedWindow->activateWindow();
    return sharedWindow;
}

void SettingsWindow::pickersChanged() {
    ProviderSelection next;
    // checkedId() is -1 when no button is checked, as in an empty group.
    next.category = categories_->checkedId() >= 0
                        ? static_cast<LLMProviderCategory>(categories_->checkedId())
                        : LLMProviderCategory::apiKey;
    next.vendor = static_cast<LLMProviderVendor>(vendors_->checkedId());
    // An unchanged pair stops here, so the current form and what was typed into it stay.
    if (next.category == selection_.category && next.vendor == selection_.vendor) return;
    selection_ = next;
    relabelVendors();
    // Applied before the new form is built, so the provider is already current when that form
    // appears.
    selection_.apply();
    rebuildForm();
}

void SettingsWindow::relabelVendors() {
    for (LLMProviderVendor vendor : kVendors)
        vendorButtons_[int(vendor)]->setText(
            ProviderSelection::vendorLabel(vendor, selection_.category));
}

void SettingsWindow::rebuildForm() {
    // On the first call there is no form yet. Later the old one leaves the layout and is hidden at
    // once, so two forms are not seen together, while its deletion waits for the event loop so
    // that calls still running in it can finish.
    if (form_) {
        formSlot_->removeWidget(form_);
        form_->hide();
        form_->deleteLater();
    }
    QWidget* host = formSlot_->parentWidget();
    if (selection_.category == LLMProviderCategory::apiKey)
        form_ = new APIProviderForm(apiProviderSpec(selection_.vendor, baseURLs_), host);
    else
        form_ = new CLIProviderForm(cliProviderSpec(selection_.vendor), host);
    // The form keeps its own height; the space below it stays empty.
    form_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    formSlot_->addWidget(form_);
    // In a visible window this sends the show event at once, and with it the form loads its key or
    // checks for its tool. During construction that event waits until the window itself is shown.
    form_->show();
}

} // namespace morrowdale
