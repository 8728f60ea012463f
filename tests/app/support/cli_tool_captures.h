/*
 * Serves recorded runs of three command-line tools as a read-only table, so that code which reads
 * such output can be exercised without starting a tool. Each row pairs both output streams with
 * the exit status of the same run, because a single one of them does not tell the outcome:
 * failures appear as JSON on standard output, as JSON or plain text on standard error, and under
 * several status numbers. The rows are grouped by tool, and some belong together through a shared
 * session or thread id. The table is built on the first call and handed out by reference from then
 * on, with no lookup of its own, so a caller searches it by name.
 */
#pragma once
// What the real command-line tools printed (standard output, standard error, exit status), run
// offline against a loopback stand-in of their model services: Claude Code 2.1.346, Codex 0.171.0,
// Gemini CLI 0.61.0. Paths of the capturing machine are replaced by neutral ones.
#include <QByteArray>
#include <QString>

#include <vector>

namespace apptest {

// One finished run of a tool. Rows are written as brace lists without field names, so the order of
// the fields here is the order of the values in each row: a field inserted in the middle shifts
// the meaning of what follows it. Swapping name and what would still compile, as both are plain C
// strings. A row that left out the last value would get exit status 0 and so read as a run that
// succeeded.
struct CLICapture {
    // The key of the row: a tool prefix (claude, codex or gemini), then the case, as in
    // codex-lost-session. The names in the table are all different, and a new row has to keep that
    // so a search finds one run. This is a pointer to a string literal, which lives as long as the
    // program, so it can be kept without a copy. Compare the text, for instance through QByteArray
    // or strcmp, since == on two such pointers compares addresses.
    const char* name;
    // The situation in words, for a reader or a failure message. It is no key: "a first turn"
    // stands in three rows, one for each tool, and "the service refusing the request" is the text
    // of both claude-api-error and gemini-api-error.
    const char* what;
    // Standard output as undecoded bytes, empty when nothing was printed there. The claude replies
    // are one JSON object on one line, the codex ones a JSON object per line, the gemini ones a
    // single object over many lines without a final newline. An error in it needs care:
    // codex-reconnect-then-success has an error event, yet goes on to turn.completed and status 0,
    // while claude-api-error says subtype success beside is_error true and ends with 1.
    // gemini-help-reply has status 0 but holds usage text, so a zero status does not promise JSON.
    QByteArray stdoutBytes;
    // Standard error, already decoded to text, unlike the bytes above. Text here does not mean
    // failure: codex-first and gemini-first carry warnings and still end with 0. Where a run did
    // fail, the reason can sit behind such noise: codex-lost-session has a warning before its
    // error and a stack backtrace after it. The JSON error of gemini-not-signed-in fills the whole
    // stream, but in gemini-api-error the same kind of object comes last, after warnings and two
    // stack traces that contain braces themselves, so parsing from the first brace would not find
    // it.
    QString stderrText;
    // The status the process ended with; 0 in the rows where a reply or the help text came back.
    // Failures are not always 1: codex-dash-unfixed has 2, and the gemini rows use 41 for sign-in
    // trouble and 42 for session trouble. A status keeps only its low eight bits on Unix, which
    // fits gemini-api-error: its JSON gives code 400, and 400 - 256 = 144 is the number stored. So
    // compare with the code in the JSON only after the same reduction.
    int exitCode;
};

// Some rows only make sense in pairs. claude-first and claude-resumed share a session id, and the
// second cost is a running total: 0.00035 - 0.000175 = 0.000175 for the second turn alone. Its
// usage block still counts 10 input tokens while modelUsage has gone up to 20. codex-resumed
// likewise shows 20 and 10 tokens after 10 and 5 in codex-first. gemini-resumed reports 20 input
// tokens just as gemini-first does, the sum of 10 for the utility_router role and 10 for main. Ids
// or numbers edited in one row must stay in step with its partner.
inline const std::vector<CLICapture>& cliCaptures() {
    // Raw strings keep each character as typed, so the backslashes belong to the JSON, and a line
    // break before the closing mark is part of the output. Reindenting or trimming the text
    // therefore changes the data. The CAP mark is needed because the output itself contains a
    // parenthesis followed by a quote, as in "($0.00001)" in claude-budget, which would end an
    // unmarked raw string early. The byte arrays are made from C strings and stop at the first
    // zero byte, so output containing one would need an explicit length.
    static const std::vector<CLICapture> captures = {
        {"claude-first", "a first turn",
         R"CAP({"duration_api_ms":49,"stop_reason":"end_turn","session_id":"7cd40dcb-9758-42f8-8145-0ede7f24ded0","total_cost_usd":0.000175,"usage":{"input_tokens":10,"cache_creation_input_tokens":0,"cache_read_input_tokens":0,"output_tokens":5,"output_tokens_details":{"thinking_tokens":0},"server_tool_use":{"web_search_requests":0,"web_fetch_requests":0},"service_tier":"standard","cache_creation":{"ephemeral_1h_input_tokens":0,"ephemeral_5m_input_tokens":0},"inference_geo":"","iterations":[],"speed":"standard","fallback_credit":null},"modelUsage":{"claude-opus-4-7":{"inputTokens":10,"outputTokens":5,"cacheReadInputTokens":0,"cacheCreationInputTokens":0,"webSearchRequests":0,"costUSD":0.000175,"contextWindow":1000000,"maxOutputTokens":64000,"thinkingTokens":0,"cacheCreationEphemeral5mInputTokens":0,"cacheCreationEphemeral1hInputTokens":0,"canonicalModel":"claude-opus-4-7","provider":"firstParty","costBasis":"list"}},"permission_denials":[],"terminal_reason":"completed","fast_mode_state":"off","fast_mode_disabled_reason":"sdk_opt_in_required","subagent_stats":{"spawned":0,"requested":{"background":0,"foreground":0,"unset":0},"started_in_background":0,"max_depth":0,"spawned_by_subagents":0,"completed":0,"failed":0,"killed":{"parent":0,"user":0,"system":0},"refused":{"depth_limit":0,"concurrency_limit":0,"budget":0},"by_type":{}},"safety_stops":0,"is_error":false,"num_turns":1,"subtype":"success","api_error_status":null,"result":"reply to first message; user messages 5","ttft_ms":276,"type":"result","duration_ms":288,"uuid":"19479b35-7d1a-49e7-97a7-e084247023a4","ttft_stream_ms":275,"time_to_request_ms":239,"first_content_frame_ms":275,"queued_turn_count":0,"result_index":0}
)CAP",
         QStringLiteral(R"CAP()CAP"), 0},
        {"claude-resumed", "the second turn of that session (its cost is the session's total)",
         R"CAP({"duration_api_ms":124,"stop_reason":"end_turn","session_id":"7cd40dcb-9758-42f8-8145-0ede7f24ded0","total_cost_usd":0.00035,"usage":{"input_tokens":10,"cache_creation_input_tokens":0,"cache_read_input_tokens":0,"output_tokens":5,"output_tokens_details":{"thinking_tokens":0},"server_tool_use":{"web_search_requests":0,"web_fetch_requests":0},"service_tier":"standard","cache_creation":{"ephemeral_1h_input_tokens":0,"ephemeral_5m_input_tokens":0},"inference_geo":"","iterations":[],"speed":"standard","fallback_credit":null},"modelUsage":{"claude-opus-4-7":{"inputTokens":20,"outputTokens":10,"thinkingTokens":0,"cacheReadInputTokens":0,"cacheCreationInputTokens":0,"cacheCreationEphemeral5mInputTokens":0,"cacheCreationEphemeral1hInputTokens":0,"webSearchRequests":0,"costUSD":0.00035,"contextWindow":1000000,"maxOutputTokens":64000,"canonicalModel":"claude-opus-4-7","provider":"firstParty","costBasis":"list"}},"permission_denials":[],"terminal_reason":"completed","fast_mode_state":"off","fast_mode_disabled_reason":"sdk_opt_in_required","subagent_stats":{"spawned":0,"requested":{"background":0,"foreground":0,"unset":0},"started_in_background":0,"max_depth":0,"spawned_by_subagents":0,"completed":0,"failed":0,"killed":{"parent":0,"user":0,"system":0},"refused":{"depth_limit":0,"concurrency_limit":0,"budget":0},"by_type":{}},"safety_stops":0,"is_error":false,"num_turns":1,"subtype":"success","api_error_status":null,"result":"reply to second message; user messages 7","ttft_ms":153,"type":"result","duration_ms":181,"uuid":"f6ca06bd-080b-4dfb-9c4f-1a1b3b81494a","ttft_stream_ms":141,"time_to_request_ms":101,"first_content_frame_ms":141,"queued_turn_count":0,"result_index":0}
)CAP",
         QStringLiteral(R"CAP()CAP"), 0},
        {"claude-schema", "a turn with a schema",
         R"CAP({"duration_api_ms":85,"stop_reason":"tool_use","session_id":"c394eef5-3cf6-4b1c-9848-63817a441bcd","total_cost_usd":0.000175,"usage":{"input_tokens":10,"cache_creation_input_tokens":0,"cache_read_input_tokens":0,"output_tokens":5,"output_tokens_details":{"thinking_tokens":0},"server_tool_use":{"web_search_requests":0,"web_fetch_requests":0},"service_tier":"standard","cache_creation":{"ephemeral_1h_input_tokens":0,"ephemeral_5m_input_tokens":0},"inference_geo":"","iterations":[],"speed":"standard","fallback_credit":null},"modelUsage":{"claude-opus-4-7":{"inputTokens":10,"outputTokens":5,"cacheReadInputTokens":0,"cacheCreationInputTokens":0,"webSearchRequests":0,"costUSD":0.000175,"contextWindow":1000000,"maxOutputTokens":64000,"thinkingTokens":0,"cacheCreationEphemeral5mInputTokens":0,"cacheCreationEphemeral1hInputTokens":0,"canonicalModel":"claude-opus-4-7","provider":"firstParty","costBasis":"list"}},"permission_denials":[],"terminal_reason":"completed","fast_mode_state":"off","fast_mode_disabled_reason":"sdk_opt_in_required","subagent_stats":{"spawned":0,"requested":{"background":0,"foreground":0,"unset":0},"started_in_background":0,"max_depth":0,"spawned_by_subagents":0,"completed":0,"failed":0,"killed":{"parent":0,"user":0,"system":0},"refused":{"depth_limit":0,"concurrency_limit":0,"budget":0},"by_type":{}},"safety_stops":0,"is_error":false,"num_turns":2,"subtype":"success","api_error_status":null,"result":"{\"answer\":\"reply to hello; user messages 5\"}","structured_output":{"answer":"reply to hello; user messages 5"},"ttft_ms":303,"type":"result","duration_ms":366,"uuid":"b1c2fb4a-04ee-4d23-be50-19270c618062","ttft_stream_ms":301,"time_to_request_ms":276,"first_content_frame_ms":301,"queued_turn_count":0,"result_index":0}
)CAP",
         QStringLiteral(R"CAP()CAP"), 0},
        {"claude-root", "as root with bypassPermissions", R"CAP()CAP",
         QStringLiteral(
             R"CAP(--dangerously-skip-permissions cannot be used with root/sudo privileges for security reasons
)CAP"),
         1},
        {"claude-not-signed-in", "no key and no login",
         R"CAP({"duration_api_ms":0,"stop_reason":"stop_sequence","session_id":"f5f37d24-9986-4899-92aa-b94c85f013a0","total_cost_usd":0,"usage":{"output_tokens_details":{"thinking_tokens":0},"input_tokens":0,"cache_creation_input_tokens":0,"cache_read_input_tokens":0,"output_tokens":0,"server_tool_use":{"web_search_requests":0,"web_fetch_requests":0},"service_tier":"standard","cache_creation":{"ephemeral_1h_input_tokens":0,"ephemeral_5m_input_tokens":0},"inference_geo":"","iterations":[],"speed":"standard","fallback_credit":null},"modelUsage":{},"permission_denials":[],"terminal_reason":"api_error","fast_mode_state":"off","fast_mode_disabled_reason":"sdk_opt_in_required","subagent_stats":{"spawned":0,"requested":{"background":0,"foreground":0,"unset":0},"started_in_background":0,"max_depth":0,"spawned_by_subagents":0,"completed":0,"failed":0,"killed":{"parent":0,"user":0,"system":0},"refused":{"depth_limit":0,"concurrency_limit":0,"budget":0},"by_type":{}},"safety_stops":0,"is_error":true,"num_turns":1,"subtype":"success","api_error_status":null,"api_error":"no_credential","result":"Not logged in · Please run /login","type":"result","duration_ms":416,"uuid":"d3e226e5-05eb-42b0-ba0e-22a5e65c4ab8","queued_turn_count":0,"result_index":0}
)CAP",
         QStringLiteral(R"CAP()CAP"), 1},
        {"claude-lost-session", "resuming a session the tool no longer has", R"CAP()CAP",
         QStringLiteral(
             R"CAP(No conversation found with session ID: 0b7c2f6e-1d2a-4c3b-9e8f-123456789abc
)CAP"),
         1},
        {"claude-bad-resume-id", "resuming an id that is no session id", R"CAP()CAP",
         QStringLiteral(
             R"CAP(Error: --resume requires a valid session ID or session title when used with --print. Usage: claude -p --resume <session-id|title>. Provided value "not-a-session" is not a UUID and does not match any session title.
)CAP"),
         1},
        {"claude-invalid-schema", "an invalid schema", R"CAP()CAP",
         QStringLiteral(
             R"CAP(Error: --json-schema is not a valid JSON Schema: data/type must be equal to one of the allowed values, data/type must be array, data/type must match a schema in anyOf
)CAP"),
         1},
        {"claude-budget", "over the spending limit",
         R"CAP({"duration_api_ms":0,"stop_reason":"end_turn","session_id":"8cc5063d-a3b9-46f8-ada6-83517abe8090","total_cost_usd":0.000175,"usage":{"output_tokens_details":{"thinking_tokens":0},"input_tokens":0,"cache_creation_input_tokens":0,"cache_read_input_tokens":0,"output_tokens":0,"server_tool_use":{"web_search_requests":0,"web_fetch_requests":0},"service_tier":"standard","cache_creation":{"ephemeral_1h_input_tokens":0,"ephemeral_5m_input_tokens":0},"inference_geo":"","iterations":[],"speed":"standard","fallback_credit":null},"modelUsage":{"claude-opus-4-7":{"inputTokens":10,"outputTokens":5,"cacheReadInputTokens":0,"cacheCreationInputTokens":0,"webSearchRequests":0,"costUSD":0.000175,"contextWindow":1000000,"maxOutputTokens":64000,"thinkingTokens":0,"cacheCreationEphemeral5mInputTokens":0,"cacheCreationEphemeral1hInputTokens":0,"canonicalModel":"claude-opus-4-7","provider":"firstParty","costBasis":"list"}},"permission_denials":[],"terminal_reason":"budget_exhausted","fast_mode_state":"off","fast_mode_disabled_reason":"sdk_opt_in_required","subagent_stats":{"spawned":0,"requested":{"background":0,"foreground":0,"unset":0},"started_in_background":0,"max_depth":0,"spawned_by_subagents":0,"completed":0,"failed":0,"killed":{"parent":0,"user":0,"system":0},"refused":{"depth_limit":0,"concurrency_limit":0,"budget":0},"by_type":{}},"safety_stops":0,"is_error":true,"num_turns":1,"subtype":"error_max_budget_usd","errors":["Reached maximum budget ($0.00001)"],"type":"result","duration_ms":157,"uuid":"05018a20-3627-4c17-87ad-aba9a79dd16e","queued_turn_count":0,"result_index":0}
)CAP",
         QStringLiteral(R"CAP()CAP"), 1},
        {"claude-api-error", "the service refusing the request",
         R"CAP({"duration_api_ms":0,"stop_reason":"stop_sequence","session_id":"d0c18ae1-6ed1-4eac-877f-8cd2744bfd6d","total_cost_usd":0,"usage":{"output_tokens_details":{"thinking_tokens":0},"input_tokens":0,"cache_creation_input_tokens":0,"cache_read_input_tokens":0,"output_tokens":0,"server_tool_use":{"web_search_requests":0,"web_fetch_requests":0},"service_tier":"standard","cache_creation":{"ephemeral_1h_input_tokens":0,"ephemeral_5m_input_tokens":0},"inference_geo":"","iterations":[],"speed":"standard","fallback_credit":null},"modelUsage":{},"permission_denials":[],"terminal_reason":"api_error","fast_mode_state":"off","fast_mode_disabled_reason":"sdk_opt_in_required","subagent_stats":{"spawned":0,"requested":{"background":0,"foreground":0,"unset":0},"started_in_background":0,"max_depth":0,"spawned_by_subagents":0,"completed":0,"failed":0,"killed":{"parent":0,"user":0,"system":0},"refused":{"depth_limit":0,"concurrency_limit":0,"budget":0},"by_type":{}},"safety_stops":0,"is_error":true,"num_turns":1,"subtype":"success","api_error_status":400,"api_error_type":"invalid_request_error","result":"API Error: 400 fake refusal","type":"result","duration_ms":259,"uuid":"05c74ff7-367a-460d-b8e7-9744cb12dfa4","queued_turn_count":0,"result_index":0}
)CAP",
         QStringLiteral(R"CAP()CAP"), 1},
        {"claude-dash-unfixed", "a message starting with \"-\" before the options", R"CAP()CAP",
         QStringLiteral(R"CAP(error: unknown option '-x starts with a dash'
)CAP"),
         1},
        {"codex-first", "a first turn",
         R"CAP({"type":"thread.started","thread_id":"01a2709b-bcf3-7ff2-8bbd-3ea0ef7b8121"}
{"type":"turn.started"}
{"type":"item.completed","item":{"id":"item_0","type":"agent_message","text":"reply to first message; user messages 2"}}
{"type":"turn.completed","usage":{"input_tokens":10,"cached_input_tokens":0,"cache_write_input_tokens":0,"output_tokens":5,"reasoning_output_tokens":0}}
)CAP",
         QStringLiteral(
             R"CAP(WARNING: proceeding, even though we could not create PATH aliases: Refusing to create helper binaries under temporary dir "/tmp" (codex_home: AbsolutePathBuf("/home/user/.codex"))
Reading additional input from stdin...
)CAP"),
         0},
        {"codex-resumed", "the second turn of that thread",
         R"CAP({"type":"thread.started","thread_id":"01a2709b-bcf3-7ff2-8bbd-3ea0ef7b8121"}
{"type":"turn.started"}
{"type":"item.completed","item":{"id":"item_0","type":"agent_message","text":"reply to second message; user messages 3"}}
{"type":"turn.completed","usage":{"input_tokens":20,"cached_input_tokens":0,"cache_write_input_tokens":0,"output_tokens":10,"reasoning_output_tokens":0}}
)CAP",
         QStringLiteral(
             R"CAP(WARNING: proceeding, even though we could not create PATH aliases: Refusing to create helper binaries under temporary dir "/tmp" (codex_home: AbsolutePathBuf("/home/user/.codex"))
)CAP"),
         0},
        {"codex-reconnect-then-success", "a reconnect, then the answer",
         R"CAP({"type":"thread.started","thread_id":"01a270a1-20e1-7591-b92f-7faaf940c6db"}
{"type":"turn.started"}
{"type":"error","message":"Reconnecting... 1/2 (stream disconnected before completion: stream closed before response.completed)"}
{"type":"item.completed","item":{"id":"item_0","type":"agent_message","text":"reply to please FLAKY; user messages 2"}}
{"type":"turn.completed","usage":{"input_tokens":10,"cached_input_tokens":0,"cache_write_input_tokens":0,"output_tokens":5,"reasoning_output_tokens":0}}
)CAP",
         QStringLiteral(
             R"CAP(WARNING: proceeding, even though we could not create PATH aliases: Refusing to create helper binaries under temporary dir "/tmp" (codex_home: AbsolutePathBuf("/home/user/.codex"))
Reading additional input from stdin...
)CAP"),
         0},
        {"codex-api-error", "the service refusing the request: turn.failed",
         R"CAP({"type":"thread.started","thread_id":"01a2709c-256c-7e02-82e8-0a124cf319d7"}
{"type":"turn.started"}
{"type":"error","message":"{\"error\": {\"message\": \"fake refusal\", \"type\": \"invalid_request_error\", \"code\": null}}"}
{"type":"turn.failed","error":{"message":"{\"error\": {\"message\": \"fake refusal\", \"type\": \"invalid_request_error\", \"code\": null}}"}}
)CAP",
         QStringLiteral(
             R"CAP(WARNING: proceeding, even though we could not create PATH aliases: Refusing to create helper binaries under temporary dir "/tmp" (codex_home: AbsolutePathBuf("/home/user/.codex"))
Reading additional input from stdin...
)CAP"),
         1},
        {"codex-no-key", "the login error: no key for the provider",
         R"CAP({"type":"thread.started","thread_id":"01a270a1-3375-7692-8c78-16a3695440bf"}
{"type":"turn.started"}
{"type":"error","message":"Missing environment variable: `LOOPBACK_API_KEY`."}
{"type":"turn.failed","error":{"message":"Missing environment variable: `LOOPBACK_API_KEY`."}}
)CAP",
         QStringLiteral(
             R"CAP(WARNING: proceeding, even though we could not create PATH aliases: Refusing to create helper binaries under temporary dir "/tmp" (codex_home: AbsolutePathBuf("/home/user/.codex"))
Reading additional input from stdin...
)CAP"),
         1},
        {"codex-lost-session", "resuming a thread the tool no longer has", R"CAP()CAP",
         QStringLiteral(
             R"CAP(WARNING: proceeding, even though we could not create PATH aliases: Refusing to create helper binaries under temporary dir "/tmp" (codex_home: AbsolutePathBuf("/home/user/.codex"))
Error: thread/resume: thread/resume failed: no rollout found for thread id 0b7c2f6e-1d2a-4c3b-9e8f-123456789abc (code -32600)

Stack backtrace:
   0: <unknown>
   1: <unknown>
   2: <unknown>
   3: <unknown>
   4: <unknown>
   5: <unknown>
   6: <unknown>
   7: <unknown>
   8: <unknown>
   9: <unknown>
)CAP"),
         1},
        {"codex-dash-unfixed", "a message starting with \"-\" before \"--\"", R"CAP()CAP",
         QStringLiteral(
             R"CAP(WARNING: proceeding, even though we could not create PATH aliases: Refusing to create helper binaries under temporary dir "/tmp" (codex_home: AbsolutePathBuf("/home/user/.codex"))
error: unexpected argument '-x' found

  tip: to pass '-x' as a value, use '-- -x'

Usage: codex exec [OPTIONS] [PROMPT]
       codex exec [OPTIONS] <COMMAND> [ARGS]

For more information, try '--help'.
)CAP"),
         2},
        {"gemini-first", "a first turn",
         R"CAP({
  "session_id": "45d8c3fb-90d1-4dff-b8c0-093df66152a2",
  "response": "reply to MSG first message; MSG count 1",
  "stats": {
    "models": {
      "gemini-x": {
        "api": {
          "totalRequests": 2,
          "totalErrors": 0,
          "totalLatencyMs": 389,
          "errorsByType": {}
        },
        "tokens": {
          "input": 20,
          "prompt": 20,
          "candidates": 10,
          "total": 30,
          "cached": 0,
          "thoughts": 0,
          "tool": 0
        },
        "roles": {
          "utility_router": {
            "totalRequests": 1,
            "totalErrors": 0,
            "totalLatencyMs": 217,
            "tokens": {
              "input": 10,
              "prompt": 10,
              "candidates": 5,
              "total": 15,
              "cached": 0,
              "thoughts": 0,
              "tool": 0
            }
          },
          "main": {
            "totalRequests": 1,
            "totalErrors": 0,
            "totalLatencyMs": 172,
            "tokens": {
              "input": 10,
              "prompt": 10,
              "candidates": 5,
              "total": 15,
              "cached": 0,
              "thoughts": 0,
              "tool": 0
            }
          }
        }
      }
    },
    "tools": {
      "totalCalls": 0,
      "totalSuccess": 0,
      "totalFail": 0,
      "totalDurationMs": 0,
      "totalDecisions": {
        "accept": 0,
        "reject": 0,
        "modify": 0,
        "auto_accept": 0
      },
      "byName": {}
    },
    "files": {
      "totalLinesAdded": 0,
      "totalLinesRemoved": 0
    }
  }
})CAP",
         QStringLiteral(
             R"CAP(Warning: 256-color support not detected. Using a terminal with at least 256-color support is recommended for a better visual experience.
Ripgrep is not available. Falling back to GrepTool.
)CAP"),
         0},
        {"gemini-resumed", "the second turn, resumed in the same folder",
         R"CAP({
  "session_id": "45d8c3fb-90d1-4dff-b8c0-093df66152a2",
  "response": "reply to MSG second message; MSG count 2",
  "stats": {
    "models": {
      "gemini-x": {
        "api": {
          "totalRequests": 2,
          "totalErrors": 0,
          "totalLatencyMs": 365,
          "errorsByType": {}
        },
        "tokens": {
          "input": 20,
          "prompt": 20,
          "candidates": 10,
          "total": 30,
          "cached": 0,
          "thoughts": 0,
          "tool": 0
        },
        "roles": {
          "utility_router": {
            "totalRequests": 1,
            "totalErrors": 0,
            "totalLatencyMs": 65,
            "tokens": {
              "input": 10,
              "prompt": 10,
              "candidates": 5,
              "total": 15,
              "cached": 0,
              "thoughts": 0,
              "tool": 0
            }
          },
          "main": {
            "totalRequests": 1,
            "totalErrors": 0,
            "totalLatencyMs": 300,
            "tokens": {
              "input": 10,
              "prompt": 10,
              "candidates": 5,
              "total": 15,
              "cached": 0,
              "thoughts": 0,
              "tool": 0
            }
          }
        }
      }
    },
    "tools": {
      "totalCalls": 0,
      "totalSuccess": 0,
      "totalFail": 0,
      "totalDurationMs": 0,
      "totalDecisions": {
        "accept": 0,
        "reject": 0,
        "modify": 0,
        "auto_accept": 0
      },
      "byName": {}
    },
    "files": {
      "totalLinesAdded": 0,
      "totalLinesRemoved": 0
    }
  }
})CAP",
         QStringLiteral(
             R"CAP(Warning: 256-color support not detected. Using a terminal with at least 256-color support is recommended for a better visual experience.
Ripgrep is not available. Falling back to GrepTool.
)CAP"),
         0},
        {"gemini-session-id-same-folder", "--session-id of an existing session", R"CAP()CAP",
         QStringLiteral(
             R"CAP(Error starting session: Session ID "45d8c3fb-90d1-4dff-b8c0-093df66152a2" already exists. Use --resume to resume it, or provide a different ID.
)CAP"),
         42},
        {"gemini-not-signed-in", "not signed in", R"CAP()CAP", QStringLiteral(R"CAP({
  "session_id": "656880f3-91ea-4f6a-a144-55e5e146f3fd",
  "error": {
    "type": "Error",
    "message": "Invalid auth method selected.",
    "code": 41
  }
}
)CAP"),
         41},
        {"gemini-no-key", "signed in for an API key, but none set", R"CAP()CAP",
         QStringLiteral(R"CAP({
  "session_id": "678c1247-e60a-4630-8da8-c62b8ca167e6",
  "error": {
    "type": "Error",
    "message": "When using Gemini API, you must specify the GEMINI_API_KEY environment variable.\nUpdate your environment and try again (no reload needed if using .env)!",
    "code": 41
  }
}
)CAP"),
         41},
        {"gemini-lost-session", "resuming a session this folder does not have", R"CAP()CAP",
         QStringLiteral(
             R"CAP(Error resuming session: Invalid session identifier "0b7c2f6e-1d2a-4c3b-9e8f-123456789abc".
  Searched for sessions in /home/user/.gemini/tmp/g2/chats.
  Use --list-sessions to see available sessions, then use --resume {number}, --resume {uuid}, or --resume latest.
)CAP"),
         42},
        {"gemini-bad-resume-id", "resuming an id that is no session id", R"CAP()CAP",
         QStringLiteral(R"CAP(Error resuming session: Invalid session identifier "not-a-session".
  Searched for sessions in /home/user/.gemini/tmp/g2/chats.
  Use --list-sessions to see available sessions, then use --resume {number}, --resume {uuid}, or --resume latest.
)CAP"),
         42},
        {"gemini-api-error", "the service refusing the request", R"CAP()CAP",
         QStringLiteral(
             R"CAP(Warning: 256-color support not detected. Using a terminal with at least 256-color support is recommended for a better visual experience.
Ripgrep is not available. Falling back to GrepTool.
Error generating content via API. Full report available at: /tmp/gemini-client-error-generateJson-api-2026-12-13T18-18-08-848Z.json _ApiError: {"error":{"code":400,"message":"fake refusal","status":"INVALID_ARGUMENT"}}
    at throwErrorIfNotOK (file:///usr/local/lib/node_modules/@google/gemini-cli/bundle/chunk-JDPZ4CE3.js:267833:24)
    at process.processTicksAndRejections (node:internal/process/task_queues:95:5)
    at async file:///usr/local/lib/node_modules/@google/gemini-cli/bundle/chunk-JDPZ4CE3.js:267584:7
    at async Models.generateContent (file:///usr/local/lib/node_modules/@google/gemini-cli/bundle/chunk-JDPZ4CE3.js:268643:16)
    at async file:///usr/local/lib/node_modules/@google/gemini-cli/bundle/chunk-JDPZ4CE3.js:311412:26
    at async file:///usr/local/lib/node_modules/@google/gemini-cli/bundle/chunk-JDPZ4CE3.js:288018:23
    at async retryWithBackoff (file:///usr/local/lib/node_modules/@google/gemini-cli/bundle/chunk-JDPZ4CE3.js:308039:23)
    at async BaseLlmClient._generateWithRetry (file:///usr/local/lib/node_modules/@google/gemini-cli/bundle/chunk-JDPZ4CE3.js:308334:14)
    at async BaseLlmClient.generateJson (file:///usr/local/lib/node_modules/@google/gemini-cli/bundle/chunk-JDPZ4CE3.js:308227:21)
    at async NumericalClassifierStrategy.route (file:///usr/local/lib/node_modules/@google/gemini-cli/bundle/chunk-JDPZ4CE3.js:360170:28) {
  status: 400
}
[Routing] NumericalClassifierStrategy failed: Error: Failed to generate content: {"error":{"code":400,"message":"fake refusal","status":"INVALID_ARGUMENT"}}
    at BaseLlmClient._generateWithRetry (file:///usr/local/lib/node_modules/@google/gemini-cli/bundle/chunk-JDPZ4CE3.js:308364:13)
    at async BaseLlmClient.generateJson (file:///usr/local/lib/node_modules/@google/gemini-cli/bundle/chunk-JDPZ4CE3.js:308227:21)
    at async NumericalClassifierStrategy.route (file:///usr/local/lib/node_modules/@google/gemini-cli/bundle/chunk-JDPZ4CE3.js:360170:28)
    at async CompositeStrategy.route (file:///usr/local/lib/node_modules/@google/gemini-cli/bundle/chunk-JDPZ4CE3.js:360242:26)
    at async ModelRouterService.route (file:///usr/local/lib/node_modules/@google/gemini-cli/bundle/chunk-JDPZ4CE3.js:360406:18)
    at async GeminiClient.processTurn (file:///usr/local/lib/node_modules/@google/gemini-cli/bundle/chunk-JDPZ4CE3.js:346653:24)
    at async GeminiClient.sendMessageStream (file:///usr/local/lib/node_modules/@google/gemini-cli/bundle/chunk-JDPZ4CE3.js:346772:14)
    at async file:///usr/local/lib/node_modules/@google/gemini-cli/bundle/gemini-3HFX2LNT.js:12198:26
    at async main (file:///usr/local/lib/node_modules/@google/gemini-cli/bundle/gemini-3HFX2LNT.js:17627:5)
Error when talking to Gemini API Full report available at: /tmp/gemini-client-error-Turn.run-sendMessageStream-2026-12-13T18-18-09-029Z.json _ApiError: {"error":{"code":400,"message":"fake refusal","status":"INVALID_ARGUMENT"}}
    at throwErrorIfNotOK (file:///usr/local/lib/node_modules/@google/gemini-cli/bundle/chunk-JDPZ4CE3.js:267833:24)
    at process.processTicksAndRejections (node:internal/process/task_queues:95:5)
    at async file:///usr/local/lib/node_modules/@google/gemini-cli/bundle/chunk-JDPZ4CE3.js:267596:7
    at async Models.generateContentStream (file:///usr/local/lib/node_modules/@google/gemini-cli/bundle/chunk-JDPZ4CE3.js:268692:16)
    at async file:///usr/local/lib/node_modules/@google/gemini-cli/bundle/chunk-JDPZ4CE3.js:311457:19
    at async file:///usr/local/lib/node_modules/@google/gemini-cli/bundle/chunk-JDPZ4CE3.js:288018:23
    at async retryWithBackoff (file:///usr/local/lib/node_modules/@google/gemini-cli/bundle/chunk-JDPZ4CE3.js:308039:23)
    at async GeminiChat.makeApiCallAndProcessStream (file:///usr/local/lib/node_modules/@google/gemini-cli/bundle/chunk-JDPZ4CE3.js:332326:28)
    at async GeminiChat.streamWithRetries (file:///usr/local/lib/node_modules/@google/gemini-cli/bundle/chunk-JDPZ4CE3.js:332079:29)
    at async Turn.run (file:///usr/local/lib/node_modules/@google/gemini-cli/bundle/chunk-JDPZ4CE3.js:333001:24) {
  status: 400
}
{
  "session_id": "4e8e4498-cd4d-4fa8-abaa-b265718bf79e",
  "error": {
    "type": "Error",
    "message": "{\"error\":{\"code\":400,\"message\":\"fake refusal\",\"status\":\"INVALID_ARGUMENT\"}}",
    "code": 400
  }
}
)CAP"),
         144},
        {"gemini-dash-unfixed", "--prompt followed by a message starting with \"-\"", R"CAP()CAP",
         QStringLiteral(R"CAP(Not enough arguments following: prompt
Usage: gemini [options] [command]

Gemini CLI - Defaults to interactive mode. Use -p/--prompt for non-interactive (headless) mode.

Commands:
  gemini mcp                   Manage MCP servers
  gemini extensions <command>  Manage Gemini CLI extensions.  [aliases: extension]
  gemini skills <command>      Manage agent skills.  [aliases: skill]
  gemini hooks <command>       Manage Gemini CLI hooks.  [aliases: hook]
  gemini gemma                 Manage local Gemma model routing
  gemini [query..]             Launch Gemini CLI  [default]

Positionals:
  query  Initial prompt. Runs in interactive mode by default; use -p/--prompt for non-interactive.

Options:
  -d, --debug                     Run in debug mode (open debug console with F12)  [boolean] [default: false]
  -m, --model                     Model  [string]
  -p, --prompt                    Run in non-interactive (headless) mode with the given prompt. Appended to input on stdin (if any).  [string]
  -i, --prompt-interactive        Execute the provided prompt and continue in interactive mode  [string]
      --skip-trust                Trust the current workspace for this session.  [boolean] [default: false]
  -w, --worktree                  Start Gemini in a new git worktree. If no name is provided, one is generated automatically.  [string]
  -s, --sandbox                   Run in sandbox?  [boolean]
  -y, --yolo                      Automatically accept all actions (aka YOLO mode, see https://www.youtube.com/watch?v=xvFZjo5PgG0 for more details)?  [boolean] [default: false]
      --approval-mode             Set the approval mode: default (prompt for approval), auto_edit (auto-approve edit tools), yolo (auto-approve all tools), plan (read-only mode)  [string] [choices: "default", "auto_edit", "yolo", "plan"]
      --policy                    Additional policy files or directories to load (comma-separated or multiple --policy)  [array]
      --admin-policy              Additional admin policy files or directories to load (comma-separated or multiple --admin-policy)  [array]
      --acp                       Starts the agent in ACP mode  [boolean]
      --experimental-acp          Starts the agent in ACP mode (deprecated, use --acp instead)  [boolean]
      --allowed-mcp-server-names  Allowed MCP server names  [array]
      --allowed-tools             [DEPRECATED: Use Policy Engine instead See https://geminicli.com/docs/core/policy-engine] Tools that are allowed to run without confirmation  [array]
  -e, --extensions                A list of extensions to use. If not provided, all extensions are used.  [array]
  -l, --list-extensions           List all available extensions and exit.  [boolean]
  -r, --resume                    Resume a previous session. Use "latest" for most recent or index number (e.g. --resume 5)  [string]
      --session-file              Load a session from a JSON file  [string]
      --session-id                Start a new session with a manually provided UUID.  [string]
      --list-sessions             List available sessions for the current project and exit.  [boolean]
      --delete-session            Delete a session by index number (use --list-sessions to see available sessions).  [string]
      --include-directories       Additional directories to include in the workspace (comma-separated or multiple --include-directories)  [array]
      --screen-reader             Enable screen reader mode for accessibility.  [boolean]
  -o, --output-format             The format of the CLI output.  [string] [choices: "text", "json", "stream-json"]
      --raw-output                Disable sanitization of model output (e.g. allow ANSI escape sequences). WARNING: This can be a security risk if the model output is untrusted.  [boolean]
      --accept-raw-output-risk    Suppress the security warning when using --raw-output.  [boolean]
  -v, --version                   Show version number  [boolean]
  -h, --help                      Show help  [boolean]
)CAP"),
         1},
        {"gemini-help-reply", "--prompt \"--help\": the tool's usage text on stdout",
         R"CAP(Usage: gemini [options] [command]

Gemini CLI - Defaults to interactive mode. Use -p/--prompt for non-interactive (headless) mode.

Commands:
  gemini mcp                   Manage MCP servers
  gemini extensions <command>  Manage Gemini CLI extensions.  [aliases: extension]
  gemini skills <command>      Manage agent skills.  [aliases: skill]
  gemini hooks <command>       Manage Gemini CLI hooks.  [aliases: hook]
  gemini gemma                 Manage local Gemma model routing
  gemini [query..]             Launch Gemini CLI  [default]

Positionals:
  query  Initial prompt. Runs in interactive mode by default; use -p/--prompt for non-interactive.

Options:
  -d, --debug                     Run in debug mode (open debug console with F12)  [boolean] [default: false]
  -m, --model                     Model  [string]
  -p, --prompt                    Run in non-interactive (headless) mode with the given prompt. Appended to input on stdin (if any).  [string]
  -i, --prompt-interactive        Execute the provided prompt and continue in interactive mode  [string]
  -w, --worktree                  Start Gemini in a new git worktree. If no name is provided, one is generated automatically.  [string]
  -s, --sandbox                   Run in sandbox?  [boolean]
  -y, --yolo                      Automatically accept all actions (aka YOLO mode, see https://www.youtube.com/watch?v=xvFZjo5PgG0 for more details)?  [boolean] [default: false]
      --approval-mode             Set the approval mode: default (prompt for approval), auto_edit (auto-approve edit tools), yolo (auto-approve all tools), plan (read-only mode)  [string] [choices: "default", "auto_edit", "yolo", "plan"]
      --policy                    Additional policy files or directories to load (comma-separated or multiple --policy)  [array]
      --admin-policy              Additional admin policy files or directories to load (comma-separated or multiple --admin-policy)  [array]
      --acp                       Starts the agent in ACP mode  [boolean]
      --experimental-acp          Starts the agent in ACP mode (deprecated, use --acp instead)  [boolean]
      --allowed-mcp-server-names  Allowed MCP server names  [array]
      --allowed-tools             [DEPRECATED: Use Policy Engine instead See https://geminicli.com/docs/core/policy-engine] Tools that are allowed to run without confirmation  [array]
  -e, --extensions                A list of extensions to use. If not provided, all extensions are used.  [array]
  -l, --list-extensions           List all available extensions and exit.  [boolean]
  -r, --resume                    Resume a previous session. Use "latest" for most recent or index number (e.g. --resume 5)  [string]
      --session-file              Load a session from a JSON file  [string]
      --session-id                Start a new session with a manually provided UUID.  [string]
      --list-sessions             List available sessions for the current project and exit.  [boolean]
      --delete-session            Delete a session by index number (use --list-sessions to see available sessions).  [string]
      --include-directories       Additional directories to include in the workspace (comma-separated or multiple --include-directories)  [array]
      --screen-reader             Enable screen reader mode for accessibility.  [boolean]
      --raw-output                Disable sanitization of model output (e.g. allow ANSI escape sequences). WARNING: This can be a security risk if the model output is untrusted.  [boolean]
      --accept-raw-output-risk    Suppress the security warning when using --raw-output.  [boolean]
  -v, --version                   Show version number  [boolean]
  -h, --help                      Show help  [boolean]
)CAP",
         QStringLiteral(R"CAP()CAP"), 0},
    };
    // The vector is a static local of an inline function, so source files that include this header
    // share one object, and the language guarantees that concurrent first calls build it once. It
    // is const and never grows, so references and pointers to its rows stay valid until static
    // objects are destroyed at program exit. A caller that wants a changed variant of a run copies
    // the row and edits the copy.
    return captures;
}

} // namespace apptest
