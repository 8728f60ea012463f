// The transition-repair commands: adding a re-recorded transition and waiting for its match,
// the repair list, match options and hints, auditions, the reviewed box, splicing one or all
// repairs and removing one. They call the same operations as the repair panel.
#include "base/signal_wait.h"
#include "control/control_api.h"
#include "control/control_params.h"
#include "control/control_status.h"
#include "core/app_environment.h"
#include "document/audio_document.h"
#include "host/busy_gate.h"
#include "repair/repair_session.h"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <chrono>

namespace morrowdale {

namespace {

using json = nlohmann::json;
using State = TransitionRepairItem::State;
using namespace std::chrono_literals;

// Ten minutes for each wait: the first match and every later re-match start counting afresh.
constexpr auto kMatchDeadline = 600s;
// Limits that set_repair_options clamps to. The radius limits serve both the search in the mix and
// the search in the recording.
constexpr double kMaxFadeSeconds = 1.0;
constexpr double kMinRadius = 1.0, kMaxRadius = 300.0;

const QString kClosed = QStringLiteral("The application closed.");

// A missing value becomes null instead of leaving its key out, so a client finds the same keys
// whether or not a hint is set.
json optionalSeconds(const std::optional<double>& value) {
    return value ? json(*value) : json(nullptr);
}

json repairJSON(const TransitionRepairItem& item) {
    // Upper case without braces is the form repairForParams compares with, character by character.
    // The two must change together, or ids taken from list_repairs would no longer be found.
    json out = {{"id", item.id.toString(QUuid::WithoutBraces).toUpper().toStdString()},
                {"file", item.file.toStdString()},
                {"state", TransitionRepairItem::stateName(item.state).toStdString()},
                {"summary", item.statusLine().toStdString()},
                {"matchLevel", item.matchLevel},
                {"matchTempo", item.matchTempo},
                {"matchPitch", item.matchPitch},
                {"reviewed", item.reviewed},
                {"fadeSeconds", item.fade},
                {"flexible", item.flexibleMatch},
                {"startHint", optionalSeconds(item.startHint)},
                {"endHint", optionalSeconds(item.endHint)},
                {"searchRadius", item.searchRadius},
                {"startClipHint", optionalSeconds(item.startClipHint)},
                {"endClipHint", optionalSeconds(item.endClipHint)},
                {"clipSearchRadius", item.clipSearchRadius},
                {"recordingDuration", item.recordingDuration}};
    // These keys appear only once the item has a match, so their absence means that there is none.
    // The hints above differ: they are there from the start, as null when unset.
    if (const auto& m = item.match) {
        out["mixStart"] = m->mixStart;
        out["mixEnd"] = m->mixEnd;
        out["clipStart"] = m->clipStart;
        out["clipEnd"] = m->clipEnd;
        out["startSimilarity"] = m->startScore;
        out["endSimilarity"] = m->endScore;
        out["startInferred"] = m->startInferred;
        out["endInferred"] = m->endInferred;
        out["endFollowed"] = m->endFollowed;
        out["clipHeadUnused"] = m->clipHeadUnused;
        out["clipTailUnused"] = m->clipTailUnused;
        out["alternateEndClip"] = optionalSeconds(m->alternateEndClip);
    }
    return out;
}

// Keeps the session's order. It is the answer of list_repairs, and also of the commands that may
// change more than one item or take one away.
json stackJSON(const AppEnvironment& env) {
    json list = json::array();
    for (const TransitionRepairItem& item : env.repair().repairs())
        list.push_back(repairJSON(item));
    return {{"repairs", list}};
}

// The item named by "repair": its id as list_repairs reports it, or its recording's file name
// (the first such item).
Result<TransitionRepairItem, ControlError> repairForParams(const AppEnvironment& env,
                                                           const json& params) {
    const std::optional<QString> text = stringParam(params, "repair");
    if (!text) return ControlError::badParams(u"'repair' (id from list_repairs) is required"_qs);
    // Two passes, so an id anywhere in the list wins over a file name that happens to read the
    // same. The item is returned as a copy: callers hold its state from before their operation and
    // must look it up again to report the result.
    for (const TransitionRepairItem& item : env.repair().repairs())
        if (item.id.toString(QUuid::WithoutBraces).toUpper() == *text) return item;
    // Compares the bare file name, not the path: /takes/join2.wav is found as "join2.wav". Of two
    // recordings with that name in different folders, the second can be reached only by its id.
    for (const TransitionRepairItem& item : env.repair().repairs())
        if (QFileInfo(item.file).fileName() == *text) return item;
    return ControlError::badParams(u"No repair with id "_qs + *text + u". Call list_repairs."_qs);
}

// Waits while the item is queued or matching, looking again at each change of the repair list.
// Fails with the timeout after `kMatchDeadline`; ends early when the item is gone or the state
// closed.
QCoro::Task<Result<void, ControlError>> waitForMatch(QPointer<AppEnvironment> env, QUuid id,
                                                     QString what) {
    if (!env) co_return ControlError::failed(kClosed);
    // The predicate keeps this plain pointer while the wait lasts. It is also the sender being
    // watched, so its destruction ends the wait as senderGone.
    RepairSession* session = &env->repair();
    auto settled = waitUntil(
        session, &RepairSession::repairsChanged,
        [session, id] {
            // An item that is gone counts as settled; otherwise a repair removed during its match
            // would hold the client until the deadline. itemResult then answers that it was
            // removed.
            const auto item = session->item(id);
            return !item || (item->state != State::queued && item->state != State::matching);
        },
        kMatchDeadline);
    switch (co_await settled) {
    case SignalWait::signalled:
        // Means only that the item is no longer queued or matching. A match that failed ends here
        // too, and the client learns of it from the item's state and summary.
        co_return Result<void, ControlError>();
    case SignalWait::senderGone:
        co_return ControlError::failed(kClosed);
    case SignalWait::timedOut:
        break;
    }
    // `what` names the operation that ran out of time, so a first match and a re-match can be told
    // apart. The wait alone is given up; nothing here stops the match.
    co_return ControlError::timeout(what);
}

// Whether repair work may start now: not while the gate admits no user operation (another audio
// operation runs, the agent or a splice has the audio), nor between the splices of an
// apply-all.
Result<void, ControlError> repairWorkAdmitted(const AppEnvironment& env) {
    // The gate alone is not enough: between two splices of an apply-all it may admit a user
    // operation for a moment, and `splicing` covers that gap.
    if (!env.document().busyGate().admitsUserOperation() || env.repair().splicing())
        return ControlError::notReady(BusyGate::kBusyMessage);
    return {};
}

// Reads the item afresh by its id, so the answer shows what the operation made of it. The item can
// have been removed during an await, hence the test.
CommandResult itemResult(const AppEnvironment& env, const QUuid& id) {
    const auto item = env.repair().item(id);
    if (!item) return CommandResult::fail(ControlError::failed(u"The repair was removed."_qs));
    return CommandResult::ok(repairJSON(*item));
}

// Adds the file, finds out whether its match got going, and then waits for that match to end. An
// error after the adding does not take the item back: it can be found with list_repairs and
// matched again with set_repair_options.
QCoro::Task<CommandResult> addRecordingCommand(ControlAPI& api, json params) {
    QPointer<AppEnvironment> env(&api.env());
    const std::optional<QString> path = stringParam(params, "path");
    if (!path) co_return CommandResult::fail(notAString("path"));
    // isFile is false for a folder as well as for a missing path, so both are answered here and
    // neither reaches the session.
    if (!QFileInfo(*path).isFile())
        co_return CommandResult::fail(ControlError::badParams(u"No file at "_qs + *path));
    const Outcome<QUuid> added = env->repair().addRecording(*path);
    if (!added)
        co_return CommandResult::fail(
            ControlError::failed(u"Recording was not added (is the mix open?)."_qs));
    const QUuid id = added.value();
    // The match was refused (audio work or the agent holds the audio): say so at once instead of
    // waiting for a match that never starts. The item stays on the stack.
    if (const auto item = env->repair().item(id); item && item->state == State::queued) {
        // Asked for its reason only. If the way has become free in the meantime there is no reason
        // to quote, and the general busy message stands in.
        const Outcome<> admitted = env->repair().matchAdmission(id);
        co_return CommandResult::fail(
            ControlError::notReady(admitted ? BusyGate::kBusyMessage : admitted.text()));
    }
    auto waiting = waitForMatch(env, id, u"match"_qs);
    const Result<void, ControlError> matched = co_await waiting;
    // An application that closed during the wait comes back as an error here, so `*env` below is
    // reached only when the session was still there.
    if (!matched) co_return CommandResult::fail(matched.error());
    co_return itemResult(*env, id);
}

QCoro::Task<CommandResult> listRepairsCommand(ControlAPI& api, json) {
    co_return CommandResult::ok(stackJSON(api.env()));
}

// Stores the given options, starts a new match and waits for it. An option left out keeps its
// value, and a call with the repair alone simply matches it again.
QCoro::Task<CommandResult> setRepairOptionsCommand(ControlAPI& api, json params) {
    QPointer<AppEnvironment> env(&api.env());
    const auto found = repairForParams(*env, params);
    if (!found) co_return CommandResult::fail(found.error());
    // Only the id is carried on. `found` holds a copy of the item, and changing that would not
    // change the repair.
    const QUuid id = found.value().id;
    // Three cases: no value leaves the hint alone, a negative one clears it, and the rest set it.
    // So -1 clears, while 0 is a real hint at the very beginning.
    const auto hint = [&](const char* name, std::optional<double>& field) {
        if (const auto v = doubleParam(params, name))
            field = *v < 0.0 ? std::nullopt : std::optional<double>(*v);
    };
    // All the options go into one update, before the match is started, so the match finds them
    // complete.
    env->repair().update(id, [&](TransitionRepairItem& item) {
        if (const auto v = boolParam(params, "matchLevel")) item.matchLevel = *v;
        if (const auto v = boolParam(params, "matchTempo")) item.matchTempo = *v;
        if (const auto v = boolParam(params, "matchPitch")) item.matchPitch = *v;
        // NaN is left out because std::clamp would pass it through into the item. Other values are
        // pulled into range: 1.4 becomes 1.0 and -0.2 becomes 0.
        if (const auto v = doubleParam(params, "fadeSeconds"); v && !std::isnan(*v))
            item.fade = std::clamp(*v, 0.0, kMaxFadeSeconds);
        if (const auto v = boolParam(params, "flexible")) item.flexibleMatch = *v;
        hint("startHint", item.startHint);
        hint("endHint", item.endHint);
        // The same treatment with the radius limits: 0.2 becomes 1 and 500 becomes 300. The answer
        // reports the value in use.
        if (const auto v = doubleParam(params, "searchRadius"); v && !std::isnan(*v))
            item.searchRadius = std::clamp(*v, kMinRadius, kMaxRadius);
        hint("startClipHint", item.startClipHint);
        hint("endClipHint", item.endClipHint);
        if (const auto v = doubleParam(params, "clipSearchRadius"); v && !std::isnan(*v))
            item.clipSearchRadius = std::clamp(*v, kMinRadius, kMaxRadius);
    });
    // The options are stored by now, and a refusal does not undo them. The client can repeat the
    // call with the repair alone once the audio is free.
    const Outcome<> started = env->repair().matchRepair(id);
    if (!started) co_return CommandResult::fail(ControlError::notReady(started.text()));
    auto waiting = waitForMatch(env, id, u"re-match"_qs);
    const Result<void, ControlError> matched = co_await waiting;
    if (!matched) co_return CommandResult::fail(matched.error());
    co_return itemResult(*env, id);
}

QCoro::Task<CommandResult> auditionRepairCommand(ControlAPI& api, json params) {
    QPointer<AppEnvironment> env(&api.env());
    const auto found = repairForParams(*env, params);
    if (!found) co_return CommandResult::fail(found.error());
    // Without the parameter the join at the start is played.
    const bool ending = boolParam(params, "ending").value_or(false);
    auto auditioning = env->repair().previewRepair(found.value().id, ending);
    // The outcome is not read: whether the audition plays is left for the status to show.
    co_await auditioning;
    if (!env) co_return CommandResult::fail(ControlError::failed(kClosed));
    co_return CommandResult::ok(statusJSON(*env));
}

QCoro::Task<CommandResult> setRepairReviewedCommand(ControlAPI& api, json params) {
    AppEnvironment& env = api.env();
    const auto found = repairForParams(env, params);
    if (!found) co_return CommandResult::fail(found.error());
    const auto reviewed = boolParam(params, "reviewed");
    if (!reviewed)
        co_return CommandResult::fail(ControlError::badParams(u"'reviewed' must be a boolean"_qs));
    const QUuid id = found.value().id;
    env.repair().setReviewed(id, *reviewed);
    // Nothing was awaited since the item was found, but it is still read again, because `found`
    // holds the box as it was before.
    co_return itemResult(env, id);
}

QCoro::Task<CommandResult> applyRepairCommand(ControlAPI& api, json params) {
    QPointer<AppEnvironment> env(&api.env());
    const auto found = repairForParams(*env, params);
    if (!found) co_return CommandResult::fail(found.error());
    // Refers to the copy inside `found`, which lives in the coroutine's frame. The id therefore
    // stays usable after the await, even if the repair has left the list by then.
    const TransitionRepairItem& item = found.value();
    // Asked beforehand because the outcome of the splice below is not read. Without this test a
    // refused splice would be answered as a success with an unchanged item.
    if (const Outcome<> admitted = env->repair().replaceAdmission(item.id); !admitted)
        co_return CommandResult::fail(ControlError::notReady(admitted.text()));
    // The splice ends as an outcome: its failure shows in the item's state and summary.
    auto splicing = env->repair().replaceTransition(item.id);
    co_await splicing;
    if (!env) co_return CommandResult::fail(ControlError::failed(kClosed));
    co_return itemResult(*env, item.id);
}

QCoro::Task<CommandResult> applyAllRepairsCommand(ControlAPI& api, json) {
    QPointer<AppEnvironment> env(&api.env());
    // Comes before the look at the single repairs, so that a busy application is reported as such
    // and not as something the repairs are missing.
    if (const auto admitted = repairWorkAdmitted(*env); !admitted)
        co_return CommandResult::fail(admitted.error());
    // Matched repairs of which none can be spliced: say what they are missing rather than
    // answer success with nothing changed.
    QStringList missing;
    bool any = false;
    // Asks about each repair what apply_repair would ask. Only those in the ready state add a
    // reason, as the others have no finished match to apply, and a reason shared by several is
    // kept once: three repairs refused with two different texts give two.
    for (const TransitionRepairItem& it : env->repair().repairs()) {
        const Outcome<> admitted = env->repair().replaceAdmission(it.id);
        if (admitted)
            any = true;
        else if (it.state == TransitionRepairItem::State::ready &&
                 !missing.contains(admitted.text()))
            missing.append(admitted.text());
    }
    // One repair that can be spliced is enough to go on. An empty list, or one with no ready
    // repair, also goes on: there is no reason to give, and the answer is the list as it stands.
    if (!any && !missing.isEmpty())
        co_return CommandResult::fail(
            ControlError::notReady(u"No repair can be applied. "_qs + missing.join(u" "_qs)));
    auto splicing = env->repair().replaceAllTransitions();
    co_await splicing;
    if (!env) co_return CommandResult::fail(ControlError::failed(kClosed));
    // The whole list is the answer, because how each splice ended is found in the state and
    // summary of its item.
    co_return CommandResult::ok(stackJSON(*env));
}

QCoro::Task<CommandResult> removeRepairCommand(ControlAPI& api, json params) {
    AppEnvironment& env = api.env();
    const auto found = repairForParams(env, params);
    if (!found) co_return CommandResult::fail(found.error());
    // The list that comes back is what remains. Removing the same repair again is an error, as
    // repairForParams no longer finds it.
    env.repair().removeRepair(found.value().id);
    co_return CommandResult::ok(stackJSON(env));
}

// Shorthand for a property with nothing but a type: type("string") gives {"type": "string"}. The
// outer braces make the single pair an object.
json type(const char* name) {
    return {{"type", name}};
}

} // namespace

// The property names below are the strings the handlers read, so a name changed in one place must
// be changed in the other too.
void registerRepairCommands(ControlAPI& api) {
    api.add({"add_recording",
             "Add a re-recorded transition (wav / mp3 / flac) to the repair stack and wait for it "
             "to be matched against the mix.",
             {{"path", type("string")}},
             {"path"},
             addRecordingCommand});
    api.add({"list_repairs",
             "The repair stack with match results.",
             json::object(),
             {},
             listRepairsCommand});
    // Only the repair is required. The schema states no ranges; the handler clamps the fade and
    // the two radii, and reads a negative hint as clearing it.
    api.add({"set_repair_options",
             "Match level / tempo / pitch on a repair and re-match it. `startHint` / `endHint` say "
             "when each join is in the MIX; `startClipHint` / `endClipHint` say where it is in the "
             "RECORDING (needed when only part of the track was ever played). -1 clears a hint.",
             {{"repair", type("string")},
              {"matchLevel", type("boolean")},
              {"matchTempo", type("boolean")},
              {"matchPitch", type("boolean")},
              {"fadeSeconds", type("number")},
              {"flexible", type("boolean")},
              {"startHint", type("number")},
              {"endHint", type("number")},
              {"searchRadius", type("number")},
              {"startClipHint", type("number")},
              {"endClipHint", type("number")},
              {"clipSearchRadius", type("number")}},
             {"repair"},
             setRepairOptionsCommand});
    api.add({"audition_repair",
             "Play across one join of a repair: three seconds of old mix into the new recording "
             "(`ending: false`) or the reverse.",
             {{"repair", type("string")}, {"ending", type("boolean")}},
             {"repair"},
             auditionRepairCommand});
    // Both names are required, so the box is set to a given value and not toggled; repeating a
    // call leaves it as it is.
    api.add({"set_repair_reviewed",
             "Tick / untick the \"reviewed\" box on a repair (Apply all only takes reviewed ones).",
             {{"repair", type("string")}, {"reviewed", type("boolean")}},
             {"repair", "reviewed"},
             setRepairReviewedCommand});
    api.add({"apply_repair",
             "Splice one matched repair into the mix.",
             {{"repair", type("string")}},
             {"repair"},
             applyRepairCommand});
    // Takes no parameters: which repairs are spliced follows from their state and the reviewed
    // box, so set_repair_reviewed is the way to choose them.
    api.add({"apply_all_repairs",
             "Splice every ready, reviewed repair, latest first.",
             json::object(),
             {},
             applyAllRepairsCommand});
    api.add({"remove_repair",
             "Take a repair off the stack.",
             {{"repair", type("string")}},
             {"repair"},
             removeRepairCommand});
}

} // namespace morrowdale
