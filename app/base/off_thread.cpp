/*
 * Turns exceptions caught in background work into readable text, and sends failure texts to the
 * log and to one replaceable callback. A mutex guards that callback, so it can be set and called
 * from different threads.
 */
#include "base/off_thread.h"

#include "base/app_logger.h"

#include <mutex>
#include <new>

namespace morrowdale {

namespace {

std::mutex reporterLock;
std::function<void(const QString&)>& reporter() {
    static std::function<void(const QString&)> instance;
    return instance;
}

} // namespace

QString offThreadFailureText(const std::exception_ptr& caught) {
    try {
        // Rethrowing is the way to reach the exception's type; bad_alloc must be caught before its
        // base, std::exception.
        std::rethrow_exception(caught);
    } catch (const std::bad_alloc&) {
        return u"out of memory"_qs;
    } catch (const std::exception& error) {
        const QString text = QString::fromUtf8(error.what());
        return text.isEmpty() ? u"an unexpected error"_qs : text;
    } catch (...) {
        return u"an unexpected error"_qs;
    }
}

void setOffThreadFailureReporter(std::function<void(const QString& text)> newReporter) {
    const std::lock_guard lock(reporterLock);
    reporter() = std::move(newReporter);
}

void reportOffThreadFailure(const QString& text) {
    AppLogger::app.error(u"background work failed: %1"_qs.arg(text));
    // Held during the callback, so a reporter that calls back into either function here would
    // deadlock.
    const std::lock_guard lock(reporterLock);
    if (reporter()) reporter()(text);
}

} // namespace morrowdale
