// libFuzzer target on the command-line providers' output parsers: the bytes stand for a tool's
// standard output (and, split at the first NUL, its standard error). Whatever they hold, each
// parser gives a turn or one failure with a text, never crashes, hangs or recurses without bound;
// a structured answer is compact JSON that parses again, and a cost is a finite number.
#include "llm/claude_code_cli_provider.h"
#include "llm/codex_cli_provider.h"
#include "llm/gemini_cli_provider.h"
#include "llm/json_text.h"

#include <cmath>
#include <cstdint>

namespace {

using namespace morrowdale;

void check(bool condition) {
    if (!condition) __builtin_trap();
}

void judge(const LLMTurnOutcome& outcome) {
    if (!outcome) {
        check(!outcome.error().description().isEmpty());
        return;
    }
    if (outcome->structuredOutput)
        check(jsontext::parseValue(*outcome->structuredOutput).has_value());
    if (outcome->costUSD) check(std::isfinite(*outcome->costUSD));
    check(!outcome->sessionID.rawValue.isEmpty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QByteArray out(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QString err;
    if (const qsizetype nul = out.indexOf('\0'); nul >= 0) {
        err = QString::fromUtf8(out.mid(nul + 1));
        out.truncate(nul);
    }
    const int32_t exitCode = size > 0 && (data[0] & 1) ? 1 : 0;
    const bool structured = size > 0 && (data[size - 1] & 1);
    judge(ClaudeCodeCLIProvider::parseOutput(out, err, exitCode));
    judge(CodexCLIProvider::parseOutput(out, err, structured, exitCode));
    judge(GeminiCLIProvider::parseOutput(out, err, exitCode, std::nullopt, structured));
    judge(GeminiCLIProvider::parseOutput(out, err, exitCode, LLMSessionID{QStringLiteral("s")},
                                         structured));
    return 0;
}
