#pragma once

#include "agent/tool_catalogue.h"

#include <QList>
#include <QMap>
#include <QWidget>

#include <functional>

class QLabel;
class QSlider;

namespace morrowdale::agentui {

// The form that sets the numeric parameters of one tool: a row per parameter with its name, a
// slider (linear, or logarithmic on a log parameter) and the value with its unit. It edits a map
// owned by its caller, read and written through the two functions it is given, and keeps nothing
// of its own: every written value lies within the parameter's bounds, and a row without an entry
// shows and slides from the default. Each time it comes on screen it writes the default of every
// parameter the map lacks. Its object names start with `ids` ("<ids>.paramEditor" for the form,
// "<ids>.param.<parameter id>" for a row, whose slider is "slider" and value label "value"): the
// agent's proposal card and the effects panel each name theirs.
class ParamEditor : public QWidget {
    Q_OBJECT

  public:
    using Read = std::function<QMap<QString, double>()>;
    using Write = std::function<void(QMap<QString, double>)>;

    ParamEditor(ToolDefinition tool, Read read, Write write, QWidget* parent = nullptr,
                const QString& ids = u"quillbarrow.agent"_qs);

    // Shows the caller's current values (after the map changed elsewhere).
    void refresh();
    // What a slider movement does: writes `input` (held to the bounds; a non-finite input is
    // refused) under the parameter's id.
    void setValue(const QString& paramID, double input);
    // Writes the default of every parameter the map lacks (also done on showing).
    void fillDefaults();

    // The steps of the sliders' integer scale.
    static constexpr int kSliderSteps = 1000;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    struct Row {
        ToolParam param;
        QSlider* slider = nullptr;
        QLabel* value = nullptr;
    };
    void slid(const Row& row, int position);

    ToolDefinition tool_;
    Read read_;
    Write write_;
    QList<Row> rows_;
};

} // namespace morrowdale::agentui
