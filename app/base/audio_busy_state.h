#pragma once

#include <QDateTime>
#include <QString>

#include <optional>
#include <variant>

namespace morrowdale {

// Which operation that changes or writes the audio is running, and how far it has come. The
// application state holds one value of it, on the GUI thread, starting idle; flows that would
// change the audio look at it before they start, and the progress overlay, the agent panel and
// the export banner display it. A plain value: equal when the cases and all payloads are equal
// (an absent progress differs from a progress of 0).
class AudioBusyState {
  public:
    enum class Kind { idle, applying, exporting, refreshingPlan, reAnalyzing, analyzingMetrics };

    struct Applying {
        QString label;                  // shown to the user unchanged, e.g. "Cutting selection…"
        std::optional<double> progress; // 0…1, none when there is nothing to show
        QDateTime startedAt;
        bool operator==(const Applying&) const = default;
    };

    AudioBusyState() = default; // idle

    static AudioBusyState idle() { return {}; }
    static AudioBusyState applying(QString label, std::optional<double> progress = std::nullopt,
                                   QDateTime startedAt = QDateTime::currentDateTimeUtc());
    static AudioBusyState exporting(double progress);
    static AudioBusyState refreshingPlan() { return AudioBusyState(RefreshingPlan{}); }
    static AudioBusyState reAnalyzing() { return AudioBusyState(ReAnalyzing{}); }
    static AudioBusyState analyzingMetrics() { return AudioBusyState(AnalyzingMetrics{}); }

    Kind kind() const { return Kind(state_.index()); }
    bool isIdle() const { return kind() == Kind::idle; }
    bool isApplying() const { return kind() == Kind::applying; }
    bool isExporting() const { return kind() == Kind::exporting; }
    // The payload of `applying`, null for every other case.
    const Applying* applyingPayload() const { return std::get_if<Applying>(&state_); }
    // The progress of `exporting`, none for every other case.
    std::optional<double> exportProgress() const;

    // The busy card's text: the label of `applying`, "Exporting…", "Refreshing plan…",
    // "Re-analyzing track…", "Analyzing audio…", and the empty string for idle.
    QString overlayText() const;

    // Progress that arrives from the engine belongs to the operation that asked for it. These
    // store the value (clamped to 0…1) only while the state is still that case and report whether
    // the state changed; a late value (after idle, or during another operation) or a NaN changes
    // nothing. A tool's progress keeps the label and start time and is stored only when it moves
    // to another whole percent (an absent progress counts as −1 %), so a chatty tool does not
    // redraw the overlay thousands of times.
    bool updateExportProgress(double progress);
    bool updateApplyProgress(double progress);

    // The agent's `applying` mirror: `applying` with `label` and no progress, keeping the start
    // time of `current` when it is already `applying` with the same label, so the elapsed time
    // keeps running; a new label starts at `now`.
    static AudioBusyState applyingKeepingStart(const AudioBusyState& current, const QString& label,
                                               QDateTime now = QDateTime::currentDateTimeUtc());

    bool operator==(const AudioBusyState&) const = default;

  private:
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    struct Exporting {
        double progress = 0.0;
        bool operator==(const Exporting&) const = default;
    };
    struct RefreshingPlan {
        bool operator==(const RefreshingPlan&) const = default;
    };
    struct ReAnalyzing {
        bool operator==(const ReAnalyzing&) const = default;
    };
    struct AnalyzingMetrics {
        bool operator==(const AnalyzingMetrics&) const = default;
    };
    using State =
        std::variant<Idle, Applying, Exporting, RefreshingPlan, ReAnalyzing, AnalyzingMetrics>;

    explicit AudioBusyState(State state) : state_(std::move(state)) {}

    State state_;
};

} // namespace morrowdale
