#include "control/peer_credentials.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <arpa/inet.h>

#include <cstdio>

namespace morrowdale {

namespace {

// The table writes an IPv4 address as its four bytes in network order read as one native 32-bit
// value, in hex, then ":" and the port in hex: 127.0.0.1:8080 reads "0100007F:1F90" on a
// little-endian machine.
QByteArray endpointText(quint32 ipv4, quint16 port) {
    const quint32 networkOrder = htonl(ipv4);
    char text[32];
    std::snprintf(text, sizeof text, "%08X:%04X", networkOrder, port);
    return QByteArray(text);
}

} // namespace

std::optional<uid_t> findSocketOwner(const QByteArray& table, quint32 peerIPv4, quint16 peerPort,
                                     quint32 localIPv4, quint16 localPort) {
    const QByteArray wantLocal = endpointText(peerIPv4, peerPort);
    const QByteArray wantRemote = endpointText(localIPv4, localPort);
    const QList<QByteArray> rows = table.split('\n');
    for (qsizetype i = 1; i < rows.size(); ++i) { // the first row names the columns
        const QList<QByteArray> fields = rows[i].simplified().split(' ');
        // sl local rem st queues tr retrnsmt uid …
        if (fields.size() < 8) continue;
        if (fields[1] != wantLocal || fields[2] != wantRemote) continue;
        bool ok = false;
        const uint uid = fields[7].toUInt(&ok);
        if (ok) return static_cast<uid_t>(uid);
    }
    return std::nullopt;
}

std::optional<uid_t> loopbackPeerOwner(const QHostAddress& peer, quint16 peerPort,
                                       const QHostAddress& local, quint16 localPort) {
    bool peerIsIPv4 = false;
    bool localIsIPv4 = false;
    const quint32 peerIPv4 = peer.toIPv4Address(&peerIsIPv4);
    const quint32 localIPv4 = local.toIPv4Address(&localIsIPv4);
    if (!peerIsIPv4 || !localIsIPv4) return std::nullopt;
    QFile file(u"/proc/net/tcp"_qs);
    // A procfs file reports no size: read it to its end.
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return findSocketOwner(file.readAll(), peerIPv4, peerPort, localIPv4, localPort);
}

} // namespace morrowdale
