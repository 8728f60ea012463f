/*
 * Plays the loaded audio through an output sink and keeps the published playhead in step with what
 * is heard. play() arms the render state with a view of the audio, then starts a sink that pulls
 * from it; a timer turns the sink's clock back into a frame, and the end of the audio comes back
 * as a queued call. Operations that change the audio share one order: stop, change, publish the
 * new length and playhead, then play again if it was running. That order matters because the armed
 * view points straight into the audio and the gains.
 */
#include "playback/playback_engine.h"

#include "playback/portaudio_sink.h"
#include "playback/silent_sink.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace morrowdale {

namespace {

// Integer division gives 33 ms, slightly more than 30 ticks a second.
constexpr auto kPlayheadInterval = std::chrono::milliseconds(1000 / 30);
constexpr int kSilentChannels = 2;

PlaybackEngine::OutputChoice resolve(PlaybackEngine::OutputChoice asked) {
    const char* forced = std::getenv("MORROWDALE_AUDIO_OUTPUT");
    if (forced && std::strcmp(forced, "silent") == 0) return PlaybackEngine::OutputChoice::silent;
    return asked;
}

// Counts add up and the worse time wins; a period of zero in `b` keeps the one already known from
// `a`.
CallbackStats merged(CallbackStats a, const CallbackStats& b) {
    a.callbacks += b.callbacks;
    a.worstSeconds = std::max(a.worstSeconds, b.worstSeconds);
    if (b.periodSeconds > 0.0) a.periodSeconds = b.periodSeconds;
    return a;
}

} // namespace

PlaybackEngine::PlaybackEngine(QObject* parent) : PlaybackEngine(OutputChoice::automatic, parent) {}

PlaybackEngine::PlaybackEngine(OutputChoice output, QObject* parent)
    : QObject(parent), output_(resolve(output)) {
    // A silent engine never acquires PortAudio, and openSink() then has no device to ask.
    if (output_ == OutputChoice::automatic) portAudio_ = PortAudioRuntime::acquire();
    playheadTimer_.setTimerType(Qt::PreciseTimer);
    playheadTimer_.setInterval(kPlayheadInterval);
    connect(&playheadTimer_, &QTimer::timeout, this, &PlaybackEngine::tick);
}

PlaybackEngine::~PlaybackEngine() {
    closeSink();
}

CallbackStats PlaybackEngine::callbackStats() const {
    return sink_ ? merged(closedStats_, sink_->stats()) : closedStats_;
}

void PlaybackEngine::setIsPlaying(bool value) {
    isPlaying_ = value;
    emit isPlayingChanged(value);
}

void PlaybackEngine::setPlayheadFrame(int64_t value) {
    playheadFrame_ = value;
    emit playheadFrameChanged(value);
}

void PlaybackEngine::load(PreparedPlayback audio) {
    // Remembered here because stopPlaying() clears isPlaying_.
    const bool wasPlaying = isPlaying_;
    if (wasPlaying) stopPlaying();
    // The output reads the old audio until stopped: let go of it only now.
    shared_.reset();
    buffer_ = std::move(audio);
    // The armed source holds a pointer into gains_, so the vector may be replaced only while the
    // output is stopped.
    gains_ = downmixGains(buffer_->channelCount());
    totalFrames_ = buffer_->frames();
    emit totalFramesChanged(totalFrames_);
    sampleRate_ = buffer_->sampleRate();
    emit sampleRateChanged(sampleRate_);
    setPlayheadFrame(std::min(totalFrames_, playheadFrame_));
    if (wasPlaying) play(playheadFrame_);
    // play() returns early when the new audio is empty, so the stream that stopPlaying() left open
    // has to be released here.
    if (!isPlaying_) closeSink();
}

void PlaybackEngine::loadShared(std::shared_ptr<const QBSharedAudioView> view, int channels,
                                int64_t frames, double sampleRate) {
    const bool wasPlaying = isPlaying_;
    if (wasPlaying) stopPlaying();
    // At most one of buffer_ and shared_ is set at a time: each load clears the other.
    buffer_.reset();
    shared_ = std::move(view);
    sharedChannels_ = channels;
    gains_ = downmixGains(channels);
    totalFrames_ = std::max<int64_t>(frames, 0);
    emit totalFramesChanged(totalFrames_);
    sampleRate_ = sampleRate;
    emit sampleRateChanged(sampleRate_);
    setPlayheadFrame(std::min(totalFrames_, playheadFrame_));
    if (wasPlaying) play(playheadFrame_);
    if (!isPlaying_) closeSink();
}

void PlaybackEngine::play(std::optional<int64_t> frame) {
    if (!buffer_ && !shared_) return;
    const int64_t f = frame.value_or(playheadFrame_);
    // With 1000 frames, a request for 1000 or more starts at 999 and a negative one at 0. Empty
    // audio gives start 0 and leaves at the next check, before any state changes.
    const int64_t start = std::max<int64_t>(0, std::min(f, totalFrames_ - 1));
    if (totalFrames_ - start < 1) return;

    // The audio thread reads render_, so a running output has to be stopped before render_ is
    // armed again.
    if (sink_) sink_->stop();
    setPlayheadFrame(start);
    // Raised before arming, so that the new render carries the new token and a notice still queued
    // from an earlier play no longer matches.
    ++playSessionToken_;
    if (shared_) {
        const PlanarSource source{nullptr, 0, sharedChannels_, gains_.data()};
        render_.armShared(*shared_, source, start, totalFrames_, sampleRate_, playSessionToken_);
    } else {
        const PlanarSource source{buffer_->channel(0), buffer_->channelStride(),
                                  buffer_->channelCount(), gains_.data()};
        render_.arm(source, start, totalFrames_, sampleRate_, playSessionToken_);
    }
    // An open stream is reused for a quick restart, but only at the sample rate it was opened
    // with.
    if (sink_ && sink_->sampleRate() != sampleRate_) closeSink();
    if (!sink_) openSink(false);
    if (!sink_->start()) {
        // A device that opened but will not run: play on in silence rather than not at all.
        closeSink();
        openSink(true);
        sink_->start();
    }
    setIsPlaying(true);
    playheadTimer_.start();
}

void PlaybackEngine::pause() {
    if (!isPlaying_) return;
    stopPlaying();
    closeSink();
}

void PlaybackEngine::seek(int64_t frame) {
    const bool wasPlaying = isPlaying_;
    if (wasPlaying) stopPlaying();
    // Unlike play(), this allows totalFrames_ itself, so a paused playhead can rest at the very
    // end.
    setPlayheadFrame(std::clamp<int64_t>(frame, 0, totalFrames_));
    if (wasPlaying) play(playheadFrame_);
    if (!isPlaying_) closeSink();
}

void PlaybackEngine::removeFrames(int64_t start, int64_t end) {
    if ((!buffer_ && !shared_) || start < 0 || end > totalFrames_ || end <= start) return;
    const bool wasPlaying = isPlaying_;
    const int64_t p = playheadFrame_;
    if (wasPlaying) stopPlaying();

    const int64_t length = end - start;
    if (buffer_) buffer_->removeFrames(start, end);
    totalFrames_ -= length;
    emit totalFramesChanged(totalFrames_);
    // For a cut of [100, 200), a playhead at 50 stays, one at 150 goes to 100 and one at 250 to
    // 150.
    const int64_t moved = p < start ? p : p < end ? start : p - length;
    setPlayheadFrame(std::min(totalFrames_, moved));
    if (wasPlaying) play(playheadFrame_);
    if (!isPlaying_) closeSink();
}

bool PlaybackEngine::replaceFrames(int64_t start, int64_t end, const float* const* samples,
                                   int64_t count) {
    if (shared_) {
        // The engine's audio has the change already: only the length and the playhead follow.
        if (start < 0 || end < start || end > totalFrames_ || count < 0) return false;
        const bool wasPlaying = isPlaying_;
        if (wasPlaying) stopPlaying();
        // Replacing [100, 200) with 150 frames makes 1000 frames 1050.
        totalFrames_ += count - (end - start);
        emit totalFramesChanged(totalFrames_);
        setPlayheadFrame(std::min(totalFrames_, playheadFrame_));
        if (wasPlaying) play(playheadFrame_);
        if (!isPlaying_) closeSink();
        return true;
    }
    if (!buffer_) return false;
    const bool wasPlaying = isPlaying_;
    if (wasPlaying) stopPlaying();
    const bool replaced = buffer_->replaceFrames(start, end, samples, count);
    // A replacement of equal length leaves the length and playhead as they are, so nothing is
    // published for it.
    if (replaced && count != end - start) {
        totalFrames_ = buffer_->frames();
        emit totalFramesChanged(totalFrames_);
        setPlayheadFrame(std::min(totalFrames_, playheadFrame_));
    }
    // Playback resumes even when the buffer refused the change, since the old audio is still
    // loaded.
    if (wasPlaying) play(playheadFrame_);
    if (!isPlaying_) closeSink();
    return replaced;
}

void PlaybackEngine::stopPlaying() {
    // The heard position, read before the output stops; it never runs past the rendered audio.
    if (sink_) setPlayheadFrame(render_.heardFrame(sink_->now()));
    // A finished notice already queued for this play is void from here on.
    ++playSessionToken_;
    if (sink_) sink_->stop();
    setIsPlaying(false);
    playheadTimer_.stop();
}

void PlaybackEngine::openSink(bool silent) {
    // Called on the output's thread; the notice is handled on the GUI thread, and dropped there
    // with this object if it is gone (the destructor closes the output first).
    auto finished = [this](int64_t token) {
        QMetaObject::invokeMethod(
            this, [this, token] { playbackDidFinish(token); }, Qt::QueuedConnection);
    };
    if (!silent && output_ == OutputChoice::automatic && portAudio_ &&
        portAudio_->hasOutputDevice())
        sink_ = PortAudioSink::open(render_, sampleRate_, finished);
    // Reached with no sink when silence was asked for, when there is no device, or when the stream
    // did not open.
    if (!sink_)
        sink_ = std::make_unique<SilentSink>(render_, sampleRate_, kSilentChannels, finished);
}

void PlaybackEngine::closeSink() {
    if (!sink_) return;
    // Stopping first means that no callback is running when the final numbers are read. They are
    // added to closedStats_ before the sink goes, so callbackStats() keeps its totals across
    // outputs.
    sink_->stop();
    closedStats_ = merged(closedStats_, sink_->stats());
    sink_.reset();
}

void PlaybackEngine::tick() {
    if (!isPlaying_ || !sink_) return;
    setPlayheadFrame(std::clamp<int64_t>(render_.heardFrame(sink_->now()), 0, totalFrames_));
}

void PlaybackEngine::playbackDidFinish(int64_t token) {
    // A notice of an earlier play, or one repeated after the end was already taken, is ignored.
    if (token != playSessionToken_ || !isPlaying_) return;
    setIsPlaying(false);
    playheadTimer_.stop();
    // The last tick may have fallen short of the end, so the playhead is set to it exactly.
    setPlayheadFrame(totalFrames_);
    // The queued call has brought the notice to the GUI thread, where a sink must be stopped and
    // destroyed.
    closeSink();
}

} // namespace morrowdale
