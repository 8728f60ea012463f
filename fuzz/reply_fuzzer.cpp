// libFuzzer target on the agent's reply reader: the model's text as the agent receives it.
// Whatever the bytes, the JSON object cut from free text lies within it (fences dropped), a reply
// or an overview either reads or fails with one described failure, never crashes, hangs or
// recurses without bound; what reads writes back and reads again to the same value.
#include "agent/agent_reply.h"
#include "agent/agent_runtime.h"

#include <cstdint>

namespace {

using namespace morrowdale;

void check(bool condition) {
    if (!condition) __builtin_trap();
}

void reply(const QByteArray& bytes) {
    const auto read = responseFromBytes(bytes);
    if (!read) {
        check(!describeDecodingError(read.error()).isEmpty());
        return;
    }
    const nlohmann::json written = toJSON(*read);
    const auto again = responseFromJSON(written);
    check(static_cast<bool>(again));
    check(toJSON(*again) == written);
}

void overview(const QByteArray& bytes) {
    const auto read = overviewFromBytes(bytes);
    if (!read) {
        check(!describeDecodingError(read.error()).isEmpty());
        return;
    }
    const auto again = overviewFromJSON(toJSON(*read));
    check(static_cast<bool>(again));
    check(*again == *read);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    reply(bytes);
    overview(bytes);
    // A reply given as free text: the object cut from it is part of it and reads like any other.
    const QString text = QString::fromUtf8(bytes);
    if (const auto object = extractJSONObject(text)) {
        // Code fences are dropped before the object is looked for.
        QString unfenced = text;
        unfenced.remove(QStringLiteral("```json"));
        unfenced.remove(QStringLiteral("```"));
        check(unfenced.contains(*object));
        check(object->startsWith(u'{') && object->endsWith(u'}'));
        reply(object->toUtf8());
        overview(object->toUtf8());
    }
    return 0;
}
