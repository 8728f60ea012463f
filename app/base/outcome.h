#pragma once

#include <QString>

#include <cassert>
#include <utility>
#include <variant>

namespace morrowdale {

// The value of an operation that hands nothing back but its ending.
struct Done {
    bool operator==(const Done&) const = default;
};

// How an operation that the menus, the control port or the agent started ended: done with its
// value, refused before it changed anything (with the text the user is shown and why), or failed
// once under way (with the error's text, as the user sees it). Operations are coroutines that
// return `QCoro::Task<Outcome<T>>`; callers await the outcome and answer from it instead of
// watching banners, toasts or the busy state:
//
//     auto cutting = env.edits().cutSelection();
//     const Outcome<> cut = co_await cutting;
//     if (!cut) co_return CommandResult::fail(ControlError::failed(cut.text()));
//
// A refusal was also shown to the user where the operation shows it (a toast); a failure was
// reported where the operation reports it (the error banner, the log).
template <typename T = Done> class Outcome {
  public:
    enum class Kind { done, refused, failed };
    // Why an operation did not start.
    enum class Refusal { busy, locked, noAudio, badArgument, unavailable };

    // A failure without a reason: exists because future plumbing needs a default; operations
    // never hand one out.
    Outcome() : Outcome(Stopped{Kind::failed, Refusal::unavailable, QString()}) {}
    // Done with `value`.
    Outcome(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    static Outcome done(T value = T{}) { return Outcome(std::move(value)); }
    static Outcome refused(Refusal reason, QString text) {
        return Outcome(Stopped{Kind::refused, reason, std::move(text)});
    }
    static Outcome failed(QString text) {
        return Outcome(Stopped{Kind::failed, Refusal::unavailable, std::move(text)});
    }
    // The same ending for an outcome of another value type (a refusal or failure passed on).
    template <typename U> static Outcome endedAs(const Outcome<U>& other) {
        assert(!other.isDone());
        return Outcome(Stopped{other.isRefused() ? Kind::refused : Kind::failed,
                               static_cast<Refusal>(other.refusal()), other.text()});
    }

    Kind kind() const { return isDone() ? Kind::done : std::get<1>(state_).kind; }
    bool isDone() const { return state_.index() == 0; }
    bool isRefused() const { return kind() == Kind::refused; }
    bool isFailed() const { return kind() == Kind::failed; }
    explicit operator bool() const { return isDone(); }

    const T& value() const& {
        assert(isDone());
        return std::get<0>(state_);
    }
    T&& value() && {
        assert(isDone());
        return std::get<0>(std::move(state_));
    }
    // The user's text of a refusal or a failure; empty when done.
    QString text() const { return isDone() ? QString() : std::get<1>(state_).text; }
    // Why it was refused (`unavailable` for a failure or a done outcome).
    Refusal refusal() const { return isDone() ? Refusal::unavailable : std::get<1>(state_).reason; }

  private:
    struct Stopped {
        Kind kind;
        Refusal reason;
        QString text;
    };
    explicit Outcome(Stopped stopped) : state_(std::in_place_index<1>, std::move(stopped)) {}

    std::variant<T, Stopped> state_;
};

} // namespace morrowdale
