// Return as a person presses it: in every text field of the main window (with the AI column shown
// and collapsed, a proposal waiting), of the effects panel and of the Studio sheet, Return
// commits that field and does nothing else: no approval, no effect applied, no render. Outside
// a field, Return approves the waiting proposal.
#include "support/agent_panel_states.h"
#include "support/event_waits.h"
#include "support/studio_decks.h"
#include "support/window_fixture.h"

#include "agent/agent_state_publisher.h"
#include "agent/ui/goal_picker.h"
#include "effects/ui/effects_panel.h"
#include "repair/repair_session.h"
#include "shell/feature_models.h"
#include "studio/ui/studio_sheet.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace morrowdale;
using morrowdale::studioui::StudioSheet;

namespace {

constexpr uint32_t kRate = 44100;

// What a field is: a line edit, a spin box (each commits with editingFinished) or a list box.
struct Field {
    QWidget* widget;
    QString name;
};

QString nameOf(const QWidget* widget) {
    QString name = widget->objectName();
    for (const QWidget* up = widget->parentWidget(); name.isEmpty() && up; up = up->parentWidget())
        name = up->objectName();
    return QString::fromLatin1(widget->metaObject()->className()) + u" in "_qs + name;
}

QList<Field> fieldsOf(QWidget* root) {
    QList<Field> out;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(root) || !w->isEnabled()) continue;
        // A spin box's own line edit is the spin box.
        if (qobject_cast<QLineEdit*>(w) && qobject_cast<QAbstractSpinBox*>(w->parentWidget()))
            continue;
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
            qobject_cast<QComboBox*>(w))
            out.append({w, nameOf(w)});
    }
    return out;
}

// Gives `field` the keyboard in its active window and presses Return as the keyboard would
// (through the window's shortcuts first); whether it committed (editingFinished).
bool pressReturnIn(QWidget* field) {
    QWidget* window = field->window();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    field->setFocus(Qt::TabFocusReason);
    apptest::waitUntil([&] { return QApplication::focusWidget() == field; });
    EXPECT_EQ(QApplication::focusWidget(), field);
    std::optional<QSignalSpy> committed;
    if (auto* edit = qobject_cast<QLineEdit*>(field))
        committed.emplace(edit, &QLineEdit::editingFinished);
    else if (auto* spin = qobject_cast<QAbstractSpinBox*>(field))
        committed.emplace(spin, &QAbstractSpinBox::editingFinished);
    QTest::keyClick(field, Qt::Key_Return);
    apptest::drainEvents();
    return !committed || committed->count() >= 1;
}

// The agent's error text when anything asked it to approve.
struct ApproveWatch {
    QStringList seen;
    QObject scope;
    explicit ApproveWatch(AgentStatePublisher& p) {
        QObject::connect(&p, &AgentStatePublisher::lastErrorChanged, &scope, [this, &p] {
            if (p.lastError()) seen << *p.lastError();
        });
    }
    bool approved() const { return seen.contains(u"approve requires waitingUserApproval"_qs); }
};

} // namespace

TEST(ReturnKey, InEveryMainWindowFieldCommitsItWithTheColumnShownOrCollapsed) {
    for (const bool collapsed : {false, true}) {
        SCOPED_TRACE(collapsed ? "column collapsed" : "column shown");
        uitest::WindowFixture f;
        ASSERT_TRUE(f.openDanceTrack());
        f.env->agent().setIsProviderConfigured(true);
        f.window->setAIPanelCollapsed(collapsed);
        // A proposal waits (the runtime itself waits for nothing: an approval reaching it says so).
        f.env->publisher().setCurrentPlan(uitest::samplePlan());
        f.env->publisher().setState(agent_state::WaitingUserApproval{1, uitest::samplePlan()});
        apptest::drainEvents();
        ApproveWatch watch(f.env->publisher());

        if (!collapsed) {
            // Outside a field, Return approves: the approve keys are live in this window.
            f.window->activateWindow();
            QApplication::setActiveWindow(f.window.get());
            f.window->setFocus();
            QTest::keyClick(f.window.get(), Qt::Key_Return);
            EXPECT_TRUE(apptest::waitUntil([&] { return watch.approved(); }));
            watch.seen.clear();
        }
        // The window's own fields, and those of the custom target's popover over it.
        QList<Field> fields = fieldsOf(f.window.get());
        auto* picker = f.window->findChild<agentui::GoalPicker*>();
        ASSERT_NE(picker, nullptr);
        picker->openCustomTarget();
        apptest::drainEvents();
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top != f.window.get() && top->isVisible()) fields += fieldsOf(top);
        EXPECT_FALSE(fields.isEmpty());
        for (const Field& field : fields) {
            SCOPED_TRACE(field.name.toStdString());
            EXPECT_TRUE(pressReturnIn(field.widget));
            EXPECT_FALSE(watch.approved());
            EXPECT_TRUE(f.env->publisher().history().isEmpty());
        }
        picker->closeCustomTarget();
    }
}

TEST(ReturnKey, InTheEffectsPanelFieldsCommitsThemAndAppliesNothing) {
    uitest::WindowFixture f;
    ASSERT_TRUE(f.openDanceTrack());
    auto* button = uitest::find<QToolButton>(f.window.get(), u"quillbarrow.effects.button"_qs);
    ASSERT_NE(button, nullptr);
    button->click();
    apptest::drainEvents();
    EffectsPanel* panel = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<EffectsPanel*>(w); p && p->isVisible()) panel = p;
    ASSERT_NE(panel, nullptr);
    // Each tool's form in turn: the list box, and every field of the form.
    for (const QString& tool :
         {u"trim_gain"_qs, u"apply_compressor"_qs, u"apply_gain_envelope"_qs}) {
        panel->selectTool(tool);
        apptest::drainEvents();
        for (const Field& field : fieldsOf(panel)) {
            SCOPED_TRACE((tool + u": "_qs + field.name).toStdString());
            EXPECT_TRUE(pressReturnIn(field.widget));
            EXPECT_TRUE(panel->isVisible());
            ASSERT_TRUE(apptest::settle(*f.env));
            EXPECT_TRUE(f.env->publisher().history().isEmpty());
        }
    }
}

TEST(ReturnKey, InTheStudioSheetFieldsCommitsThemAndRendersNothing) {
    AppEnvironment env{apptest::environment()};
    StudioSheet sheet(studioModel(env),
                      StudioSheet::Panels{[] { return std::optional<QString>(); },
                                          [] { return std::optional<QString>(); }});
    sheet.setFixedSize(StudioSheet::sheetSize(QSize(1512, 944)));
    const QString a = QString::fromStdString(apptest::writeTestWav(
        "return deck A.wav", testaudio::studioDeck({124.0, 220.0, true, 50.0, 40.0, kRate}),
        kRate));
    const QString b = QString::fromStdString(apptest::writeTestWav(
        "return deck B.wav", testaudio::studioDeck({126.0, 196.0, false, 90.0, 40.0, kRate}),
        kRate));
    ASSERT_TRUE(
        apptest::finished(env.transitionStudio().loadStudioDeck(a, StudioState::Deck::a)).isDone());
    ASSERT_TRUE(
        apptest::finished(env.transitionStudio().loadStudioDeck(b, StudioState::Deck::b)).isDone());
    sheet.show();
    apptest::drainEvents();
    const QList<Field> fields = fieldsOf(&sheet);
    EXPECT_FALSE(fields.isEmpty());
    for (const Field& field : fields) {
        SCOPED_TRACE(field.name.toStdString());
        EXPECT_TRUE(pressReturnIn(field.widget));
        ASSERT_TRUE(apptest::settle(env));
        EXPECT_TRUE(sheet.isVisible());
        EXPECT_TRUE(env.repair().repairs().isEmpty());
        EXPECT_FALSE(env.studio().currentRender());
    }
}
