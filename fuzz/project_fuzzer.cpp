// libFuzzer target on project decoding and the records it carries: whatever the bytes, decoding
// either gives a value or one error with a text, never crashes, hangs or allocates by a header's
// claim; and what decodes writes back and decodes again to the same value.
#include "agent/persisted_session.h"
#include "base/mix_check_values.h"
#include "core/project_file.h"

#include <cstdint>
#include <variant>

namespace {

using namespace morrowdale;

void check(bool condition) {
    if (!condition) __builtin_trap();
}

void projectFile(const QByteArray& bytes) {
    auto decoded = ProjectFile::decode(bytes);
    if (auto* error = std::get_if<ProjectFile::DecodeError>(&decoded)) {
        check(!error->description().isEmpty());
        return;
    }
    const auto& contents = std::get<ProjectFile::Contents>(decoded);
    // The streaming reader agrees with the in-memory one.
    auto header = ProjectFile::decodeHeader(bytes, bytes.size());
    check(std::holds_alternative<ProjectFile::Header>(header));
    check(std::get<ProjectFile::Header>(header).metadata == contents.metadata);
    // Whatever decodes can be written (JSON holds no number that is not finite) and reads back.
    QString error;
    const auto again = ProjectFile::encode(contents.metadata, contents.audio, &error);
    check(again.has_value());
    auto reread = ProjectFile::decode(*again);
    check(std::holds_alternative<ProjectFile::Contents>(reread));
    check(std::get<ProjectFile::Contents>(reread).metadata == contents.metadata);
    check(std::get<ProjectFile::Contents>(reread).audio == contents.audio);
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
    QString error;
    const auto decoded = decodeProjectMetadata(bytes, &error);
    if (!decoded) {
        check(!error.isEmpty());
        return;
    }
    const auto text = encodeProjectMetadata(*decoded, &error);
    check(text.has_value());
    check(decodeProjectMetadata(*text) == decoded);
}

void session(const QByteArray& bytes) {
    QString error;
    const auto decoded = PersistedSession::decode(bytes, &error);
    if (!decoded) {
        check(!error.isEmpty());
        return;
    }
    // Dates lose their fractions on the first write; after that the text is stable.
    const auto first = decoded->encode(&error);
    if (!first) return; // a number that is not finite cannot be written: refused, not crashed
    const auto reread = PersistedSession::decode(*first);
    check(reread.has_value());
    check(reread->encode() == first);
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
