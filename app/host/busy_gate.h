#pragma once

#include "base/audio_busy_state.h"
#include "base/outcome.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <optional>

namespace morrowdale {

// Who asks for the busy gate: an operation of the user (menus, keys, the control port), or the
// agent's step.
enum class BusyHolder { user, agent };

// What takes the gate may ask, besides a free gate.
struct BusyAdmission {
    BusyHolder holder = BusyHolder::user;
    // The action named by the lock text ("Cut" gives "Cut is locked while the agent is
    // working"); empty: the busy text stands for the lock too.
    QString action;
    // A tag for operations where a newer one replaces an older one of the same tag (opens):
    // such an operation is admitted over a holder with the same tag, whose hold lapses.
    QString supersedes;
};

// The one gate every operation that changes or writes the audio passes. An operation takes it
// before its first co_await and holds it, as a `BusyGate::Hold` in its own frame, across every
// await until it ends; only that hold releases it (when it is destroyed or released), so nothing
// else (an agent state change, another operation's end) can let a second operation in
// half-way. The state shown to the user (`state()`, published as `AudioDocument::audioBusy`) is
// the holder's; while nobody holds the gate it is the agent's mirror, which is only shown: it
// never takes or releases the gate, but an operation is not admitted while the agent works.
// GUI thread only.
class BusyGate : public QObject {
    Q_OBJECT

  public:
    using Holder = BusyHolder;
    using Admission = BusyAdmission;

    // An operation's hold on the gate. Move-only; releases the gate when destroyed unless it was
    // released before or taken over by a newer operation of the same kind.
    class Hold {
      public:
        Hold(Hold&& other) noexcept;
        Hold& operator=(Hold&& other) noexcept;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold();

        // True while this hold is the gate's holder.
        bool isCurrent() const;
        // Shows another state for the running operation (a new label, a progress).
        void show(AudioBusyState state);
        // Progress that belongs to this operation; dropped when the shown state is of another
        // case (see AudioBusyState::updateApplyProgress / updateExportProgress).
        void updateApplyProgress(double progress);
        void updateExportProgress(double progress);
        void release();

      private:
        friend class BusyGate;
        Hold(BusyGate* gate, uint64_t ticket) : gate_(gate), ticket_(ticket) {}
        QPointer<BusyGate> gate_;
        uint64_t ticket_ = 0;
    };

    explicit BusyGate(QObject* parent = nullptr);

    // Takes the gate for an operation showing `shown`. Refused, with the user's text, while
    // another operation holds it ("Wait for the current audio operation to finish."), or while
    // the agent applies or rolls back a step, or while a repair is being spliced in ("<action> is
    // locked while the agent is working"). The agent measuring the track or asking the model
    // for a plan keeps nobody out.
    Outcome<Hold> take(AudioBusyState shown, Admission admission = {});

    // The state shown: the holder's, else the agent's mirror.
    const AudioBusyState& state() const { return shown_; }
    bool isHeld() const { return holder_.has_value(); }
    // Whether the agent (a step it holds the gate for, or its shown applying or rolling-back
    // state) or a repair splice has the audio: user edits are locked, not merely busy.
    bool isLockedByAgent() const;
    // Whether a user operation would be admitted now (no holder, nothing of the agent's or a
    // splice's changing the audio): what enables the controls that take the gate.
    bool admitsUserOperation() const;
    // Whether the user's edits are held off now: the gate admits no user operation, or the state
    // shown is the agent's work on the audio beyond refreshing its plan (measuring the track).
    bool locksUserEdits() const;
    // The agent's state as the busy overlay shows it while nobody holds the gate; `locking`
    // when the agent changes the audio (applies a step, rolls back) outside a hold of its own.
    void showAgentState(AudioBusyState mirror, bool locking);
    // A tool's progress for the agent's mirror (see AudioBusyState::updateApplyProgress).
    void updateAgentApplyProgress(double progress);
    // A repair splice in progress locks edits like an agent step.
    void setRepairSplicing(bool splicing);

    static inline const QString kBusyMessage =
        QStringLiteral("Wait for the current audio operation to finish.");
    static QString lockMessage(const QString& action);

  signals:
    void stateChanged();

  private:
    struct Holding {
        uint64_t ticket;
        Holder holder;
        QString tag;
        AudioBusyState shown;
    };
    void releaseTicket(uint64_t ticket);
    void showTicket(uint64_t ticket, AudioBusyState state);
    const AudioBusyState* shownBy(uint64_t ticket) const;
    void publish();

    std::optional<Holding> holder_;
    AudioBusyState agentMirror_;
    bool agentLocking_ = false;
    bool repairSplicing_ = false;
    AudioBusyState shown_;
    bool shownAdmits_ = true;
    uint64_t nextTicket_ = 0;
};

} // namespace morrowdale
