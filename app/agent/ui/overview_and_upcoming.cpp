/*
 * Builds three parts of the agent view, each filled once in its constructor from the values passed
 * in. None of them updates itself afterwards: a click on the overview's header only flips the
 * expanded flag in the agent controls, and the new state shows when a box is constructed again.
 * The two lists name their rows differently, one by plan position and one by list position.
 */
#include "agent/ui/overview_and_upcoming.h"

#include "agent/agent_controls.h"
#include "agent/ui/agent_panel_texts.h"
#include "agent/ui/agent_view_parts.h"
#include "agent/ui/proposal_card.h"
#include "mixcheck/ui/mix_check_icons.h"
#include "mixcheck/ui/view_parts.h"
#include "theme/app_style.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace morrowdale::agentui {

namespace {
constexpr int kToggleSpacing = 6;
constexpr int kFirstLineMaxWidth = 360;
constexpr int kUpcomingSpacing = 4;
constexpr int kUpcomingRowSpacing = 6;
constexpr int kNumberWidth = 22;
constexpr int kTitleSpacing = 1;
} // namespace

// Reads the expanded flag once and builds one of two forms: collapsed, with the first line of the
// narrative in the header, or expanded, with the whole narrative below it.
TrackOverviewBox::TrackOverviewBox(AgentControls& agent, const QString& narrative, QWidget* parent)
    : QWidget(parent) {
    setObjectName(u"quillbarrow.agent.setOverview"_qs);
    const bool expanded = agent.setOverviewExpanded();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kToggleSpacing);

    auto* toggle = new QToolButton(this);
    toggle->setObjectName(u"quillbarrow.agent.setOverview.toggle"_qs);
    toggle->setAutoRaise(true);
    toggle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(toggle);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kToggleSpacing);
    auto* chevron = new QToolButton(toggle);
    chevron->setAutoRaise(true);
    // Clicks on the chevron and the labels must pass through to the toggle around them; otherwise
    // the chevron, a button itself, would take the click and the flag would not change.
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    chevron->setIconSize(QSize(10, 10));
    mixcheckui::setSymbol(chevron, expanded ? u"chevron.down"_qs : u"chevron.right"_qs,
                          colors::secondaryText());
    row->addWidget(chevron);
    QLabel* title = plainLabel(u"Track Overview"_qs, subheadlineFont(), toggle);
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(title);
    row->addStretch(1);
    if (!expanded) {
        auto* first = new mixcheckui::ElidedLabel(toggle);
        first->setObjectName(u"quillbarrow.agent.setOverview.firstLine"_qs);
        first->setTextFormat(Qt::PlainText);
        first->setFont(fonts::caption());
        mixcheckui::setTextColor(first, colors::secondaryText());
        first->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        first->setMaximumWidth(kFirstLineMaxWidth);
        first->setFullText(overviewFirstLine(narrative));
        first->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(first, 1);
    }
    // A tool button works out its size hint from its own text and icon and not from a layout
    // placed in it, so the height is taken from the title.
    toggle->setMinimumHeight(title->sizeHint().height() + 4);
    column->addWidget(toggle);
    // The flag is read at the time of the click, not taken from expanded, so the click flips the
    // current value even if it has changed since construction. agent is held by reference and must
    // outlive the box.
    connect(toggle, &QToolButton::clicked, this,
            [&agent] { agent.setSetOverviewExpanded(!agent.setOverviewExpanded()); });

    if (expanded) {
        QLabel* text = plainLabel(narrative, fonts::callout(), this, {}, true);
        text->setObjectName(u"quillbarrow.agent.setOverview.narrative"_qs);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(text);
    }
}

UpcomingList::UpcomingList(const AgentPlan& plan, QWidget* parent) : QWidget(parent) {
    setObjectName(u"quillbarrow.agent.upcoming"_qs);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kUpcomingSpacing);
    column->addWidget(plainLabel(u"Upcoming"_qs, fonts::caption(), this, colors::secondaryText()));
    const QList<AgentPlanStep> upcoming = plan.upcomingSteps();
    for (qsizetype p = 0; p < upcoming.size(); ++p) {
        const AgentPlanStep& step = upcoming[p];
        // k is the step's zero-based position in the whole plan, which takes upcomingSteps() to
        // begin right after currentIndex. With currentIndex 2, the first row gets k = 3: its name
        // ends in .3 and it reads "4.".
        const int64_t k = plan.currentIndex + 1 + p;
        auto* line = new QWidget(this);
        line->setObjectName(u"quillbarrow.agent.upcoming.%1"_qs.arg(k));
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(kUpcomingRowSpacing);
        QLabel* number =
            plainLabel(u"%1."_qs.arg(k + 1), fonts::caption(), line, colors::secondaryText());
        number->setObjectName(u"number"_qs);
        number->setFixedWidth(kNumberWidth);
        number->setAlignment(Qt::AlignRight | Qt::AlignTop);
        // Keeps the number level with the title when an explanation makes the row taller.
        row->addWidget(number, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(kTitleSpacing);
        auto* titleRow = new QHBoxLayout;
        titleRow->setSpacing(kUpcomingRowSpacing);
        QLabel* title = plainLabel(toolTitle(step.toolID), fonts::caption(), line);
        title->setObjectName(u"title"_qs);
        titleRow->addWidget(title);
        // Score and explanation are both optional; a step without them gets a row with just its
        // number and title.
        if (step.valueScore)
            titleRow->addWidget(ProposalCard::valueScoreChip(*step.valueScore, line));
        titleRow->addStretch(1);
        texts->addLayout(titleRow);
        if (step.userFacingExplanation) {
            QLabel* why = plainLabel(*step.userFacingExplanation, fonts::caption2(), line,
                                     colors::secondaryText(), true);
            why->setObjectName(u"explanation"_qs);
            // At most two lines.
            why->setMaximumHeight(2 * why->fontMetrics().lineSpacing());
            texts->addWidget(why);
        }
        row->addLayout(texts, 1);
        column->addWidget(line);
    }
}

// Rows are named by their position in steps, from 0, and not by a plan index as in UpcomingList.
// An empty list gives a widget without rows, as no heading is added here.
LeftOutList::LeftOutList(const QList<LeftOutStep>& steps, QWidget* parent) : QWidget(parent) {
    setObjectName(u"quillbarrow.agent.leftOut"_qs);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kUpcomingSpacing);
    for (qsizetype i = 0; i < steps.size(); ++i) {
        QLabel* line = plainLabel(leftOutText(steps[i]), fonts::caption(), this,
                                  colors::secondaryText(), true);
        line->setObjectName(u"quillbarrow.agent.leftOut.%1"_qs.arg(i));
        line->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(line);
    }
}

} // namespace morrowdale::agentui
