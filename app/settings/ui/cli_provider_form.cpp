/*
 * Shows the state of a command-line tool and the steps to install it and sign in, drawing both
 * from a CLIProviderFormModel. The buttons call the model, and its stateChanged signal leads to
 * refresh(), which throws away the status rows and builds those of the current state. The steps
 * are built once in the constructor from the model's spec and do not change afterwards. Each show
 * event asks the model to check for the tool. The status layout and the Disconnect button must
 * exist before refresh() first runs.
 */
#include "settings/ui/cli_provider_form.h"

#include "base/flow.h"
#include "settings/ui/copy_button.h"
#include "settings/ui/form_parts.h"
#include "settings/ui/link_opener.h"
#include "theme/app_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace morrowdale {

namespace {

// The command row of steps 2 and 3: the words, the command in the monospaced font, a copy button.
QHBoxLayout* commandRow(const QString& words, const QString& command, const QString& copyID,
                        QWidget* parent) {
    // The widgets belong to `parent` from the start, while the row itself has no owner until the
    // caller adds it to another layout.
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    row->addWidget(settingsui::label(words, fonts::callout(), colors::secondaryText(), parent));
    QLabel* shown =
        settingsui::label(command, fonts::mono(fonts::callout()), colors::primaryText(), parent);
    // The command can also be selected by hand, for instance to take only a part of it.
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(shown);
    row->addWidget(new CopyButton(command, copyID, parent));
    // The stretch takes the spare width, so the copy button stays right beside the command.
    row->addStretch(1);
    return row;
}

} // namespace

CLIProviderForm::CLIProviderForm(CLIProviderSpec spec, QWidget* parent)
    : QWidget(parent), model_(new CLIProviderFormModel(std::move(spec), this)) {
    using namespace settingsui;
    const CLIProviderSpec& s = model_->spec();
    setObjectName(u"quillbarrow.settings.cliForm"_qs);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addWidget(label(s.title, headline(), colors::primaryText(), this));

    // Holds only the rows refresh() makes, so that emptying it leaves the buttons and steps in
    // place.
    status_ = new QWidget(this);
    status_->setObjectName(s.statusAXID);
    statusLayout_ = new QVBoxLayout(status_);
    statusLayout_->setContentsMargins(0, 0, 0, 0);
    statusLayout_->setSpacing(4);
    column->addWidget(status_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    auto* validate = new QPushButton(u"Validate Connection"_qs, this);
    validate->setObjectName(s.validateAXID);
    makeProminent(validate);
    buttons->addWidget(validate);
    // Kept as a member because refresh() shows and hides it; the validate button is needed only in
    // this constructor.
    disconnect_ = new QPushButton(u"Disconnect"_qs, this);
    disconnect_->setObjectName(s.disconnectAXID);
    buttons->addWidget(disconnect_);
    buttons->addStretch(1);
    column->addLayout(buttons);

    auto* steps = new QVBoxLayout;
    steps->setSpacing(8);
    steps->addWidget(
        label(u"Set up "_qs + s.title, subheadlineBold(), colors::primaryText(), this));
    auto* list = new QVBoxLayout;
    list->setSpacing(5);
    // The documentation's address is as wide as the form on its own: it takes a line of its own
    // under the step, so it is never cut at the form's edge.
    auto* first = new QHBoxLayout;
    first->setSpacing(4);
    QLabel* number = label(u"1."_qs, fonts::callout(), colors::secondaryText(), this);
    first->addWidget(number);
    // The names of both links are derived from the status name: a statusAXID of "x" gives
    // "x.terminal" here and "x.docs" below.
    QPushButton* terminal = linkButton(u"Open Terminal"_qs, s.statusAXID + u".terminal"_qs, this);
    first->addWidget(terminal);
    first->addWidget(label(u"— see"_qs, fonts::callout(), colors::secondaryText(), this));
    first->addStretch(1);
    list->addLayout(first);
    auto* docsLine = new QHBoxLayout;
    docsLine->setSpacing(0);
    // Indents the address to where the step's text begins: a number 12 pixels wide plus the row's
    // spacing of 4 gives 16. The label must have its font by now, since its size hint depends on
    // it.
    docsLine->addSpacing(number->sizeHint().width() + first->spacing());
    QPushButton* docs = linkButton(s.installDocsSiteName, s.statusAXID + u".docs"_qs, this);
    docsLine->addWidget(docs);
    docsLine->addStretch(1);
    list->addLayout(docsLine);
    // The same string is shown and given to the copy button, so what is copied matches what is
    // read.
    list->addLayout(commandRow(u"2. Install:"_qs, s.installCommand, s.installCopyAXID, this));
    list->addLayout(commandRow(u"3. Sign in:"_qs, s.loginCommand, s.loginCopyAXID, this));
    list->addWidget(wrappingLabel(u"4. Follow the prompts in your browser / terminal"_qs,
                                  fonts::callout(), colors::secondaryText(), this));
    list->addWidget(wrappingLabel(u"5. Come back here and click Validate Connection"_qs,
                                  fonts::callout(), colors::secondaryText(), this));
    steps->addLayout(list);
    column->addLayout(steps);

    connect(model_, &CLIProviderFormModel::stateChanged, this, &CLIProviderForm::refresh);
    connect(validate, &QPushButton::clicked, this, [this] { start(model_->validate()); });
    connect(disconnect_, &QPushButton::clicked, model_, &CLIProviderFormModel::disconnectTool);
    connect(docs, &QPushButton::clicked, this, [url = s.installDocsURL] { openExternalURL(url); });
    connect(terminal, &QPushButton::clicked, this, [this] {
        // The sign-in command, run by the installed tool itself when there is one.
        const CLIProviderSpec& spec = model_->spec();
        // This splits at spaces and knows no shell quoting, so no argument of the command may
        // contain a space. Repeated spaces add no empty arguments.
        QStringList command = spec.loginCommand.split(u' ', Qt::SkipEmptyParts);
        const QString path = spec.discoverExecutable();
        // Both checks are needed: the path must be a file that can run, and command[0] exists only
        // in a list that is not empty. With the path "/opt/bin/tool", "tool login" becomes
        // "/opt/bin/tool" and "login", so the terminal need not look the tool up. Otherwise a
        // terminal opens with no command.
        if (CLIProviderFormModel::isExecutableFile(path) && !command.isEmpty()) {
            command[0] = path;
            openTerminal(command);
        } else {
            openTerminal();
        }
    });
    // Fills the status area and settles whether Disconnect is visible before any signal arrives.
    refresh();
}

// Qt can also send a show event when a minimized window is restored, so the check may run several
// times for one form.
void CLIProviderForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_->checkPresence();
}

void CLIProviderForm::refresh() {
    using namespace settingsui;
    using Case = CLIProviderFormModel::ValidateState::Case;
    const auto& state = model_->state();
    const CLIProviderSpec& spec = model_->spec();
    // Takes items from the front until takeAt() returns null. The old widgets are deleted at once,
    // so the loop at the end meets only new rows.
    while (QLayoutItem* item = statusLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Put together for every state but used only where the tool was found: "tool" at
    // "/usr/bin/tool" reads "tool found at /usr/bin/tool".
    const QString found = spec.binaryName + u" found at "_qs + state.path;
    // There is no default branch: a new Case would leave the status area empty until it gets its
    // own rows here.
    switch (state.kind) {
    case Case::idle:
        statusLayout_->addWidget(label(u"Click Validate Connection to check."_qs, fonts::callout(),
                                       colors::secondaryText(), status_));
        break;
    // The braces are required, because the later case labels may not jump past the variables
    // initialized here.
    case Case::validating: {
        auto* row = new QWidget(status_);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        auto* spinner = new QProgressBar(row);
        // An empty range from 0 to 0 turns the bar into a busy indicator without a percentage.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(48, 8);
        layout->addWidget(spinner);
        // The label belongs to `row`, so deleting that one widget on the next refresh removes the
        // bar and the text with it.
        layout->addWidget(label(u"Checking…"_qs, fonts::callout(), colors::primaryText(), row));
        layout->addStretch(1);
        statusLayout_->addWidget(row);
        break;
    }
    case Case::binaryMissing:
        statusLayout_->addWidget(
            checkRow(false, spec.binaryName + u" not found "_qs + spec.searched, status_));
        statusLayout_->addWidget(label(u"See install instructions below."_qs, fonts::caption(),
                                       colors::secondaryText(), status_));
        break;
    case Case::ok:
        statusLayout_->addWidget(checkRow(true, found, status_));
        statusLayout_->addWidget(
            checkRow(true, u"logged in (responded to test prompt)"_qs, status_));
        break;
    // In both states the tool was found, so the first row stays green. Only the words of the red
    // row differ, and the model's message below gives the detail.
    case Case::notLoggedIn:
    case Case::failed:
        statusLayout_->addWidget(checkRow(true, found, status_));
        statusLayout_->addWidget(checkRow(
            false, state.kind == Case::failed ? u"test prompt failed"_qs : u"not logged in"_qs,
            status_));
        statusLayout_->addWidget(
            wrappingLabel(state.message, fonts::caption(), colors::secondaryText(), status_));
        break;
    }
    // Asked anew on each refresh, so the button's visibility follows the model only when
    // stateChanged is emitted.
    disconnect_->setVisible(model_->offersDisconnect());
    // Shown now, not on the next turn of the event loop: the status is read at once.
    for (int i = 0; i < statusLayout_->count(); ++i)
        if (QWidget* widget = statusLayout_->itemAt(i)->widget()) widget->show();
}

} // namespace morrowdale
