/*
 * Builds the history view once, in the constructor, and connects to nothing: the rows show the
 * summaries as they were passed in, so later steps need a new panel. One pass over the list turns
 * each summary into a row of number, tool title and loudness change. The heading sits outside the
 * scroll area and so stays in place.
 */
#include "agent/ui/history_panel.h"

#include "agent/ui/agent_panel_texts.h"
#include "agent/ui/agent_view_parts.h"
#include "theme/app_style.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace morrowdale::agentui {

namespace {
constexpr int kSpacing = 4;
constexpr int kRowSpacing = 2;
constexpr int kCellSpacing = 8;
constexpr int kNumberWidth = 28;
} // namespace

HistoryPanel::HistoryPanel(const QList<StepSummary>& summaries, QWidget* parent) : QWidget(parent) {
    setObjectName(u"quillbarrow.agent.history"_qs);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kSpacing);
    column->addWidget(plainLabel(u"History"_qs, headlineFont(), this));
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(u"quillbarrow.agent.history.scroll"_qs);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->viewport()->setAutoFillBackground(false);
    auto* list = new QWidget;
    list->setAutoFillBackground(false);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(kRowSpacing);
    QFont medium = fonts::callout();
    medium.setWeight(QFont::Medium);
    // The object name counts from 0 and the shown number from 1: the first summary is
    // quillbarrow.agent.history.0 and reads "#1".
    for (qsizetype i = 0; i < summaries.size(); ++i) {
        const StepSummary& s = summaries[i];
        auto* line = new QWidget(list);
        line->setObjectName(u"quillbarrow.agent.history.%1"_qs.arg(i));
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(kCellSpacing);
        QLabel* number =
            plainLabel(u"#%1"_qs.arg(i + 1), fonts::callout(), line, colors::secondaryText());
        number->setFixedWidth(kNumberWidth);
        number->setAlignment(Qt::AlignCenter);
        QLabel* tool = plainLabel(toolTitle(s.toolID), medium, line);
        tool->setObjectName(u"tool"_qs);
        // After minus before: a step from -18 to -14 LUFS gives +4, one from -14 to -18 gives -4.
        // Text and colour both come from this one value.
        const double delta = s.postMetrics.lufsIntegrated - s.preMetrics.lufsIntegrated;
        QLabel* change = plainLabel(lufsChangeText(delta), fonts::mono(fonts::caption()), line,
                                    lufsChangeColor(delta));
        change->setObjectName(u"change"_qs);
        row->addWidget(number);
        row->addWidget(tool);
        row->addStretch(1);
        row->addWidget(change);
        rows->addWidget(line);
    }
    // Takes up the spare height when there are few rows; without it the resizable list would
    // spread them apart.
    rows->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);
}

} // namespace morrowdale::agentui
