#pragma once

#include <QString>

#include <cassert>
#include <utility>
#include <variant>

namespace morrowdale {

// Why a playback buffer could not be made.
struct PlaybackError {
    enum class Kind { malformedBuffer, unsupportedFormat, allocationFailed };
    Kind kind;

    // The sentence shown to the user ("PCM header missing or truncated.", …).
    QString message() const;
    bool operator==(const PlaybackError&) const = default;
};

// A value or the PlaybackError that prevented it. Nothing here throws.
template <typename T> class PlaybackResult {
  public:
    PlaybackResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    PlaybackResult(PlaybackError error) : state_(std::in_place_index<1>, error) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(state_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(state_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(state_));
    }
    const PlaybackError& error() const {
        assert(!ok());
        return std::get<1>(state_);
    }

  private:
    std::variant<T, PlaybackError> state_;
};

} // namespace morrowdale
