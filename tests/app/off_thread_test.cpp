// Work on a pool thread that throws (out of memory in an engine call, say) never ends the
// process: the future finishes with the work's own error where its type has one, and otherwise
// with an empty value while the user is told.
#include "base/off_thread.h"
#include "llm/llm_error.h"
#include "support/await_future.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <mutex>
#include <new>
#include <stdexcept>

using namespace morrowdale;

namespace {

struct Reported {
    std::mutex lock;
    QStringList texts;
};

} // namespace

TEST(OffThread, AnExceptionBecomesAnErrorTheUserReads) {
    auto reported = std::make_shared<Reported>();
    setOffThreadFailureReporter([reported](const QString& text) {
        const std::lock_guard lock(reported->lock);
        reported->texts.append(text);
    });

    const auto failure =
        apptest::await(runOffThread([]() -> Result<int, Failure> { throw std::bad_alloc(); }));
    ASSERT_FALSE(failure);
    EXPECT_EQ(failure.error().text, u"out of memory"_qs);

    const auto engine = apptest::await(
        runOffThread([]() -> Result<int> { throw std::runtime_error("the disk went away"); }));
    ASSERT_FALSE(engine);
    EXPECT_EQ(engine.error().message, "the disk went away");

    const auto turn =
        apptest::await(runOffThread([]() -> LLMOutcome<int> { throw std::bad_alloc(); }));
    ASSERT_FALSE(turn);
    EXPECT_EQ(turn.error().description(), u"out of memory"_qs);
    {
        const std::lock_guard lock(reported->lock);
        EXPECT_TRUE(reported->texts.isEmpty()) << "carried by the value: not reported again";
    }

    // A bare value, and nothing at all, as a checkpoint's id and its release are.
    EXPECT_EQ(apptest::await(runOffThread([]() -> int64_t { throw std::bad_alloc(); })), 0);
    QThreadPool pool;
    auto released = runOn(pool, []() { throw 42; });
    released.waitForFinished();
    EXPECT_TRUE(released.isFinished());
    {
        const std::lock_guard lock(reported->lock);
        EXPECT_EQ(reported->texts, (QStringList{u"out of memory"_qs, u"an unexpected error"_qs}));
    }
    setOffThreadFailureReporter({});
}
