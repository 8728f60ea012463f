// Decoding entry: plain WAV files read directly; everything else FFmpeg first and, when it
// fails, the libsndfile reader for the extensions it stands in for. Also AudioGraph::loadFromFile,
// which the model declares but cannot define: the model layer does not link the decoders.
#include "files/decode.h"

#include "files/decode_budget.h"
#include "files/decode_sndfile.h"
#include "files/decode_wav.h"
#include "files/finite_samples.h"
#include "files/regular_file.h"
#include "model/audio_graph.h"
#include "model/available_cores.h"
#include "model/thread_team.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillbarrow::decode {

namespace {

// The text after the last "." anywhere in the path (a dot in a folder name counts when the
// file name has none), lower-cased byte by byte; empty when the path has no ".".
std::string extensionOf(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return {};
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

// Library messages name a failed call ("avformat_open_input: …", "sf_open failed: …"): they say
// what went wrong inside a decoder, not what is wrong with the file, and libsndfile's are
// misleading on their own ("File does not exist" for a damaged MP3). The others already speak of
// the file (no frames, a rate or length too large) and reach the user as they are.
bool namesALibraryCall(const std::string& message) {
    for (const char* prefix : {"av", "sf_", "swr_"})
        if (message.rfind(prefix, 0) == 0) return true;
    return false;
}

// FFmpeg's refusal of a container without an audio stream (a video without sound).
constexpr const char* kNoAudioStream = "no audio stream";

std::string upperCase(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Why neither decoder could read the file, in the user's words, with the system decoder's own
// message after it for whoever reads the log.
std::string failureText(const std::string& path, const std::string& ext,
                        const std::string& systemError, const std::string* fallbackError) {
    if (fallbackError && !namesALibraryCall(*fallbackError)) return *fallbackError;
    if (systemError == kNoAudioStream) return "the file holds no audio";
    if (!namesALibraryCall(systemError)) return systemError;
    if (::access(path.c_str(), R_OK) != 0)
        return std::string("the file cannot be read (") + std::strerror(errno) + ")";
    if (fallbackError)
        return "the file is damaged or is not " + upperCase(ext) + " audio (" + systemError + ")";
    return "the file is not audio in a format that can be opened (" + systemError + ")";
}

// `path` names the file as the user gave it (its extension picks the fallback); `reading` is what
// the decoders open.
Expected<void> decodeEither(const std::string& path, const std::string& reading,
                            DecodedAudio& out) {
    const Expected<void> system = loadAudioFileAVF(reading, out);
    if (system) return {};
    const std::string systemError = system.error().message;

    const std::string ext = extensionOf(path);
    std::string fallbackError;
    // A file too long to hold is as long for the fallback: it is not decoded twice.
    const bool fallbackMayRead = systemError.rfind(kBudgetRefusalStart, 0) != 0;
    if (fallbackMayRead && (ext == "wav" || ext == "mp3" || ext == "flac")) {
        out.sampleRate = 0;
        out.fromIntegers = false;
        for (auto& channel : out.channels) channel.clear(); // keep the memory for the retry
        const Expected<void> fallback = loadAudioFileSndfile(reading, out);
        if (fallback) return {};
        fallbackError = fallback.error().message;
        return failure(ErrorCode::decodeFailed,
                       failureText(reading, ext, systemError, &fallbackError));
    }
    return failure(ErrorCode::decodeFailed, failureText(reading, ext, systemError, nullptr));
}

// Replaces the non-finite samples of every channel on a few threads (an hour of samples is over
// a gigabyte of memory to read); returns how many there were.
uint64_t replaceNonFinite(std::vector<std::vector<float>>& channels) {
    constexpr size_t kPiece = size_t{1} << 20; // samples
    constexpr unsigned kMaxThreads = 4;
    std::vector<std::pair<float*, size_t>> pieces;
    for (auto& channel : channels)
        for (size_t at = 0; at < channel.size(); at += kPiece)
            pieces.emplace_back(channel.data() + at, std::min(kPiece, channel.size() - at));
    std::atomic<size_t> next{0};
    std::atomic<uint64_t> replaced{0};
    const size_t threads = std::min<size_t>({kMaxThreads, availableCores(), pieces.size()});
    runOnThreads(threads, [&] {
        uint64_t found = 0;
        for (size_t i = next++; i < pieces.size(); i = next++)
            found += zeroNonFinite(pieces[i].first, pieces[i].second);
        replaced += found;
    });
    return replaced;
}

// The checks and the clean-up every general decoder's output goes through.
Expected<void> finishGeneral(DecodedAudio& out) {
    if (out.channels.empty() || out.channels.front().empty())
        return failure(ErrorCode::decodeFailed, "empty or zero-channel audio");
    // Every reading, the tools and the writers then see the music, not a NaN carried along.
    out.replacedSamples = out.fromIntegers ? 0 : replaceNonFinite(out.channels);
    return {};
}

// Only a regular file is decoded: a FIFO or a device would hold the decoder (and whoever waits
// for it) until a writer comes or forever. The decoders read the file that was opened and
// judged, not whatever the name names by then; a missing or unreadable file is left for them to
// report.
Expected<void> refuseIrregular(const RegularFile& file) {
    if (file.state() != RegularFile::State::notRegular) return {};
    return failure(ErrorCode::decodeFailed, kNotARegularFile);
}

} // namespace

std::optional<std::string> sampleRateProblem(int64_t sampleRate) {
    if (sampleRate >= kMinFileSampleRate && sampleRate <= kMaxFileSampleRate) return std::nullopt;
    return "unsupported sample rate " + std::to_string(sampleRate) + " Hz (" +
           std::to_string(kMinFileSampleRate) + " to " + std::to_string(kMaxFileSampleRate) +
           " Hz)";
}

Expected<void> loadAudioFile(const std::string& path, DecodedAudio& out) {
    out.replacedSamples = 0;
    out.fromIntegers = false;
    const RegularFile file(path);
    if (auto refused = refuseIrregular(file); !refused) return refused;
    const Expected<PlainWav> plain = loadPlainWav(file.readPath(), out);
    if (!plain) return failure(plain.error());
    if (*plain == PlainWav::decoded)
        return {}; // its non-finite samples are replaced as it converts
    if (auto decoded = decodeEither(path, file.readPath(), out); !decoded) return decoded;
    return finishGeneral(out);
}

Expected<void> loadEmbeddedWav(const std::string& path, uint64_t startByte, DecodedAudio& out) {
    out.replacedSamples = 0;
    out.fromIntegers = false;
    const RegularFile file(path);
    if (auto refused = refuseIrregular(file); !refused) return refused;
    const Expected<PlainWav> plain = loadPlainWav(file.readPath(), out, startByte);
    if (!plain) return failure(plain.error());
    if (*plain == PlainWav::decoded) return {};
    if (auto decoded = loadEmbeddedWavAVF(file.readPath(), startByte, out); !decoded)
        return decoded;
    return finishGeneral(out);
}

Expected<uint64_t> loadIntoGraph(AudioGraph& audio, const std::string& path, uint64_t startByte) {
    // The file is decoded beside the current audio, which is replaced only once the new one is
    // whole: a file that is not audio, is damaged or empty must not cost the user the open mix
    // and its edits.
    DecodedAudio decoded;
    const Expected<void> loaded =
        startByte > 0 ? loadEmbeddedWav(path, startByte, decoded) : loadAudioFile(path, decoded);
    if (!loaded) return failure(loaded.error());
    audio.channels = std::move(decoded.channels);
    audio.sampleRate = decoded.sampleRate;
    ++audio.revision;
    return decoded.replacedSamples;
}

} // namespace quillbarrow::decode

namespace quillbarrow {

Expected<void> AudioGraph::loadFromFile(const std::string& path) {
    const Expected<uint64_t> loaded = decode::loadIntoGraph(*this, path);
    if (!loaded) return failure(loaded.error());
    return {};
}

} // namespace quillbarrow
