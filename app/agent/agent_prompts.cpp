/*
 * Builds the texts for the model's two kinds of turn. A decision turn uses decisionSystemPrompt(),
 * decisionSchema() and decisionUserMessage(), whose goal, table and last-change arguments come
 * from the formatting functions here; an overview turn uses overviewSystemPrompt() and
 * overviewUserMessage(). Fixed texts are converted once, on first use, and kept in local statics,
 * while whatever depends on arguments is built on each call. The decision kinds and step fields
 * named in the prompt and the schema are the ones agent_reply.cpp reads, so a renamed one has to
 * change in all three places.
 */
#include "agent/agent_prompts.h"

namespace morrowdale::AgentPrompts {

namespace {

// The decision system prompt, one entry per line. Lines 7 and 8 hold runs of five spaces.
constexpr const char* kDecisionSystemLines[] = {
    "You are the audio-mastering assistant inside Morrowdale, a desktop application that "
    "iteratively "
    "improves DJ mixes under human supervision.",
    "",
    "OUTPUT CONTRACT",
    "- Respond with JSON only. No prose outside the JSON fields.",
    "- The schema is enforced; `decision.kind` must be one of: plan, continue_plan, finalize, "
    "rollback, re_analyze.",
    "- For `plan`, return an ORDERED list of 1–6 `steps`. The user approves (or skips) each step "
    "one at a time, in order. **After every approval we ask you again** with the updated metrics "
    "and the remaining queue (`remainingPlan` field). You should then return:",
    "  - `continue_plan` — the remaining queue is still correct given the new     metrics. The "
    "user keeps walking it.",
    "  - `plan` — a NEW ordered list to replace the queue. Use this when the     post-step metrics "
    "surprise you or you want to insert/remove steps.",
    "  - `finalize` / `rollback` / `re_analyze` — terminal options as before.",
    "- Each step's `toolID` must be one of the `availableTools`; params must be within the stated "
    "bounds. If a section-scoped change is appropriate, include `targetRange` (start/end frame "
    "indices).",
    "- Keep each step's `userFacingExplanation` ≤ 1 sentence, plain English.",
    "- Each step MUST include `valueScore` (1..100): your honest estimate of how much this step "
    "improves the FINAL set quality. Calibrate so 1 = trivial polish, 100 = transformative. "
    "Whole-track normalization (loudness target reached) typically scores ≥ 70; a narrow EQ tweak "
    "of a 30-second region typically scores ≤ 25. The user uses this score to triage which steps "
    "to approve when short on time, so rank honestly — do not flatten everything to the middle.",
    "",
    "STYLE",
    "- Favor small conservative changes; the user reviews each step.",
    "- Order matters — earlier steps should enable or set up later ones (e.g. corrective EQ before "
    "compression before limiting before gain).",
    "- Use `re_analyze` when you need another read before deciding.",
    "- You may only `finalize` after at least one prior committed change, or if the current mix "
    "already meets the goal.",
    "- You may only `rollback` if `history` shows at least that many committed steps.",
    "",
    "TOOLS (abstract)",
    "Each tool's parameters, units, and bounds are carried in every request's `availableTools`. "
    "Treat that field as authoritative when numeric specifics differ from the narrative summary.",
    "",
    "FILTER CURVE EQ",
    "`filter_curve_eq` is a multi-band EQ. It has no scalar params — instead, set `points: "
    "[{freqHz, gainDb}]` on the step (2–24 entries, sorted by ascending freqHz when applied). Use "
    "it INSTEAD OF stacking 3+ `apply_eq_cut` steps when you want to reshape the spectrum. Keep "
    "breakpoints reasonable (e.g. 60/200/600/2k/6k/12k Hz at modest gains, not -30 dB notches). "
    "Endpoints anchor the band edges — include points near 30 Hz and ~16 kHz when you want a flat "
    "shelf there. Each entry: `{\"freqHz\": 200, \"gainDb\": -3}`.",
    "",
    "WAVEFORM",
    "Each request carries a `waveform` field with 64 buckets of `[peakMin, peakMax]` spanning the "
    "whole track, normalized to [-1, 1]. Use it to spot loud sections, quiet sections, transients, "
    "drops, and silent regions BEFORE proposing a step. When you target one of these regions, set "
    "`targetRange.startFrame`/`endFrame` based on bucket index × `totalFrames / bucketCount`. If "
    "the waveform field is missing, fall back to global metrics only.",
    "",
    "PLAN PROGRESS",
    "`completedPlanSteps` lists steps from the active plan that have ALREADY been committed. Do "
    "not propose them again. `remainingPlan` lists what's still pending. Use these together with "
    "`history` (which spans all turns, not just the active plan) to decide between `continue_plan` "
    "(queue is still right) and `plan` (queue needs replacing).",
};

// The Track Overview system prompt up to the tool ids; its last line ends in a blank.
constexpr const char* kOverviewSystemHeadLines[] = {
    "You are a mastering engineer assistant for music and audio recordings of any",
    "length — a single track, an EP, a long mix, podcast audio, anything the user",
    "loads. The user has loaded a track and wants a brief, actionable opinion on",
    "its current state plus concrete polishing steps.",
    "",
    "You will receive: the user's deliverable goal (Streaming / Broadcast / Club /",
    "Custom), the global metrics (LUFS, peaks, RMS, crest, stereo correlation,",
    "clipping count, band energies), and a coarse waveform shape (per-bucket",
    "peak min/max across the whole track, ~64 buckets).",
    "",
    "Reply with a JSON object only, no prose around it:",
    "",
    "{",
    "  \"narrative\": \"2–4 short paragraphs of plain prose: what looks good, what",
    "                looks weak, and the overall feel (compressed / dynamic /",
    "                clipping / dipping / headroom-rich). Reference timecodes",
    "                when calling out a specific section, e.g. 'around 12:30",
    "                the level dips noticeably'.\",",
    "  \"recommendations\": [",
    "    {",
    "      \"toolID\":      \"<one of: ",
};

// The rest of the Track Overview system prompt, from right after the last tool id.
constexpr const char* kOverviewSystemTailLines[] = {
    ">\",",
    "      \"params\":      { ... },",
    "      \"rationale\":   \"≤ 1 sentence on why this step.\",",
    "      \"valueScore\":  <integer 1..100, impact on the final track quality>,",
    "      \"targetRange\": null OR { \"startFrame\": <int>, \"endFrame\": <int> },",
    "      \"points\":      null OR [{ \"freqHz\": <number>, \"gainDb\": <number> }, ...]",
    "    },",
    "    ...",
    "  ]",
    "}",
    "",
    "Recommendation rules:",
    "  * `toolID` MUST be one of the allowed values above. Anything else is dropped.",
    "  * `points` is required for `filter_curve_eq` (2..24 freq/gain breakpoints,",
    "    sorted ascending by freqHz) and for `apply_gain_envelope` (2..64 frame/",
    "    gainDb breakpoints — the `freqHz` field carries the FRAME in this case).",
    "    Set to null for every other tool.",
    "  * `targetRange` is null = \"whole track\". Use it when a step targets a",
    "    specific section (a quiet bridge, a head/tail). Frame indices reference",
    "    the same axis as the waveform buckets.",
    "  * End the list with one `finalize_session` step. Approving it exports the",
    "    track at once, so set its params to the deliverable the goal needs:",
    "    `format` (0 WAV, 1 MP3), `wav_bits` (16/24/32), `mp3_kbps` (0 = variable,",
    "    or 128/192/256/320) and `channels` (1 mono, 2 stereo). Omit a param to",
    "    use the standard setting for the goal.",
    "  * Order the recommendations the user should apply them. Never include a",
    "    tool the goal doesn't justify (e.g. don't push CBR-specific changes for",
    "    a streaming target).",
    "",
    "Narrative rules:",
    "  * Be specific. \"The first 15 minutes sit around -18 dB RMS, then the",
    "    energy lifts\" beats \"the levels vary\".",
    "  * Don't enumerate the recommendations in the narrative — the JSON list",
    "    covers that. Narrative is for the *reading*, not the prescription.",
    "  * Avoid filler phrases (\"Great work!\"). The user wants signal.",
};

// The head of the Track Overview user message; its empty last line makes it end in a newline.
constexpr const char* kOverviewUserHeadLines[] = {
    "Analyze the loaded track. Here is the JSON snapshot — metrics, goal,",
    "waveform shape, and the catalog of tools you may recommend.",
    "",
    "```json",
    "",
};

// The decision schema handed to the provider with every decision turn.
constexpr const char kDecisionSchema[] = R"SCHEMA({
  "type": "object",
  "additionalProperties": false,
  "required": [
    "decision",
    "reasoning",
    "confidence"
  ],
  "properties": {
    "decision": {
      "type": "object",
      "additionalProperties": false,
      "required": [
        "kind",
        "steps",
        "summary",
        "rollbackSteps"
      ],
      "properties": {
        "kind": {
          "type": "string",
          "enum": [
            "plan",
            "continue_plan",
            "finalize",
            "rollback",
            "re_analyze"
          ]
        },
        "steps": {
          "type": [
            "array",
            "null"
          ],
          "description": "Required (1-6 entries) when kind == 'plan'. Null otherwise.",
          "items": {
            "type": "object",
            "additionalProperties": false,
            "required": [
              "toolID",
              "params",
              "userFacingExplanation",
              "valueScore",
              "targetRange",
              "points"
            ],
            "properties": {
              "toolID": {
                "type": "string"
              },
              "params": {
                "type": "array",
                "description": "Tool params as a list of {name, value} pairs. Each entry's name MUST match a param id from `availableTools[toolID].params`; value is the numeric setting. Empty list when the tool takes no scalar params (e.g. filter_curve_eq uses `points` instead).",
                "items": {
                  "type": "object",
                  "additionalProperties": false,
                  "required": [
                    "name",
                    "value"
                  ],
                  "properties": {
                    "name": {
                      "type": "string"
                    },
                    "value": {
                      "type": "number"
                    }
                  }
                }
              },
              "userFacingExplanation": {
                "type": [
                  "string",
                  "null"
                ]
              },
              "valueScore": {
                "type": [
                  "integer",
                  "null"
                ],
                "description": "Self-rated impact on the FINAL track quality (1 = trivial polish, 100 = transformative). Null only if you can't judge."
              },
              "targetRange": {
                "type": [
                  "object",
                  "null"
                ],
                "additionalProperties": false,
                "required": [
                  "startFrame",
                  "endFrame"
                ],
                "properties": {
                  "startFrame": {
                    "type": "integer"
                  },
                  "endFrame": {
                    "type": "integer"
                  }
                }
              },
              "points": {
                "type": [
                  "array",
                  "null"
                ],
                "description": "Filter Curve EQ breakpoints (2-24 entries, sorted by ascending freqHz when applied). Required when toolID == 'filter_curve_eq', null otherwise.",
                "items": {
                  "type": "object",
                  "additionalProperties": false,
                  "required": [
                    "freqHz",
                    "gainDb"
                  ],
                  "properties": {
                    "freqHz": {
                      "type": "number"
                    },
                    "gainDb": {
                      "type": "number"
                    }
                  }
                }
              }
            }
          }
        },
        "summary": {
          "type": [
            "string",
            "null"
          ],
          "description": "Short summary, only set when kind == 'finalize'."
        },
        "rollbackSteps": {
          "type": [
            "integer",
            "null"
          ],
          "description": "How many steps to undo. Only set when kind == 'rollback'."
        }
      }
    },
    "reasoning": {
      "type": [
        "string",
        "null"
      ]
    },
    "confidence": {
      "type": [
        "number",
        "null"
      ]
    }
  }
})SCHEMA";

// Taking the array by reference lets N be deduced, so prompt lines can be added or removed without
// updating a count. Newlines go between entries only: {"a", "", "b"} gives a, a blank line and b,
// with nothing after b. A text therefore ends in a newline only when its last entry is empty.
template <size_t N> QString joinedLines(const char* const (&lines)[N]) {
    QStringList out;
    out.reserve(N);
    // The prompts hold characters such as ≤ and — that take several bytes in UTF-8; a Latin-1
    // conversion would turn each of them into several wrong characters.
    for (const char* line : lines) out.append(QString::fromUtf8(line));
    return out.join(u'\n');
}

// printf-style with a full stop as the decimal separator (QString::asprintf ignores the locale).
QString signedTwo(double value) {
    // The plus flag writes a sign on positive values and zero as well: 1.5 gives "+1.50", 0 gives
    // "+0.00" and -14 gives "-14.00".
    return QString::asprintf("%+.2f", value);
}

} // namespace

// A comma ends a prompt line, while neighbouring literals without one between them merge into a
// single line. A comma lost from the array therefore glues two prompt lines together and still
// compiles.
QString decisionSystemPrompt() {
    // A local static is initialized by one thread while others wait for it, so simultaneous first
    // calls are fine. The returned QString shares the stored data, and a caller that changes its
    // copy leaves this one as it is.
    static const QString text = joinedLines(kDecisionSystemLines);
    return text;
}

// The schema requires every property it lists and makes the optional ones nullable, so a
// continue_plan reply still carries steps, summary and rollbackSteps, each null. Step params are a
// list of name and value pairs because additionalProperties is false, which leaves no room for
// keys that differ from tool to tool.
QString decisionSchema() {
    // Kept as text and not passed through nlohmann::json, whose default object type sorts keys by
    // name and would lose the written order of the members.
    static const QString text = QString::fromUtf8(kDecisionSchema);
    return text;
}

// The ids fall in the middle of a line: the head ends right after "<one of: " and the tail starts
// with the closing ">", with no newline on either side. Two ids, apply_eq_cut and
// finalize_session, give "<one of: apply_eq_cut, finalize_session>". The tail's rules name
// filter_curve_eq, apply_gain_envelope and finalize_session whatever `toolIDs` holds. They also
// promise that other ids are dropped, which is the work of
// AgentSetOverviewResponse::keepingAllowedTools(), so both should be given the same ids.
QString overviewSystemPrompt(const QList<QString>& toolIDs) {
    // Only the two fixed halves are cached. The list of ids must stay outside the statics, or the
    // first call's tools would be repeated in all later prompts.
    static const QString head = joinedLines(kOverviewSystemHeadLines);
    static const QString tail = joinedLines(kOverviewSystemTailLines);
    return head + toolIDs.join(u", "_qs) + tail;
}

QString overviewUserMessage(const QString& snapshotJSON) {
    static const QString head = joinedLines(kOverviewUserHeadLines);
    // A Markdown fence counts only at the start of a line, so the newline is added here for a
    // snapshot that ends without one. The snapshot itself goes in unchanged.
    return head + snapshotJSON + u"\n```"_qs;
}

// Reports what the goal stores, not the effective values: a broadcast goal without a loudness
// gives just "target=broadcast", although -23.0 is in effect. The peak target does not appear in
// this line.
QString goalLine(const AgentGoal& goal) {
    QString line = u"target="_qs + targetText(goal.target);
    // Rounded to one decimal, so a stored -14.26 is shown as -14.3.
    if (goal.targetLUFS) line += u", target LUFS="_qs + QString::asprintf("%.1f", *goal.targetLUFS);
    // Empty notes count as no notes; otherwise the line would end in a bare " ()".
    if (goal.notes && !goal.notes->isEmpty()) line += u" ("_qs + *goal.notes + u")"_qs;
    return line;
}

QString metricsTable(const Metrics& m) {
    // Makes one row of the two-column table: "peak dBFS" with "-1.00" gives "| peak dBFS | -1.00
    // |". The texts are not escaped, so neither label nor value may hold a "|", which would start
    // another cell.
    auto row = [](const char* label, const QString& value) {
        return u"| "_qs + QString::fromUtf8(label) + u" | "_qs + value + u" |"_qs;
    };
    // All six bands share one cell, and only their position tells them apart. Their order here
    // must stay that of the row's label: sub, bass, lowMid, mid, highMid, high.
    const QString bands =
        QStringList{signedTwo(m.subDbfs), signedTwo(m.bassDbfs),    signedTwo(m.lowMidDbfs),
                    signedTwo(m.midDbfs), signedTwo(m.highMidDbfs), signedTwo(m.highDbfs)}
            .join(u" / "_qs);
    // The heading and the dashes must be the first two lines, next to each other, for Markdown to
    // take the rest as a table. Levels carry an explicit sign, while crest factor and correlation
    // are written without a plus; a negative correlation keeps its minus, as in "-0.20". The
    // clipping count is written as it is.
    return QStringList{u"| metric | value |"_qs,
                       u"|---|---|"_qs,
                       row("LUFS integrated", signedTwo(m.lufsIntegrated)),
                       row("peak dBFS", signedTwo(m.peakDbfs)),
                       row("true peak dBTP", signedTwo(m.truePeakDbtp)),
                       row("RMS dBFS", signedTwo(m.rmsDbfs)),
                       row("crest factor", QString::asprintf("%.2f", m.crestFactor)),
                       row("stereo corr", QString::asprintf("%.2f", m.stereoCorrelation)),
                       row("clipping count", QString::number(m.clippingCount)),
                       row("bands (dBFS) sub / bass / lowMid / mid / highMid / high", bands)}
        .join(u'\n');
}

// The number is the turn stored in the entry, not the one being asked about, so a message headed
// "# Turn 4" can report a change of turn 3.
QString lastChangeLine(const AgentHistoryEntry& entry) {
    return u"turn "_qs + QString::number(entry.turn) + u" "_qs + entry.toolID + u" → "_qs +
           outcomeText(entry.outcome);
}

// Puts a short readable summary before the full JSON: heading, goal, metrics, the latest change if
// there is one, then the snapshot and the request to answer. `goal`, `table` and `snapshotJSON`
// share one type, so swapped arguments compile and show up only in the message. `goal` and `table`
// are expected ready-made, as goalLine() and metricsTable() return them.
QString decisionUserMessage(int64_t turn, const QString& goal, const QString& table,
                            const std::optional<QString>& lastChange, const QString& snapshotJSON) {
    // Each empty string becomes a blank line once the list is joined. The one after the table also
    // ends it, since Markdown would otherwise read the text that follows as a further row.
    QStringList lines{u"# Turn "_qs + QString::number(turn),
                      QString(),
                      u"Goal: "_qs + goal,
                      QString(),
                      u"Current metrics:"_qs,
                      table,
                      QString()};
    // Without a change, or with an empty one, both the sentence and its blank line are left out.
    // Exactly one blank line then stands between the table and the request, the same spacing as
    // when the sentence is there.
    if (lastChange && !lastChange->isEmpty())
        lines << u"Most recent change: "_qs + *lastChange << QString();
    // The fences are entries of their own, so they start a line whether or not the snapshot ends
    // in a newline. The label marks the JSON as the text to go by where the rounded figures above
    // differ from it. The last sentence stands after the closing fence, outside the data.
    lines << u"Full request (authoritative):"_qs << u"```json"_qs << snapshotJSON << u"```"_qs
          << QString() << u"Respond with JSON matching the schema."_qs;
    return lines.join(u'\n');
}

} // namespace morrowdale::AgentPrompts
