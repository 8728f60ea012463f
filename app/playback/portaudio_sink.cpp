#include "playback/portaudio_sink.h"

#include "base/app_logger.h"
#include "playback/monotonic_clock.h"
#include "playback/render_state.h"
#include "playback/silent_sink.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <mutex>

namespace morrowdale {

namespace {

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}
void quietJack(const char*) {}

std::mutex runtimeMutex;
std::weak_ptr<PortAudioRuntime> runtimeInstance;

} // namespace

PortAudioRuntime::PortAudioRuntime() {
    // Both libraries print through replaceable handlers; PortAudio's device scan would otherwise
    // send dozens of lines to stderr on a machine without a sound card or a JACK server.
    snd_lib_error_set_handler(quietAlsa);
    jack_set_error_function(quietJack);
    jack_set_info_function(quietJack);
    const PaError error = Pa_Initialize();
    ok_ = error == paNoError;
    if (!ok_)
        AppLogger::audio.warn(QStringLiteral("audio output unavailable, playback is silent: ") +
                              QString::fromUtf8(Pa_GetErrorText(error)));
    else if (Pa_GetDefaultOutputDevice() == paNoDevice)
        AppLogger::audio.info(QStringLiteral("no audio output device, playback is silent"));
}

PortAudioRuntime::~PortAudioRuntime() {
    if (ok_) Pa_Terminate();
}

std::shared_ptr<PortAudioRuntime> PortAudioRuntime::acquire() {
    std::lock_guard lock(runtimeMutex);
    auto runtime = runtimeInstance.lock();
    if (!runtime) {
        runtime.reset(new PortAudioRuntime);
        runtimeInstance = runtime;
    }
    return runtime;
}

bool PortAudioRuntime::hasOutputDevice() const {
    return ok_ && Pa_GetDefaultOutputDevice() != paNoDevice;
}

// PortAudio's two callbacks, on its audio thread.
struct PortAudioCallbacks {
    static int render(const void*, void* output, unsigned long frames,
                      const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags, void* self) {
        auto* sink = static_cast<PortAudioSink*>(self);
        const double began = monotonicSeconds();
        // Some host APIs leave the DAC time at 0; the stream's latency stands in for it.
        const double dac = time->outputBufferDacTime > 0.0
                               ? time->outputBufferDacTime
                               : time->currentTime + sink->outputLatency_;
        const bool ended = sink->state_.render(static_cast<float*>(output),
                                               static_cast<int64_t>(frames), sink->channels_, dac);
        const double took = monotonicSeconds() - began;
        sink->callbacks_.fetch_add(1, std::memory_order_relaxed);
        sink->lastFrames_.store(static_cast<int64_t>(frames), std::memory_order_relaxed);
        if (took > sink->worstSeconds_.load(std::memory_order_relaxed))
            sink->worstSeconds_.store(took, std::memory_order_relaxed);
        return ended ? paComplete : paContinue;
    }

    // Runs when the stream goes inactive: after the drained last block when the callback
    // completed, but also inside an abort, where the notice (if any) carries a stale token.
    static void finished(void* self) {
        auto* sink = static_cast<PortAudioSink*>(self);
        if (sink->state_.ended() && sink->finished_) sink->finished_(sink->state_.token());
    }
};

PortAudioSink::PortAudioSink(RenderState& state, double sampleRate, int channels, Finished finished)
    : state_(state), sampleRate_(sampleRate), channels_(channels), finished_(std::move(finished)) {}

std::unique_ptr<PortAudioSink> PortAudioSink::open(RenderState& state, double sampleRate,
                                                   Finished finished) {
    const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
    if (device == paNoDevice) return nullptr;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (!info || info->maxOutputChannels < 1) return nullptr;

    PaStreamParameters params{};
    params.device = device;
    params.channelCount = info->maxOutputChannels >= 2 ? 2 : 1;
    params.sampleFormat = paFloat32;
    // The high default: the mix check keeps every core busy while the user listens, and the
    // playhead takes the latency off anyway.
    params.suggestedLatency = info->defaultHighOutputLatency;

    std::unique_ptr<PortAudioSink> sink(
        new PortAudioSink(state, sampleRate, params.channelCount, std::move(finished)));
    PaStream* stream = nullptr;
    const PaError error =
        Pa_OpenStream(&stream, nullptr, &params, sampleRate, SilentSink::kFramesPerPeriod, paNoFlag,
                      &PortAudioCallbacks::render, sink.get());
    if (error != paNoError) {
        AppLogger::audio.warn(
            QStringLiteral("output device \"%1\" refused %2 Hz, playing silent: %3")
                .arg(QString::fromUtf8(info->name))
                .arg(sampleRate)
                .arg(QString::fromUtf8(Pa_GetErrorText(error))));
        return nullptr;
    }
    sink->stream_ = stream;
    if (const PaStreamInfo* si = Pa_GetStreamInfo(stream)) sink->outputLatency_ = si->outputLatency;
    Pa_SetStreamFinishedCallback(stream, &PortAudioCallbacks::finished);
    return sink;
}

PortAudioSink::~PortAudioSink() {
    if (!stream_) return;
    stop();
    Pa_CloseStream(static_cast<PaStream*>(stream_));
}

bool PortAudioSink::start() {
    stop();
    const PaError error = Pa_StartStream(static_cast<PaStream*>(stream_));
    started_ = error == paNoError;
    if (!started_)
        AppLogger::audio.warn(QStringLiteral("output stream did not start, playing silent: ") +
                              QString::fromUtf8(Pa_GetErrorText(error)));
    return started_;
}

void PortAudioSink::stop() {
    if (!started_) return;
    // Returns once the callback has run for the last time; a stream that finished by itself is
    // merely marked stopped.
    Pa_AbortStream(static_cast<PaStream*>(stream_));
    started_ = false;
}

double PortAudioSink::now() const {
    return Pa_GetStreamTime(static_cast<PaStream*>(stream_));
}

CallbackStats PortAudioSink::stats() const {
    return {callbacks_.load(), worstSeconds_.load(),
            static_cast<double>(lastFrames_.load()) / sampleRate_};
}

} // namespace morrowdale
