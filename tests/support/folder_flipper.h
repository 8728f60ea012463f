#pragma once

// Another user swapping a folder for a link while the user under test writes below it: a child
// process, running as user nobody, exchanges two entries of a shared (sticky) folder with
// rename(RENAME_EXCHANGE) as fast as it can: at `swapped` stands in turn its own folder and its
// own link to a folder of the user's. Needs root (to become nobody); callers skip elsewhere.

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>

namespace testaudio {

inline constexpr uid_t kNobody = 65534;

class FolderFlipper {
  public:
    // Makes `shared` (sticky, root's), `shared/<swapped>` (nobody's folder) and `shared/.other`
    // (nobody's link to `victimFolder`), then starts flipping them.
    FolderFlipper(const std::filesystem::path& shared, const std::string& swapped,
                  const std::filesystem::path& victimFolder)
        : swapped_(shared / swapped), other_(shared / ".other") {
        namespace fs = std::filesystem;
        fs::create_directories(shared);
        ::chmod(shared.c_str(), 01777);
        fs::create_directory(swapped_);
        ::chown(swapped_.c_str(), kNobody, kNobody);
        ::chmod(swapped_.c_str(), 0777);
        fs::create_symlink(victimFolder, other_);
        ::lchown(other_.c_str(), kNobody, kNobody);
        void* shared_memory = ::mmap(nullptr, sizeof(State), PROT_READ | PROT_WRITE,
                                     MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        state_ = new (shared_memory) State();
        child_ = ::fork();
        if (child_ == 0) flip();
    }
    ~FolderFlipper() {
        state_->stop = true;
        if (child_ > 0) ::waitpid(child_, nullptr, 0);
        ::munmap(state_, sizeof(State));
    }
    FolderFlipper(const FolderFlipper&) = delete;
    FolderFlipper& operator=(const FolderFlipper&) = delete;

    long flips() const { return state_->flips.load(); }
    // The child's errno when it could not flip (0 while it flips).
    int failure() const { return state_->failure.load(); }

  private:
    struct State {
        std::atomic<long> flips{0};
        std::atomic<int> failure{0};
        std::atomic<bool> stop{false};
    };

    [[noreturn]] void flip() {
        if (::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0) {
            state_->failure = errno ? errno : EPERM;
            ::_exit(1);
        }
        while (!state_->stop.load()) {
            if (::renameat2(AT_FDCWD, swapped_.c_str(), AT_FDCWD, other_.c_str(),
                            RENAME_EXCHANGE) != 0) {
                state_->failure = errno;
                ::_exit(1);
            }
            ++state_->flips;
        }
        ::_exit(0);
    }

    std::filesystem::path swapped_, other_;
    State* state_ = nullptr;
    pid_t child_ = -1;
};

} // namespace testaudio
