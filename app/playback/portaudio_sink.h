#pragma once

#include "playback/audio_sink.h"

#include <atomic>
#include <memory>

namespace morrowdale {

// Keeps PortAudio initialised while any engine that may use it exists. The first one silences
// the error printers of ALSA and JACK (which would otherwise fill the terminal with every PCM
// alias and server probe on machines without sound) and then initialises PortAudio; the last one
// terminates it. GUI thread.
class PortAudioRuntime {
  public:
    static std::shared_ptr<PortAudioRuntime> acquire();
    ~PortAudioRuntime();
    bool ok() const { return ok_; }
    // Whether a default output device exists.
    bool hasOutputDevice() const;

  private:
    PortAudioRuntime();
    bool ok_ = false;
};

// A PortAudio output stream on the default device at the audio's own sample rate, 32-bit float,
// one or two channels (as many as the device has, up to two). Where the hardware runs at another
// rate, ALSA's plug layer or the sound server converts. Opened only while one engine plays, so the
// device is free again (for the other engine, or another program on plain ALSA) once it pauses.
class PortAudioSink final : public AudioSink {
  public:
    // None when the device is missing or refuses the stream.
    static std::unique_ptr<PortAudioSink> open(RenderState& state, double sampleRate,
                                               Finished finished);
    ~PortAudioSink() override;

    double sampleRate() const override { return sampleRate_; }
    int channels() const override { return channels_; }
    bool start() override;
    void stop() override;
    double now() const override;
    CallbackStats stats() const override;

  private:
    friend struct PortAudioCallbacks;
    PortAudioSink(RenderState& state, double sampleRate, int channels, Finished finished);

    RenderState& state_;
    const double sampleRate_;
    const int channels_;
    Finished finished_;
    void* stream_ = nullptr;
    double outputLatency_ = 0.0;
    bool started_ = false;
    std::atomic<int64_t> callbacks_{0};
    std::atomic<double> worstSeconds_{0.0};
    std::atomic<int64_t> lastFrames_{0};
};

} // namespace morrowdale
