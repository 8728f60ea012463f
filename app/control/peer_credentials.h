#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <QString>

#include <cstdint>
#include <optional>

namespace morrowdale {

// The kernel's view of one TCP socket, as the socket-diagnostics interface reports it.
struct SocketRow {
    uid_t uid = 0;
    // 0 when no process holds the socket any more: an orphan after close() or a time-wait entry.
    // Such a row reads uid 0 whoever made the socket.
    uint32_t inode = 0;
    uint8_t state = 0; // TCP state, numbered as the kernel does (`kTcpEstablished` …)
};

inline constexpr uint8_t kTcpEstablished = 1;
inline constexpr uint8_t kTcpFinWait1 = 4;
inline constexpr uint8_t kTcpFinWait2 = 5;
inline constexpr uint8_t kTcpTimeWait = 6;
inline constexpr uint8_t kTcpCloseWait = 8;

// What the control port makes of the client end of an accepted connection.
enum class PeerVerdict {
    ours,      // a socket still held by a process of this user
    otherUser, // held by another user
    gone,      // no process holds it any more: whose it was cannot be known
    unknown,   // no such socket, or the kernel could not be asked
};

// Accepts only a live socket (a non-zero inode, in a state where its process still has it open:
// established, or half-closed on either side) whose owner is `us`. A row of uid 0 with inode 0
// is a socket nobody holds, never root's: refused also when `us` is root.
PeerVerdict judgePeer(const std::optional<SocketRow>& row, uid_t us);

// The log's words for a refusal: "owned by uid 65534", "closed before it was accepted", ….
QString refusalReason(PeerVerdict verdict, const std::optional<SocketRow>& row);

// Exact lookups in the kernel's TCP socket table through one NETLINK_SOCK_DIAG socket: each
// query names the full address pair, so the kernel answers from its connection hash in O(1)
// without walking the table. IPv4 and IPv6. One object per thread; the first lookup opens the
// netlink socket, which is kept for the next.
class SocketLookup {
  public:
    SocketLookup() = default;
    ~SocketLookup();
    SocketLookup(const SocketLookup&) = delete;
    SocketLookup& operator=(const SocketLookup&) = delete;

    // The socket whose local end is `local` and whose remote end is `remote` (both the same
    // family, AF_INET or AF_INET6). For the client of an accepted connection, `local` is the
    // peer's address and `remote` ours. None when no socket matches or the query fails.
    std::optional<SocketRow> find(const sockaddr_storage& local, const sockaddr_storage& remote);

  private:
    bool open();

    int netlink_ = -1;
    uint32_t sequence_ = 0;
};

} // namespace morrowdale
