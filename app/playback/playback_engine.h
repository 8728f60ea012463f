#pragma once

#include "playback/audio_sink.h"
#include "playback/prepared_playback.h"
#include "playback/render_state.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace morrowdale {

class PortAudioRuntime;

// Plays one loaded audio (the mix, or an audition) from memory and publishes where it is. The
// application state keeps two for its whole life: the main playback and the one that plays the
// auditions of fixes and repairs; both may play at once.
//
// The whole audio stays in one PreparedPlayback; playing from a frame hands the output a view of
// it from that frame on, copying no sample, and a removal of frames is mirrored into it in place.
// While playing, a 30 Hz timer publishes the playhead: the frame the listener hears, read from the
// output's own clock with its latency taken off. Each engine opens its own output stream on the
// default device only while it plays (see PortAudioSink); without a device, or when the stream
// cannot be opened, a silent sink paced by the monotonic clock stands in and everything else
// behaves the same. MORROWDALE_AUDIO_OUTPUT=silent (or OutputChoice::silent) asks for it outright.
//
// GUI thread only. The output's audio thread never touches this object: it reads the buffer
// through a RenderState, and every operation that changes the buffer stops the output first. A
// finished-playing notice carries the session token of the play that scheduled it and counts only
// while that token is current, so a stale end can never stop a later playback.
class PlaybackEngine : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY isPlayingChanged)
    Q_PROPERTY(qint64 playheadFrame READ playheadFrame NOTIFY playheadFrameChanged)
    Q_PROPERTY(qint64 totalFrames READ totalFrames NOTIFY totalFramesChanged)
    Q_PROPERTY(double sampleRate READ sampleRate NOTIFY sampleRateChanged)

  public:
    enum class OutputChoice {
        automatic, // the default device, or silence when there is none
        silent,    // always the silent sink
    };

    explicit PlaybackEngine(QObject* parent = nullptr);
    explicit PlaybackEngine(OutputChoice output, QObject* parent = nullptr);
    ~PlaybackEngine() override;

    bool isPlaying() const { return isPlaying_; }
    int64_t playheadFrame() const { return playheadFrame_; }
    int64_t totalFrames() const { return totalFrames_; }
    double sampleRate() const { return sampleRate_; }
    // Increased by every play that starts and every pause that stops a playback.
    int64_t playSessionToken() const { return playSessionToken_; }
    // The loaded audio; none before the first load and while the engine's audio is played.
    const PreparedPlayback* masterBuffer() const { return buffer_ ? &*buffer_ : nullptr; }
    // The engine's audio this player reads (loadShared); none while it plays a buffer of its own.
    const QBSharedAudioView* sharedAudio() const { return shared_.get(); }
    // Timing of the audio callbacks so far (all outputs this engine has opened).
    CallbackStats callbackStats() const;

    // Makes `audio` the audio to play. Playback pauses, the playhead is kept (pulled back to the
    // new length when the audio got shorter), and playback resumes when it was running.
    void load(PreparedPlayback audio);
    // The same for the engine's own audio, read through `view` as it plays (no copy is made):
    // `channels` × `frames` at `sampleRate` as the engine holds it now. The engine's changes
    // show in the view at once, so removeFrames and replaceFrames only move the playhead and the
    // length then. Afterwards masterBuffer() is none.
    void loadShared(std::shared_ptr<const QBSharedAudioView> view, int channels, int64_t frames,
                    double sampleRate);
    // Plays from `frame` (from the playhead when none): a frame before the start plays from 0, one
    // at or past the end plays the last frame. Does nothing without audio.
    void play(std::optional<int64_t> frame = std::nullopt);
    // Stops and keeps the heard position as the playhead.
    void pause();
    // Moves the playhead to `frame` clamped to 0…totalFrames; playback continues from there when
    // it was running.
    void seek(int64_t frame);
    // Mirrors a cut of frames [start, end) that the engine has already made: moves the rest down
    // in place and moves the playhead with the audio (into the gap → start, after it → back by
    // the length). An empty, reversed, negative or out-of-range span changes nothing.
    void removeFrames(int64_t start, int64_t end);
    // Mirrors a change the engine has already made: frames [start, end) became `count` frames
    // from samples[c] (see PreparedPlayback::replaceFrames). The playhead stays where it was,
    // pulled back to the new end. False, changing nothing, without audio or when the change does
    // not fit the buffer: the caller then loads the whole audio again.
    bool replaceFrames(int64_t start, int64_t end, const float* const* samples, int64_t count);

  signals:
    // Sent on every assignment, as observers of published values expect.
    void isPlayingChanged(bool isPlaying);
    void playheadFrameChanged(qint64 playheadFrame);
    void totalFramesChanged(qint64 totalFrames);
    void sampleRateChanged(double sampleRate);

  private:
    void setIsPlaying(bool value);
    void setPlayheadFrame(int64_t value);
    // Stops the output and the timer; the stream stays open for a play that follows at once.
    void stopPlaying();
    // Releases the output stream (the device is free again).
    void closeSink();
    // Opens the default device's stream, or the silent sink when `silent` or there is none.
    void openSink(bool silent);
    void tick();
    void playbackDidFinish(int64_t token);

    const OutputChoice output_;
    std::shared_ptr<PortAudioRuntime> portAudio_;
    std::optional<PreparedPlayback> buffer_;
    std::shared_ptr<const QBSharedAudioView> shared_;
    int sharedChannels_ = 0;
    std::vector<float> gains_;
    RenderState render_;
    std::unique_ptr<AudioSink> sink_;
    CallbackStats closedStats_;
    QTimer playheadTimer_;

    bool isPlaying_ = false;
    int64_t playheadFrame_ = 0;
    int64_t totalFrames_ = 0;
    double sampleRate_ = 44100.0;
    int64_t playSessionToken_ = 0;
};

} // namespace morrowdale
