/*
 * Finds out from the Linux kernel which user owns a TCP socket, and judges whether its connection
 * may be accepted. SocketLookup::find sends one query over a netlink socket that open creates on
 * first use, and returns the socket's row; judgePeer turns the row into a verdict and
 * refusalReason into words. A lookup that fails gives no row, which is judged unknown rather than
 * ours. The descriptor and the sequence number are kept between queries, so one SocketLookup
 * handles one query at a time.
 */
#include "control/peer_credentials.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace morrowdale {

namespace {

// A lookup that gets no answer in this time counts as failed (the peer is then refused).
constexpr int kReplyTimeoutMs = 1000;
// Room for one reply message with its attributes, or an error message quoting the request.
constexpr size_t kReplyBuffer = 8192;

// Sent as a single block. The header's 16 bytes already meet netlink's 4-byte alignment, so the
// body starts where the kernel expects the payload.
struct DiagRequest {
    nlmsghdr header;
    inet_diag_req_v2 body;
};

// Fills the address pair of `id`; false when the families differ or are neither IPv4 nor IPv6.
bool fillId(inet_diag_sockid& id, uint8_t& family, const sockaddr_storage& local,
            const sockaddr_storage& remote) {
    if (local.ss_family != remote.ss_family) return false;
    if (local.ss_family == AF_INET) {
        const auto& l = reinterpret_cast<const sockaddr_in&>(local);
        const auto& r = reinterpret_cast<const sockaddr_in&>(remote);
        // Ports and addresses stay in network byte order, which both sockaddr and the query use,
        // so nothing is swapped.
        id.idiag_sport = l.sin_port;
        id.idiag_dport = r.sin_port;
        // An IPv4 address fills only the first of the four words; the others must be zero already,
        // as in the request that find clears.
        std::memcpy(id.idiag_src, &l.sin_addr, sizeof l.sin_addr);
        std::memcpy(id.idiag_dst, &r.sin_addr, sizeof r.sin_addr);
    } else if (local.ss_family == AF_INET6) {
        const auto& l = reinterpret_cast<const sockaddr_in6&>(local);
        const auto& r = reinterpret_cast<const sockaddr_in6&>(remote);
        id.idiag_sport = l.sin6_port;
        id.idiag_dport = r.sin6_port;
        std::memcpy(id.idiag_src, &l.sin6_addr, sizeof l.sin6_addr);
        std::memcpy(id.idiag_dst, &r.sin6_addr, sizeof r.sin6_addr);
    } else {
        return false;
    }
    family = static_cast<uint8_t>(local.ss_family);
    // The cookie would identify one particular socket. None is known here, so this value asks for
    // a match by address pair alone.
    id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return true;
}

} // namespace

PeerVerdict judgePeer(const std::optional<SocketRow>& row, uid_t us) {
    if (!row) return PeerVerdict::unknown;
    // Inode 0 means that no process holds the socket any more, so its uid no longer tells who
    // opened it. This has to come before the uid is compared.
    if (row->inode == 0) return PeerVerdict::gone;
    switch (row->state) {
    case kTcpEstablished:
    case kTcpFinWait1: // the client shut its sending side and waits for our replies
    case kTcpFinWait2:
    // The far end has shut its sending side, but the socket's owner still holds it.
    case kTcpCloseWait:
        break;
    default:
        return PeerVerdict::gone;
    }
    // Only the same uid counts as ours; a socket of root is another user's unless we run as root.
    return row->uid == us ? PeerVerdict::ours : PeerVerdict::otherUser;
}

QString refusalReason(PeerVerdict verdict, const std::optional<SocketRow>& row) {
    switch (verdict) {
    case PeerVerdict::ours:
        return {};
    case PeerVerdict::otherUser:
        return QStringLiteral("owned by uid %1").arg(row ? row->uid : 0);
    case PeerVerdict::gone:
        return QStringLiteral("closed before it was accepted (state %1), its owner is unknown")
            .arg(row ? row->state : 0);
    case PeerVerdict::unknown:
        break;
    }
    // Stands after the switch, so a value outside the enumeration also gets a reason.
    return QStringLiteral("its socket could not be found");
}

SocketLookup::~SocketLookup() {
    if (netlink_ >= 0) ::close(netlink_);
}

bool SocketLookup::open() {
    if (netlink_ >= 0) return true;
    netlink_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (netlink_ < 0) return false;
    // Splits milliseconds into seconds and microseconds: 1000 gives 1 and 0, 1500 would give 1 and
    // 500000.
    const timeval timeout{kReplyTimeoutMs / 1000, (kReplyTimeoutMs % 1000) * 1000};
    ::setsockopt(netlink_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return true;
}

std::optional<SocketRow> SocketLookup::find(const sockaddr_storage& local,
                                            const sockaddr_storage& remote) {
    DiagRequest request{};
    // A connection within one machine has two sockets with mirrored addresses. The row returned
    // belongs to the one whose own end is `local`, so swapping the arguments would report the
    // owner of the other end.
    if (!fillId(request.body.id, request.body.sdiag_family, local, remote)) return std::nullopt;
    if (!open()) return std::nullopt;
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // No NLM_F_DUMP: the kernel looks up the one socket of this exact address pair.
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = ++sequence_;
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0u;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    // A signal can interrupt the call before anything is sent; the same request is then sent
    // again.
    do {
        sent = ::sendto(netlink_, &request, sizeof request, 0,
                        reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(sizeof request)) return std::nullopt;

    alignas(nlmsghdr) char buffer[kReplyBuffer];
    // Reads until a message carries this query's number. The time limit applies to each recv, so
    // late answers to earlier queries can stretch the whole wait beyond it.
    for (;;) {
        const ssize_t n = ::recv(netlink_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A reply that may still come would answer the wrong query: start afresh.
            ::close(netlink_);
            netlink_ = -1;
            return std::nullopt;
        }
        int length = static_cast<int>(n);
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, length);
             message = NLMSG_NEXT(message, length)) {
            if (message->nlmsg_seq != sequence_) continue; // late answer to an earlier query
            if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt; // error, done
            // The length is checked before the payload is read as an inet_diag_msg, so a short
            // message is never read past its end.
            if (message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
            const auto* row = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
            const inet_diag_sockid& id = row->id;
            const inet_diag_sockid& asked = request.body.id;
            // When no connection matches, the kernel's lookup can fall back to a listening socket
            // on the same port, whose remote port is 0. Comparing both ports keeps the listener's
            // owner from being taken for the peer's.
            if (id.idiag_sport != asked.idiag_sport || id.idiag_dport != asked.idiag_dport)
                return std::nullopt;
            return SocketRow{row->idiag_uid, row->idiag_inode, row->idiag_state};
        }
    }
}

} // namespace morrowdale
