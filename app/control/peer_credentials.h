#pragma once

#include <QHostAddress>

#include <sys/types.h>

#include <optional>

namespace morrowdale {

// The user that owns the client end of a loopback TCP connection, looked up in the kernel's
// socket table (/proc/net/tcp): the row whose local end is the client's address and port and
// whose remote end is ours. None when no such row exists (the client is gone, or the table
// cannot be read). Lets the control port serve only programs of the user it runs as.
std::optional<uid_t> loopbackPeerOwner(const QHostAddress& peer, quint16 peerPort,
                                       const QHostAddress& local, quint16 localPort);

// The same lookup over the text of a socket table, for tests.
std::optional<uid_t> findSocketOwner(const QByteArray& table, quint32 peerIPv4, quint16 peerPort,
                                     quint32 localIPv4, quint16 localPort);

} // namespace morrowdale
