#include "host/busy_gate.h"

#include <utility>

namespace morrowdale {

BusyGate::Hold::Hold(Hold&& other) noexcept
    : gate_(std::move(other.gate_)), ticket_(std::exchange(other.ticket_, 0)) {}

BusyGate::Hold& BusyGate::Hold::operator=(Hold&& other) noexcept {
    if (this != &other) {
        release();
        gate_ = std::move(other.gate_);
        ticket_ = std::exchange(other.ticket_, 0);
    }
    return *this;
}

BusyGate::Hold::~Hold() {
    release();
}

bool BusyGate::Hold::isCurrent() const {
    return gate_ && ticket_ != 0 && gate_->holder_ && gate_->holder_->ticket == ticket_;
}

void BusyGate::Hold::show(AudioBusyState state) {
    if (gate_ && ticket_ != 0) gate_->showTicket(ticket_, std::move(state));
}

void BusyGate::Hold::updateApplyProgress(double progress) {
    if (!gate_ || ticket_ == 0) return;
    const AudioBusyState* shown = gate_->shownBy(ticket_);
    if (!shown) return;
    AudioBusyState next = *shown;
    if (next.updateApplyProgress(progress)) gate_->showTicket(ticket_, std::move(next));
}

void BusyGate::Hold::updateExportProgress(double progress) {
    if (!gate_ || ticket_ == 0) return;
    const AudioBusyState* shown = gate_->shownBy(ticket_);
    if (!shown) return;
    AudioBusyState next = *shown;
    if (next.updateExportProgress(progress)) gate_->showTicket(ticket_, std::move(next));
}

void BusyGate::Hold::release() {
    const uint64_t ticket = std::exchange(ticket_, 0);
    if (gate_ && ticket != 0) gate_->releaseTicket(ticket);
}

BusyGate::BusyGate(QObject* parent) : QObject(parent) {}

QString BusyGate::lockMessage(const QString& action) {
    return action + QStringLiteral(" is locked while the agent is working");
}

bool BusyGate::isLockedByAgent() const {
    return (holder_ && holder_->holder == Holder::agent) || agentLocking_ || repairSplicing_;
}

Outcome<BusyGate::Hold> BusyGate::take(AudioBusyState shown, Admission admission) {
    using Refusal = Outcome<Hold>::Refusal;
    const bool lockedByAgent = isLockedByAgent();
    if (lockedByAgent && admission.holder == Holder::user && !admission.action.isEmpty())
        return Outcome<Hold>::refused(Refusal::locked, lockMessage(admission.action));
    const bool supersedes =
        holder_ && !admission.supersedes.isEmpty() && holder_->tag == admission.supersedes;
    // The agent's measuring and planning only read the audio: the user's work goes on beside
    // them, and only a step that changes the audio keeps it out.
    if ((holder_ && !supersedes) || lockedByAgent)
        return Outcome<Hold>::refused(Refusal::busy, kBusyMessage);

    const uint64_t ticket = ++nextTicket_;
    holder_ = Holding{ticket, admission.holder, admission.supersedes, std::move(shown)};
    publish();
    return Outcome<Hold>::done(Hold(this, ticket));
}

void BusyGate::showAgentState(AudioBusyState mirror, bool locking) {
    agentMirror_ = std::move(mirror);
    agentLocking_ = locking;
    publish();
}

void BusyGate::updateAgentApplyProgress(double progress) {
    if (agentMirror_.updateApplyProgress(progress)) publish();
}

void BusyGate::setRepairSplicing(bool splicing) {
    repairSplicing_ = splicing;
    publish();
}

void BusyGate::releaseTicket(uint64_t ticket) {
    if (!holder_ || holder_->ticket != ticket) return; // taken over by a newer operation
    holder_.reset();
    publish();
}

void BusyGate::showTicket(uint64_t ticket, AudioBusyState state) {
    if (!holder_ || holder_->ticket != ticket) return;
    holder_->shown = std::move(state);
    publish();
}

const AudioBusyState* BusyGate::shownBy(uint64_t ticket) const {
    return holder_ && holder_->ticket == ticket ? &holder_->shown : nullptr;
}

bool BusyGate::admitsUserOperation() const {
    return !holder_ && !isLockedByAgent();
}

bool BusyGate::locksUserEdits() const {
    // Exactly what the gate does, so the status, the lock badge and the edits never disagree:
    // the agent measuring the track or asking for a plan locks nothing.
    return !admitsUserOperation();
}

void BusyGate::publish() {
    AudioBusyState next = holder_ ? holder_->shown : agentMirror_;
    // An open holds the gate showing idle: whoever shows what the gate admits must hear of it.
    const bool admits = admitsUserOperation();
    if (next == shown_ && admits == shownAdmits_) return;
    shown_ = std::move(next);
    shownAdmits_ = admits;
    emit stateChanged();
}

} // namespace morrowdale
