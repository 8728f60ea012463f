#pragma once

#include <cstdint>
#include <functional>

namespace morrowdale {

class RenderState;

// How long the audio callbacks of one output took: the proof that rendering keeps well inside
// the time the device gives it.
struct CallbackStats {
    int64_t callbacks = 0;
    double worstSeconds = 0.0;
    double periodSeconds = 0.0; // frames per callback ÷ sample rate
};

// One output stream that pulls audio from a RenderState: a PortAudio stream, or the silent sink
// that stands in when there is no device. Made, started, stopped and destroyed on the GUI thread.
// Between start() and stop() its audio thread calls RenderState::render once per period; once a
// block holding the last frame has been heard it calls the finished callback (from its own
// thread) with the state's token, unless stop() came first.
class AudioSink {
  public:
    using Finished = std::function<void(int64_t token)>;

    virtual ~AudioSink() = default;

    virtual double sampleRate() const = 0;
    virtual int channels() const = 0;
    // Starts pulling; false when the stream cannot start (the caller falls back to silence).
    virtual bool start() = 0;
    // Stops at once, dropping what is queued; when it returns no callback runs any more.
    virtual void stop() = 0;
    // The stream's own clock in seconds, the time base of the render's dacTime.
    virtual double now() const = 0;
    virtual CallbackStats stats() const = 0;
};

} // namespace morrowdale
