/*
 * Shows the logged model turns of a shared store in a list beside the request and response of the
 * selected one. Of the log it keeps only the selected id; rows and texts are read from the store
 * again on each refresh, so a change signal, a click and a call from outside all end in the same
 * two refresh steps. Rebuilding the list moves its current row, so a flag mutes the row handler
 * meanwhile.
 */
#include "agent/ui/llm_debug_sheet.h"

#include "agent/ui/agent_panel_texts.h"
#include "agent/ui/agent_view_parts.h"
#include "llm/llm_interaction_store.h"
#include "theme/app_style.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace morrowdale::agentui {

namespace {
constexpr int kMinWidth = 720;
constexpr int kMinHeight = 480;
constexpr int kListMinWidth = 220;
constexpr int kListIdealWidth = 280;
constexpr int kDetailMinWidth = 360;
constexpr double kTextFill = 0.04;
const QString kEmptyText = u"<empty>"_qs;

// Null means that the id is not in the log, which callers must expect, since a selection is not
// checked when it is set. The entry is looked up afresh for each use because the log can change in
// between.
const LLMInteraction* findInteraction(const LLMInteractionStore& store, int64_t id) {
    for (const LLMInteraction& entry : store.interactions())
        if (entry.id == id) return &entry;
    return nullptr;
}

// One row of the list: "#id" and the time, the turn and its duration, and the error when any.
QWidget* interactionRow(const LLMInteraction& entry, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(6, 4, 6, 4);
    column->setSpacing(2);
    auto* top = new QHBoxLayout;
    top->addWidget(
        plainLabel(interactionIDText(entry.id), fonts::caption(), row, colors::secondaryText()));
    top->addStretch(1);
    top->addWidget(plainLabel(entry.timestamp.toLocalTime().toString(u"HH:mm:ss"_qs),
                              fonts::caption2(), row, colors::secondaryText()));
    column->addLayout(top);
    column->addWidget(
        plainLabel(interactionTurnText(entry.turn, entry.durationSeconds), fonts::caption(), row));
    if (entry.error) {
        QLabel* error = plainLabel(u"⚠ "_qs + *entry.error, fonts::caption2(), row, colors::red());
        error->setObjectName(u"error"_qs);
        // At most 280 - 24 = 256 pixels. The text is shortened only after the label exists,
        // because the cut depends on the metrics of the label's own font.
        error->setMaximumWidth(kListIdealWidth - 24);
        error->setText(
            error->fontMetrics().elidedText(error->text(), Qt::ElideRight, kListIdealWidth - 24));
        column->addWidget(error);
    }
    return row;
}

// Builds a titled read-only text box and hands the editor back through text, which lets the
// constructor fill request_ and response_ directly. The copy callback comes from the sheet and
// does not read the editor, so the clipboard gets the logged text.
QWidget* section(const QString& title, const QString& name, QPlainTextEdit** text,
                 std::function<void()> copy, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(8, 6, 8, 0);
    QFont semibold = fonts::callout();
    semibold.setWeight(QFont::DemiBold);
    header->addWidget(plainLabel(title, semibold, box));
    header->addStretch(1);
    auto* copyButton = new QToolButton(box);
    copyButton->setObjectName(name + u".copy"_qs);
    copyButton->setText(u"Copy"_qs);
    copyButton->setFont(fonts::caption());
    copyButton->setAutoRaise(true);
    QObject::connect(copyButton, &QToolButton::clicked, box, std::move(copy));
    header->addWidget(copyButton);
    column->addLayout(header);
    *text = new QPlainTextEdit(box);
    (*text)->setObjectName(name);
    (*text)->setReadOnly(true);
    (*text)->setFont(fonts::mono(fonts::caption()));
    (*text)->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    (*text)->setStyleSheet(u"QPlainTextEdit { background: rgba(0,0,0,%1); border: none; "
                           "padding: 8px; }"_qs.arg(int(255 * kTextFill)));
    column->addWidget(*text, 1);
    return box;
}
} // namespace

LLMDebugSheet::LLMDebugSheet(LLMInteractionStore& store, QWidget* parent)
    : QDialog(parent), store_(store) {
    setObjectName(u"quillbarrow.llm.debug.sheet"_qs);
    setWindowTitle(u"LLM Interactions"_qs);
    setMinimumSize(kMinWidth, kMinHeight);
    setModal(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 12, 12, 12);
    header->addWidget(plainLabel(u"LLM Interactions"_qs, headlineFont(), this));
    header->addStretch(1);
    QPushButton* close = button(u"Close"_qs, u"quillbarrow.llm.debug.close"_qs, this);
    connect(close, &QPushButton::clicked, this, &QDialog::reject); // Escape rejects too
    header->addWidget(close);
    column->addLayout(header);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    column->addWidget(line);

    auto* split = new QSplitter(Qt::Horizontal, this);
    list_ = new QListWidget(split);
    list_->setObjectName(u"quillbarrow.llm.debug.list"_qs);
    list_->setMinimumWidth(kListMinWidth);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    detail_ = new QStackedWidget(split);
    detail_->setMinimumWidth(kDetailMinWidth);
    placeholder_ = plainLabel({}, fonts::body(), detail_, colors::secondaryText());
    placeholder_->setObjectName(u"quillbarrow.llm.debug.placeholder"_qs);
    placeholder_->setAlignment(Qt::AlignCenter);
    auto* texts = new QSplitter(Qt::Vertical, detail_);
    texts->addWidget(section(
        u"Request"_qs, u"quillbarrow.llm.debug.request"_qs, &request_, [this] { copyRequest(); },
        texts));
    texts->addWidget(section(
        u"Response"_qs, u"quillbarrow.llm.debug.response"_qs, &response_,
        [this] { copyResponse(); }, texts));
    // The order sets the page numbers that refreshDetail() relies on: 0 is the placeholder, 1 the
    // two texts.
    detail_->addWidget(placeholder_);
    detail_->addWidget(texts);
    split->addWidget(list_);
    split->addWidget(detail_);
    // Extra width goes to the detail side. The list starts at 280 and the detail at 720 - 280 =
    // 440, above its minimum of 360.
    split->setStretchFactor(1, 1);
    split->setSizes({kListIdealWidth, kMinWidth - kListIdealWidth});
    column->addWidget(split, 1);

    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        // clear() and setCurrentItem() in refreshList() also move the current row. Without the
        // flag they would lead to select(), which calls refreshList() again. A negative row means
        // no current item, so there is no id to read.
        if (filling_ || row < 0) return;
        select(list_->item(row)->data(Qt::UserRole).toLongLong());
    });
    connect(&store_, &LLMInteractionStore::interactionsChanged, this, [this] {
        refreshList();
        refreshDetail();
    });
    refreshList();
    refreshDetail();
}

// Takes the last entry of the log as the newest, in step with refreshList(), which walks the log
// from its end. The content is refreshed before show(), so the sheet opens with the new selection
// already in place.
void LLMDebugSheet::present() {
    selection_.reset();
    if (!store_.interactions().isEmpty()) selection_ = store_.interactions().last().id;
    refreshList();
    refreshDetail();
    show();
    raise();
}

void LLMDebugSheet::select(std::optional<int64_t> id) {
    selection_ = id;
    refreshList();
    refreshDetail();
}

// Rebuilds the rows from the log and finds the selected one again by id. With ids 1, 2, 3 in the
// log and 2 selected, the rows read 3, 2, 1; once 4 is added, 2 moves from the second row to the
// third and stays selected.
void LLMDebugSheet::refreshList() {
    filling_ = true;
    list_->clear();
    const QList<LLMInteraction>& all = store_.interactions();
    for (qsizetype i = all.size() - 1; i >= 0; --i) {
        auto* item = new QListWidgetItem(list_);
        // The cast fixes the type held by the variant, whatever type int64_t names on the
        // platform; the row handler reads it back with toLongLong().
        item->setData(Qt::UserRole, qlonglong(all[i].id));
        QWidget* row = interactionRow(all[i], list_);
        item->setSizeHint(row->sizeHint());
        list_->setItemWidget(item, row);
        if (selection_ == all[i].id) list_->setCurrentItem(item);
    }
    filling_ = false;
}

void LLMDebugSheet::refreshDetail() {
    const LLMInteraction* entry = selection_ ? findInteraction(store_, *selection_) : nullptr;
    if (!entry) {
        placeholder_->setText(store_.interactions().isEmpty() ? u"No LLM calls yet."_qs
                                                              : u"Select an interaction."_qs);
        detail_->setCurrentIndex(0);
        return;
    }
    request_->setPlainText(entry->request.isEmpty() ? kEmptyText : entry->request);
    response_->setPlainText(entry->response.isEmpty() ? kEmptyText : entry->response);
    detail_->setCurrentIndex(1);
}

// Without a matching entry the clipboard keeps what it had. An empty request is copied as empty
// text, not as the marker that the editor shows.
void LLMDebugSheet::copyRequest() {
    const LLMInteraction* entry = selection_ ? findInteraction(store_, *selection_) : nullptr;
    if (entry) QGuiApplication::clipboard()->setText(entry->request);
}

void LLMDebugSheet::copyResponse() {
    const LLMInteraction* entry = selection_ ? findInteraction(store_, *selection_) : nullptr;
    if (entry) QGuiApplication::clipboard()->setText(entry->response);
}

} // namespace morrowdale::agentui
