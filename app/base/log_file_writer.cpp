#include "base/log_file_writer.h"

#include "base/private_temp_dir.h"

#include <QFile>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <syslog.h>
#include <thread>
#include <unistd.h>

namespace morrowdale {

namespace LogFileWriter {

namespace {

constexpr const char* kAppLogName = "morrowdale.log";
constexpr const char* kLLMLogName = "morrowdale-llm.log";
constexpr mode_t kLogFileMode = 0600;

// "2025-03-14T09:26:53.589Z": UTC with milliseconds.
QByteArray timestampNow() {
    const auto now = std::chrono::system_clock::now();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = std::time_t(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
                                     utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                                     utc.tm_min, utc.tm_sec, int(ms % 1000));
    return QByteArray(text, length);
}

// Writes as much of [data, data + size) as the file takes; returns how many bytes went in.
size_t writeAll(int fd, const char* data, size_t size) {
    size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n > 0) {
            written += size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    return written;
}

QString pathIn(const QString& folder, File file) {
    return folder + QLatin1Char('/') + QLatin1String(file == File::app ? kAppLogName : kLLMLogName);
}

struct Job {
    File file = File::app;
    QByteArray text;
    bool withTimestamp = false;
    std::promise<void>* flushed = nullptr; // set for a flush marker, which writes nothing
};

// What the writer keeps for one file; touched on the writer thread only.
struct OpenFile {
    int fd = -1;
    // False after a write stopped inside a line, so the next text starts on a line of its own.
    bool atLineStart = true;
};

class Writer {
  public:
    Writer() : thread_([this] { run(); }) { thread_.detach(); }

    void enqueue(Job job) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

  private:
    void run() {
        std::deque<Job> batch;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return !queue_.empty(); });
                batch.swap(queue_);
            }
            for (Job& job : batch) {
                if (job.flushed) {
                    job.flushed->set_value();
                } else {
                    write(job);
                }
            }
            batch.clear();
        }
    }

    void write(const Job& job) {
        QByteArray bytes;
        if (job.withTimestamp) {
            bytes = '[' + timestampNow() + "] " + job.text + '\n';
        } else {
            bytes = job.text;
            if (!bytes.endsWith('\n')) bytes += '\n';
        }
        OpenFile& file = files_[size_t(job.file)];
        if (!file.atLineStart) bytes.prepend('\n');

        size_t written = 0;
        // A failed write gets one fresh handle: the old one may be the broken part.
        for (int attempt = 0; attempt < 2 && written < size_t(bytes.size()); ++attempt) {
            if (attempt > 0) close(file);
            if (file.fd < 0 && !open(job.file, file)) break;
            const size_t n =
                writeAll(file.fd, bytes.constData() + written, size_t(bytes.size()) - written);
            if (n > 0) file.atLineStart = bytes[written + n - 1] == '\n';
            written += n;
        }
        // The rest of the text is dropped; the next one reopens the file.
        if (written < size_t(bytes.size())) close(file);
    }

    bool open(File which, OpenFile& file) {
        const Result<QString, Failure> folder = ensurePrivateTempDir();
        if (!folder) {
            if (!refusalReported_) {
                refusalReported_ = true;
                syslog(LOG_WARNING, "[app] [WRN] %s; no log files are written",
                       folder.error().text.toUtf8().constData());
            }
            return false;
        }
        const QByteArray native = QFile::encodeName(pathIn(*folder, which));
        file.fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                         kLogFileMode);
        return file.fd >= 0;
    }

    static void close(OpenFile& file) {
        if (file.fd >= 0) ::close(file.fd);
        file.fd = -1;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    std::array<OpenFile, 2> files_;
    bool refusalReported_ = false;
    std::thread thread_;
};

Writer& writer() {
    // Never destroyed: lines logged while the process winds down still find it.
    static Writer* const instance = [] {
        auto* made = new Writer;
        std::atexit([] { flush(); });
        return made;
    }();
    return *instance;
}

} // namespace

QString path(File file) {
    // The folder standing in for a refused usual one, when there is one.
    return pathIn(ensurePrivateTempDir().value_or(privateTempDirPath()), file);
}

void append(File file, QByteArray text, bool withTimestamp) {
    writer().enqueue(Job{file, std::move(text), withTimestamp, nullptr});
}

void flush() {
    std::promise<void> flushed;
    std::future<void> done = flushed.get_future();
    writer().enqueue(Job{File::app, {}, false, &flushed});
    done.wait();
}

} // namespace LogFileWriter

} // namespace morrowdale
