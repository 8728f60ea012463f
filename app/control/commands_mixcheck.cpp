// The mix-check commands: running the check, the list's filters, listing and judging flags,
// revealing and playing a flag, and the flag report as a file or as text. They read the state
// and call its operations exactly as the mix-check panel does.
#include "control/control_api.h"
#include "control/control_params.h"
#include "control/control_status.h"
#include "control/mixcheck_control_json.h"
#include "core/app_environment.h"
#include "document/audio_document.h"
#include "mixcheck/mix_check_session.h"
#include "mixcheck/mix_issue_report.h"

#include <QFileInfo>
#include <QPointer>

namespace morrowdale {

namespace {

using json = nlohmann::json;

// A coroutine that stays suspended for as long as the check takes. After the await it works
// through `env` alone, and it reads the flags and their revision with no suspension between them,
// so the two belong to the same moment.
QCoro::Task<CommandResult> scanMixCommand(ControlAPI& api, json) {
    // The environment can be destroyed while the check runs. QPointer turns null then, which the
    // test after the await relies on; a plain reference would dangle.
    QPointer<AppEnvironment> env(&api.env());
    if (!env->document().audio())
        co_return CommandResult::fail(ControlError::notReady(u"No audio loaded."_qs));
    // Starts a check unless one runs (then its end is the answer) or an edit is being applied
    // (then the flags as they stand are).
    auto scanning = env->mixCheck().scanMix();
    const Outcome<> scanned = co_await scanning;
    if (!env) co_return CommandResult::fail(ControlError::failed(u"The application closed."_qs));
    // The audio can go away after the test at the top. That refusal gets the same kind of error as
    // the first test, not ready; any other refusal or failure is answered as failed below.
    if (scanned.isRefused() && scanned.refusal() == Outcome<>::Refusal::noAudio)
        co_return CommandResult::fail(ControlError::notReady(scanned.text()));
    if (!scanned) co_return CommandResult::fail(ControlError::failed(scanned.text()));
    co_return CommandResult::ok({{"flags", flagsJSON(env->mixCheck().mixIssues())},
                                 {"revision", env->mixCheck().mixScanRevision()}});
}

// Each filter is set on its own: a parameter that yields no value leaves its filter as it was, so
// a call without parameters just reports. Nothing is awaited here, so a plain reference to the
// environment is enough.
QCoro::Task<CommandResult> setFlagFilterCommand(ControlAPI& api, json params) {
    AppEnvironment& env = api.env();
    if (const auto likely = boolParam(params, "likelyOnly"))
        env.mixCheck().setMixFilterLikelyOnly(*likely);
    // The schema admits only the filter's three names.
    if (const auto noise = stringParam(params, "noise"))
        if (const auto filter = mixNoiseFilterFromText(*noise))
            env.mixCheck().setMixFilterNoise(*filter);
    // Read back from the session instead of echoing the parameters, so the answer also covers a
    // filter this call did not set.
    co_return CommandResult::ok(
        {{"likelyOnly", env.mixCheck().mixFilterLikelyOnly()},
         {"noise", mixNoiseFilterText(env.mixCheck().mixFilterNoise()).toStdString()},
         {"hiddenKinds", hiddenKindsJSON(env)},
         {"visible", env.mixCheck().filteredMixIssues().size()}});
}

// The kinds a list of raw names asks for; none (no kind filter) when not given. The schema
// admits only the raw names.
std::optional<QSet<MixIssueKind>> kindsParam(const json& params) {
    const auto it = params.find("kinds");
    // No list and an empty list differ: without an array there is no kind filter at all, while an
    // empty array gives an empty set, which makes list_flags drop every flag.
    if (it == params.end() || !it->is_array()) return std::nullopt;
    QSet<MixIssueKind> kinds;
    for (const json& name : *it)
        if (name.is_string())
            if (const auto kind =
                    mixIssueKindFromText(QString::fromStdString(name.get<std::string>())))
                kinds.insert(*kind);
    return kinds;
}

// Built from kAllMixIssueKinds, so the schema's enum and the error text of list_flags stay in step
// with each other. The names must be ones mixIssueKindFromText reads back, or kindsParam would
// skip them.
json kindNames() {
    json names = json::array();
    for (MixIssueKind kind : kAllMixIssueKinds)
        names.push_back(mixIssueKindText(kind).toStdString());
    return names;
}

QCoro::Task<CommandResult> listFlagsCommand(ControlAPI& api, json params) {
    const AppEnvironment& env = api.env();
    const bool includeNoise = boolParam(params, "includeNoise").value_or(false);
    const bool visibleOnly = boolParam(params, "visibleOnly").value_or(false);
    // `visibleOnly` wins over `includeNoise`: with both true, the user's filters alone decide. The
    // list is a value of its own, so removing kinds from it below leaves the session's flags
    // alone.
    QList<MixIssue> list = visibleOnly    ? env.mixCheck().filteredMixIssues()
                           : includeNoise ? env.mixCheck().mixIssues()
                                          : env.mixCheck().nonNoiseIssues();
    // Narrows whichever list was picked above. With `kinds` = ["loop"], two loops and a pitch dip
    // come down to the two loops; with `visibleOnly` as well, a loop the user's filters hide stays
    // out.
    if (const auto wanted = kindsParam(params))
        list.removeIf([&](const MixIssue& issue) { return !wanted->contains(issue.kind); });
    // `current` compares the revision the check ran on with the document's present one. Once they
    // differ the flags are still listed, but with `current` false, so a client can tell that they
    // describe earlier audio.
    co_return CommandResult::ok(
        {{"flags", flagsJSON(list)},
         {"current", env.mixCheck().mixScanRevision() == env.document().waveformRevision()},
         {"hiddenKinds", hiddenKindsJSON(env)}});
}

QCoro::Task<CommandResult> setFlagNoiseCommand(ControlAPI& api, json params) {
    AppEnvironment& env = api.env();
    auto found = flagForParams(env, params);
    if (!found) co_return CommandResult::fail(found.error());
    // A copy, so that it outlasts whatever setting the mark does to the session's list. Its id
    // finds the flag again afterwards.
    const MixIssue flag = found.value();
    const std::optional<bool> noise = boolParam(params, "noise");
    if (!noise)
        co_return CommandResult::fail(ControlError::badParams(u"'noise' must be a Boolean"_qs));
    env.mixCheck().setIssueNoise(flag.id, *noise);
    // Looks the flag up again so that the answer carries the new mark. If its id is no longer in
    // the list, the copy taken before the change is the answer, with the mark it had then.
    for (const MixIssue& issue : env.mixCheck().mixIssues())
        if (issue.id == flag.id) co_return CommandResult::ok(flagJSON(issue));
    co_return CommandResult::ok(flagJSON(flag));
}

QCoro::Task<CommandResult> revealFlagCommand(ControlAPI& api, json params) {
    AppEnvironment& env = api.env();
    auto found = flagForParams(env, params);
    if (!found) co_return CommandResult::fail(found.error());
    env.mixCheck().revealIssue(found.value());
    co_return CommandResult::ok(statusJSON(env));
}

// Takes the same path as reveal_flag: find the flag, hand it to the session, answer with the
// status. Nothing is awaited, so the answer does not wait for the playback to end.
QCoro::Task<CommandResult> listenFlagCommand(ControlAPI& api, json params) {
    AppEnvironment& env = api.env();
    auto found = flagForParams(env, params);
    if (!found) co_return CommandResult::fail(found.error());
    env.mixCheck().listenToIssue(found.value());
    co_return CommandResult::ok(statusJSON(env));
}

QCoro::Task<CommandResult> exportFlagsCommand(ControlAPI& api, json params) {
    AppEnvironment& env = api.env();
    const std::optional<QString> given = stringParam(params, "path");
    if (!given) co_return CommandResult::fail(notAString("path"));
    // A relative path is resolved against the application's working directory, not the client's.
    // The absolute form is both what is written to and what is reported, so the client learns
    // where the file went.
    const QString path = QFileInfo(*given).absoluteFilePath();
    // Leaving it out means the flags on screen, the opposite of list_flags, where the user's
    // filters apply only on request.
    const bool visibleOnly = boolParam(params, "visibleOnly").value_or(true);
    // Judged by this write alone: a file left at the path by an earlier export proves nothing.
    if (const Outcome<> exported = env.mixCheck().exportFlags(path, visibleOnly); !exported)
        co_return CommandResult::fail(ControlError::failed(exported.text()));
    co_return CommandResult::ok(
        {{"path", path.toStdString()}, {"flags", env.mixCheck().mixIssues().size()}});
}

QCoro::Task<CommandResult> flagsTextCommand(ControlAPI& api, json params) {
    const AppEnvironment& env = api.env();
    const bool visibleOnly = boolParam(params, "visibleOnly").value_or(true);
    // With `visibleOnly` false this is the whole list, noise-marked flags included, not the
    // noise-free list that list_flags starts from.
    const QList<MixIssue> list =
        visibleOnly ? env.mixCheck().filteredMixIssues() : env.mixCheck().mixIssues();
    co_return CommandResult::ok(
        {{"text", MixIssueReport::plainText(list, env.mixCheck().sourceFileName(),
                                            env.mixCheck().sourceDurationSeconds())
                      .toStdString()}});
}

// The schema property for a flag id. It returns a new object each time, so a caller can add
// further properties to its own, as set_flag_noise does below.
json flagParam() {
    return {{"flag", {{"type", "string"}, {"description", "flag id"}}}};
}

} // namespace

// Each entry gives the name, the description, the parameter properties, the names of the required
// parameters and the handler; some add a message per parameter. The property names must match the
// strings the handlers read, since nothing but that spelling links the two.
void registerMixCheckCommands(ControlAPI& api) {
    api.add({"scan_mix",
             "Run the mix check (silence, dropouts, gaps, loops, timing jumps, beat clashes, "
             "platter / jog touches, tempo changes) and return the flags. Takes about a minute "
             "per two hours of audio.",
             json::object(),
             {},
             scanMixCommand});
    api.add({"set_flag_filter",
             "The list's filters, as the user sees them (persisted): `likelyOnly` (≥ 70 % only) "
             "and `noise` = open | noiseOnly | all. Copy / text export / `visibleOnly` follow "
             "them.",
             {{"likelyOnly", {{"type", "boolean"}}},
              {"noise", {{"type", "string"}, {"enum", {"open", "noiseOnly", "all"}}}}},
             {},
             setFlagFilterCommand,
             {{"noise", u"noise must be open, noiseOnly or all"_qs}}});
    // The error text is made from the same names as the enum. The compact dump has no space after
    // its commas, so ["loop","pitch dip"] is turned into ["loop", "pitch dip"] for reading; the
    // replace looks for the quotes too, so a comma inside a name would be left alone.
    api.add(
        {"list_flags",
         "The current flags. Noise-marked ones are included when `includeNoise` is true; "
         "`visibleOnly` gives exactly the list on screen (the user's filters); `kinds` keeps "
         "only those kinds (raw names, e.g. \"loop\", \"pitch dip\"). `hiddenKinds` lists "
         "the kinds the UI is hiding.",
         {{"includeNoise", {{"type", "boolean"}}},
          {"visibleOnly", {{"type", "boolean"}}},
          {"kinds", {{"type", "array"}, {"items", {{"type", "string"}, {"enum", kindNames()}}}}}},
         {},
         listFlagsCommand,
         {{"kinds", u"unknown kind in `kinds`; use one of "_qs +
                        QString::fromStdString(kindNames().dump(-1, ' ', false))
                            .replace(u"\",\""_qs, u"\", \""_qs)}}});
    json noiseParams = flagParam();
    noiseParams["noise"] = {{"type", "boolean"}};
    api.add({"set_flag_noise",
             "Mark a flag as noise (not a problem) or bring it back. Remembered with the project "
             "and tagged in the export.",
             noiseParams,
             {"flag", "noise"},
             setFlagNoiseCommand});
    api.add({"reveal_flag",
             "Select a flag and zoom the waveform to it.",
             {{"flag", {{"type", "string"}}}},
             {"flag"},
             revealFlagCommand});
    api.add({"listen_flag",
             "Play from two seconds before a flag.",
             {{"flag", {{"type", "string"}}}},
             {"flag"},
             listenFlagCommand});
    api.add({"export_flags",
             "Write the flag list as text (the flags on screen, or every flag with `visibleOnly: "
             "false`), or as JSON when the path ends in .json (always every flag, noise tagged — "
             "the corpus feed).",
             {{"path", {{"type", "string"}}}, {"visibleOnly", {{"type", "boolean"}}}},
             {"path"},
             exportFlagsCommand});
    api.add({"flags_text",
             "The flag list as text: the flags on screen (what Copy puts on the clipboard), or "
             "every flag with `visibleOnly: false`.",
             {{"visibleOnly", {{"type", "boolean"}}}},
             {},
             flagsTextCommand});
}

} // namespace morrowdale
