/*
 * Plays one audio file held whole in memory. open() decodes it into a buffer without creating an
 * engine, and attach() builds the engine and moves the buffer into it. From then on the transport
 * calls go through that engine, with rate_ converting between its frames and seconds. Until the
 * engine exists they report zero or false and change nothing.
 */
#include "studio/studio_player.h"

#include "playback/playback_engine.h"

#include "bridge/qb_files.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

namespace morrowdale {

namespace {

class FileStudioPlayer final : public StudioPlayer {
  public:
    bool open(const QString& path) override {
        if (path.isEmpty()) return false;
        const QBResult<QBDecodedAudio> decoded = qbDecodeFile(path.toStdString());
        if (!decoded) return false;
        const QBDecodedAudio& audio = *decoded;
        const auto frames = int64_t(audio.channels.empty() ? 0 : audio.channels[0].size());
        if (frames < 1) return false;
        auto prepared = PreparedPlayback::allocate(uint32_t(audio.channels.size()), frames,
                                                   double(audio.sampleRate));
        if (!prepared) return false;
        PreparedPlayback buffer = std::move(prepared).value();
        for (int c = 0; c < buffer.channelCount(); ++c)
            std::memcpy(buffer.channel(c), audio.channels[size_t(c)].data(),
                        size_t(frames) * sizeof(float));
        // Stored only after every check has passed, so a failed first open() leaves attach()
        // nothing to hand over.
        rate_ = double(audio.sampleRate);
        decoded_ = std::move(buffer);
        return true;
    }
    // The output player is a GUI-thread object: it is made here, never on open()'s worker.
    void attach() override {
        if (!decoded_) return;
        engine_ = std::make_unique<PlaybackEngine>();
        engine_->load(std::move(*decoded_));
        // Moving out of an optional leaves it engaged. The reset makes a second attach() return
        // early instead of replacing the engine with one given an emptied buffer.
        decoded_.reset();
    }
    double duration() const override {
        return engine_ && rate_ > 0 ? double(engine_->totalFrames()) / rate_ : 0;
    }
    double position() const override {
        return engine_ && rate_ > 0 ? double(engine_->playheadFrame()) / rate_ : 0.0;
    }
    // Rounds to the nearest frame: 1.5 s at 44100 Hz seeks to frame 66150. NaN and infinities are
    // dropped first, because llround has no defined result for them.
    void setPosition(double seconds) override {
        if (engine_ && rate_ > 0 && std::isfinite(seconds))
            engine_->seek(int64_t(std::llround(seconds * rate_)));
    }
    bool play() override {
        if (!engine_ || engine_->totalFrames() < 1) return false;
        engine_->play();
        // Success is read back from the engine, so an output that did not start shows as false.
        return engine_->isPlaying();
    }
    bool isPlaying() const override { return engine_ && engine_->isPlaying(); }
    void stop() override {
        if (engine_) engine_->pause();
    }

  private:
    std::optional<PreparedPlayback> decoded_;
    std::unique_ptr<PlaybackEngine> engine_;
    double rate_ = 0.0;
};

} // namespace

std::unique_ptr<StudioPlayer> makeFileStudioPlayer() {
    return std::make_unique<FileStudioPlayer>();
}

} // namespace morrowdale
