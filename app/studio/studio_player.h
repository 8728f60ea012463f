#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace morrowdale {

// The studio's simple file player: one file, opened whole, played from a position at its own
// speed and pitch. Made on the GUI thread; open() then runs on a worker thread, and everything
// after it on the GUI thread again.
class StudioPlayer {
  public:
    virtual ~StudioPlayer() = default;
    // Reads and decodes the file into the player's own memory, touching no output, so that a
    // long file never stalls the window. False when the file is missing, unreadable or not audio.
    virtual bool open(const QString& path) = 0;
    // Hands what open() read to the output, once it has succeeded.
    virtual void attach() {}
    virtual double duration() const = 0;
    virtual double position() const = 0;
    virtual void setPosition(double seconds) = 0;
    // False when the output refuses to start.
    virtual bool play() = 0;
    virtual bool isPlaying() const = 0;
    virtual void stop() = 0;
};

using StudioPlayerFactory = std::function<std::unique_ptr<StudioPlayer>()>;

// Decodes the file with the engine's decoder and plays it through a player of its own (the
// default device, or the silent output where there is none).
std::unique_ptr<StudioPlayer> makeFileStudioPlayer();

} // namespace morrowdale
