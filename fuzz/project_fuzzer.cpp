// libFuzzer target on project decoding and the records it carries: whatever the bytes, decoding
// either gives a value or one error with a text, never crashes, hangs or allocates by a header's
// claim; and what decodes writes back and decodes again to the same value.
#include "agent/persisted_session.h"
#include "base/mix_check_values.h"
#include "core/project_file.h"

#include <cstdint>

namespace {

using namespace morrowdale;

void check(bool condition) {
    if (!condition) __builtin_trap();
}

void projectFile(const QByteArray& bytes) {
    const auto decoded = ProjectFile::decode(bytes);
    if (!decoded) {
        check(!decoded.error().description().isEmpty());
        return;
    }
    const ProjectFile::Contents& contents = *decoded;
    // The streaming reader agrees with the in-memory one.
    const auto header = ProjectFile::decodeHeader(bytes, bytes.size());
    check(header.ok());
    check(header->metadata == contents.metadata);
    // Whatever decodes can be written (JSON holds no number that is not finite) and reads back.
    const auto again = ProjectFile::encode(contents.metadata, contents.audio);
    check(again.ok());
    const auto reread = ProjectFile::decode(*again);
    check(reread.ok());
    check(reread->metadata == contents.metadata);
    check(reread->audio == contents.audio);
    // The flags are read by the mix check's own decoder when the project opens.
    if (contents.metadata.mixCheck) {
        for (const auto& flag : contents.metadata.mixCheck->flags) {
            try {
                const MixIssue issue = MixIssue::fromJson(flag);
                check(MixIssue::fromJson(issue.toJson()).kind == issue.kind);
            } catch (const nlohmann::json::exception&) {
            }
        }
    }
}

void metadata(const QByteArray& bytes) {
    const auto decoded = decodeProjectMetadata(bytes);
    if (!decoded) {
        check(!decoded.error().text.isEmpty());
        return;
    }
    const auto text = encodeProjectMetadata(*decoded);
    check(text.ok());
    const auto reread = decodeProjectMetadata(*text);
    check(reread.ok() && *reread == *decoded);
}

void session(const QByteArray& bytes) {
    const auto decoded = PersistedSession::decode(bytes);
    if (!decoded) {
        check(!decoded.error().text.isEmpty());
        return;
    }
    // Dates lose their fractions on the first write; after that the text is stable.
    const auto first = decoded->encode();
    if (!first) return; // a number that is not finite cannot be written: refused, not crashed
    const auto reread = PersistedSession::decode(*first);
    check(reread.ok());
    const auto second = reread->encode();
    check(second.ok() && *second == *first);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    switch (data[0] % 3) {
    case 0:
        projectFile(bytes);
        break;
    case 1:
        metadata(bytes);
        break;
    default:
        session(bytes);
        break;
    }
    return 0;
}
