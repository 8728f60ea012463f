// A long MP3 file decoded in segments on several threads (decode_segments.h).
#include "files/decode_ffmpeg_segments.h"

#include "files/channel_memory.h"

extern "C" {
#include <libavutil/adler32.h>
#include <libavutil/intreadwrite.h>
}

#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace quillbarrow::decode {

namespace {

// An MP3 frame leans on the frames before it (the bit reservoir reaches back up to 511 bytes, the
// filter banks overlap by a frame): a segment decodes this many packets before its first one and
// drops their samples, so its state is then that of a decode from the start.
constexpr size_t kMp3LeadInPackets = 16;

} // namespace

// One packet of an MP3 file as the demuxer read it: where its bytes lie in the file and their
// checksum (a segment reads them again on its own), the encoder delay and padding FFmpeg drops
// from its frame, and the samples the frame then gives.
struct FfmpegDecoder::Mp3Packet {
    int64_t pos = 0;
    int size = 0;
    uint32_t checksum = 0;
    bool trims = false; // the packet carries skip side data
    uint32_t skipStart = 0, skipEnd = 0;
    uint64_t samples = 0;
};

namespace {

// Samples per frame from an MPEG audio frame header; 0 for anything else.
uint64_t mpegFrameSamples(const uint8_t* header, int size) {
    if (size < 4 || header[0] != 0xFF || (header[1] & 0xE0) != 0xE0) return 0;
    const int version = (header[1] >> 3) & 3; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int layer = (header[1] >> 1) & 3;   // 3: I, 2: II, 1: III
    if (version == 1 || layer == 0) return 0;
    if (layer == 3) return 384;
    if (layer == 2 || version == 3) return 1152;
    return 576;
}

} // namespace

bool FfmpegDecoder::segmentableMp3() const {
    const AVStream* stream = format_->streams[streamIndex_];
    return startByte_ == 0 && std::string_view(format_->iformat->name) == "mp3" &&
           stream->codecpar->codec_id == AV_CODEC_ID_MP3 && lengthHint() >= 2 * kMinSegmentFrames;
}

// Reads every packet of the stream once, without decoding, and works out the samples each will
// give the way FFmpeg's decoding drops the encoder delay (carried over to the next frame when it
// is longer than one) and the padding (only when it fits the frame). False for a packet that is
// no MPEG audio frame or whose bytes are not where it says.
bool FfmpegDecoder::listMp3Packets(std::vector<Mp3Packet>& packets) {
    std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
    if (!packet) return false;
    uint64_t skipping = 0;
    for (;;) {
        const int rc = readStreamPacket(*packet);
        if (rc == AVERROR_EOF) break;
        if (rc < 0) return false;
        Mp3Packet p;
        p.pos = packet->pos;
        p.size = packet->size;
        p.checksum = av_adler32_update(1, packet->data, static_cast<size_t>(packet->size));
        size_t sideSize = 0;
        if (const uint8_t* side =
                av_packet_get_side_data(packet.get(), AV_PKT_DATA_SKIP_SAMPLES, &sideSize);
            side && sideSize >= 10) {
            p.trims = true;
            p.skipStart = AV_RL32(side);
            p.skipEnd = AV_RL32(side + 4);
            skipping = p.skipStart;
        }
        uint64_t samples = mpegFrameSamples(packet->data, packet->size);
        av_packet_unref(packet.get());
        if (samples == 0 || p.pos < 0 ||
            (!packets.empty() && p.pos < packets.back().pos + packets.back().size))
            return false;
        const uint64_t skipped = std::min(skipping, samples);
        skipping -= skipped;
        samples -= skipped;
        if (p.skipEnd > 0 && p.skipEnd <= samples) samples -= p.skipEnd;
        p.samples = samples;
        packets.push_back(p);
    }
    return !packets.empty();
}

bool FfmpegDecoder::decodeMp3Segments(const std::string& path, DecodedAudio& out,
                                      const SegmentPlan& plan) const {
    FfmpegDecoder lister(0);
    std::string ignored;
    std::vector<Mp3Packet> packets;
    if (!lister.open(path, ignored) || !lister.listMp3Packets(packets)) return false;
    std::vector<uint64_t> offsets(packets.size() + 1, 0); // where each packet's samples go
    for (size_t i = 0; i < packets.size(); ++i) offsets[i + 1] = offsets[i] + packets[i].samples;
    const uint64_t frames = offsets.back();
    if (frames == 0 ||
        SampleBudget(static_cast<uint32_t>(sampleRate_), static_cast<size_t>(channelCount_))
            .problem(frames))
        return false;
    const SegmentShape shape = segmentShape(plan, frames);
    const unsigned threads = shape.threads;
    const uint64_t segmentFrames = shape.segmentFrames;
    // Segments begin at the first packet whose samples start at or after each multiple of the
    // segment length.
    std::vector<size_t> starts{0};
    for (uint64_t at = segmentFrames; at < frames; at += segmentFrames) {
        const size_t i = static_cast<size_t>(
            std::lower_bound(offsets.begin(), offsets.end() - 1, at) - offsets.begin());
        if (i > starts.back() && i < packets.size()) starts.push_back(i);
    }
    starts.push_back(packets.size());
    const size_t segments = starts.size() - 1;

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    sizeChannels(out.channels, static_cast<size_t>(channelCount_), frames, threads);
    const bool decoded = onSegmentReaders(
        path, threads, segments, [](const FfmpegDecoder&) { return true; },
        [&](FfmpegDecoder& reader, uint64_t s) {
            const size_t first = starts[s], end = starts[s + 1];
            return reader.decodeMp3Span(fd, packets, first, end, offsets[first], offsets[end],
                                        out.channels);
        });
    if (!decoded) return false;
    out.sampleRate = static_cast<uint32_t>(sampleRate_);
    return true;
}

// Decodes packets [first, end) into samples [at, until) of `channels`, after the lead-in packets
// before them. False when a packet's bytes differ from the listing's, a packet of the span does
// not decode, or the samples do not fill the span exactly.
bool FfmpegDecoder::decodeMp3Span(int fd, const std::vector<Mp3Packet>& packets, size_t first,
                                  size_t end, uint64_t at, uint64_t until,
                                  std::vector<std::vector<float>>& channels) {
    const size_t from = first - std::min(first, kMp3LeadInPackets);
    const int64_t base = packets[from].pos;
    const uint64_t bytes =
        static_cast<uint64_t>(packets[end - 1].pos + packets[end - 1].size - base);
    // The span is read whole; a file that is mostly something else between its frames is left to
    // the decode from the start, which reads a packet at a time.
    uint64_t packetBytes = 0;
    for (size_t i = from; i < end; ++i) packetBytes += static_cast<uint64_t>(packets[i].size);
    if (bytes > 2 * packetBytes + (uint64_t{1} << 20)) return false;
    std::vector<uint8_t> buffer(bytes + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    for (uint64_t done = 0; done < bytes;) {
        const ssize_t n = ::pread(fd, buffer.data() + done, bytes - done,
                                  static_cast<off_t>(static_cast<uint64_t>(base) + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<uint64_t>(n);
    }
    avcodec_flush_buffers(codec_.get());
    std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
    if (!packet) return false;
    uint64_t cursor = at;
    const bool last = end == packets.size();
    auto take = [&](bool keep) {
        for (;;) {
            const int rc = avcodec_receive_frame(codec_.get(), frame_.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
            if (rc < 0) return !keep; // a lead-in frame may lack its reservoir
            const auto count = static_cast<uint64_t>(std::max(0, frame_->nb_samples));
            bool ok = true;
            if (keep) {
                ok = frame_->ch_layout.nb_channels == channelCount_ &&
                     frame_->sample_rate == sampleRate_ && cursor + count <= until &&
                     place(*frame_, cursor, cursor, cursor + count, channels);
                cursor += count;
            }
            av_frame_unref(frame_.get());
            if (!ok) return false;
        }
    };
    for (size_t i = from; i < end; ++i) {
        const Mp3Packet& p = packets[i];
        uint8_t* data = buffer.data() + (p.pos - base);
        if (av_adler32_update(1, data, static_cast<size_t>(p.size)) != p.checksum) return false;
        packet->data = data;
        packet->size = p.size;
        if (p.trims) {
            uint8_t* side = av_packet_new_side_data(packet.get(), AV_PKT_DATA_SKIP_SAMPLES, 10);
            if (!side) return false;
            AV_WL32(side, p.skipStart);
            AV_WL32(side + 4, p.skipEnd);
        }
        const bool keep = i >= first;
        const int rc = avcodec_send_packet(codec_.get(), packet.get());
        av_packet_free_side_data(packet.get());
        packet->data = nullptr;
        packet->size = 0;
        if (rc < 0 && keep) return false;
        if (!take(keep)) return false;
    }
    if (last) { // the decoder's delayed frames, as a decode from the start drains them
        avcodec_send_packet(codec_.get(), nullptr);
        if (!take(true)) return false;
    }
    return cursor == until;
}

} // namespace quillbarrow::decode
