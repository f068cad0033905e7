/*
 * Picks the IPv4 address that phones should use to reach the request page. A fixed address from
 * the settings wins outright. Otherwise a UDP probe finds the address used for outbound traffic,
 * the machine's interfaces are copied into plain structs, and each usable address gets a score
 * from its range, its interface type and its adapter name. The scoring takes all its input as
 * arguments, so it also works on hand-built interfaces. No state is kept between calls, so each
 * detection repeats the probe on the calling thread.
 */
#include "requests/RequestServer.h"

#include <algorithm>

#include <QSettings>
#include <QUdpSocket>

#include "core/Logging.h"
#include "core/SettingsKeys.h"

namespace {

constexpr int probeTimeoutMs = 300;

// The address the system routes outbound traffic through. Connecting a UDP socket only records
// the peer; no datagram is sent.
QHostAddress routedAddress()
{
    QUdpSocket socket;
    socket.connectToHost(QHostAddress(QStringLiteral("8.8.8.8")), 53, QIODevice::ReadWrite);
    // A null result, here or below, means the route is unknown; scoring then goes on without the
    // routed bonus.
    if (!socket.waitForConnected(probeTimeoutMs))
        return QHostAddress();
    // The local address must be read before close(), which resets it.
    const QHostAddress local = socket.localAddress();
    socket.close();
    if (local.isNull() || local.protocol() != QAbstractSocket::IPv4Protocol)
        return QHostAddress();
    return local;
}

bool inSubnet(const QHostAddress &address, const char *subnet)
{
    return address.isInSubnet(QHostAddress::parseSubnet(QLatin1String(subnet)));
}

} // namespace

bool RequestServer::isPrivateIpv4(const QHostAddress &address)
{
    return inSubnet(address, "10.0.0.0/8") || inSubnet(address, "172.16.0.0/12") || inSubnet(address, "192.168.0.0/16");
}

bool RequestServer::looksLikeVirtualAdapter(const QNetworkInterface &networkInterface)
{
    return looksLikeVirtualAdapter(networkInterface.humanReadableName(), networkInterface.name());
}

bool RequestServer::looksLikeVirtualAdapter(const QString &humanReadableName, const QString &name)
{
    // Keywords must be lower case, because they are searched for in lowercased text. They match
    // anywhere in it, so a short one such as "tun" also hits inside longer words.
    static const QStringList keywords = {
        QStringLiteral("virtual"),   QStringLiteral("wi-fi direct"), QStringLiteral("wifi direct"),
        QStringLiteral("hosted network"), QStringLiteral("tailscale"), QStringLiteral("zerotier"),
        QStringLiteral("hamachi"),   QStringLiteral("radmin"),       QStringLiteral("vmware"),
        QStringLiteral("virtualbox"), QStringLiteral("vbox"),        QStringLiteral("hyper-v"),
        QStringLiteral("vethernet"), QStringLiteral("docker"),       QStringLiteral("wsl"),
        QStringLiteral("bridge"),    QStringLiteral("vpn"),          QStringLiteral("openvpn"),
        QStringLiteral("wireguard"), QStringLiteral("nordlynx"),     QStringLiteral("proton"),
        QStringLiteral("tap-"),      QStringLiteral("tun"),          QStringLiteral("teredo"),
        QStringLiteral("isatap"),    QStringLiteral("bluetooth"),
    };
    const QString text = (humanReadableName + QLatin1Char(' ') + name).toLower();
    return std::any_of(keywords.cbegin(), keywords.cend(),
                       [&text](const QString &keyword) { return text.contains(keyword); });
}

QList<NetworkCandidate> RequestServer::scoreInterfaces(const QList<NetworkInterfaceInfo> &interfaces,
                                                       const QHostAddress &routed)
{
    QList<NetworkCandidate> candidates;
    for (const NetworkInterfaceInfo &iface : interfaces) {
        if (!iface.flags.testFlag(QNetworkInterface::IsUp) || iface.flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QHostAddress &ip : iface.addresses) {
            // Only IPv4 is offered. Link-local addresses are self-assigned and not routed, so they
            // are left out as well.
            if (ip.protocol() != QAbstractSocket::IPv4Protocol || ip.isLoopback() || ip.isLinkLocal())
                continue;
            int score = 0;
            // The bonus is large but can be outweighed: a running, routed 100.64.x.x address on a
            // Virtual interface with a keyword name gets 1000 + 20 - 500 - 100 - 300 = 120, and
            // loses to a plain running Wi-Fi address in 192.168.1.x with 20 + 100 + 50 = 170.
            if (!routed.isNull() && ip.isEqual(routed, QHostAddress::TolerantConversion))
                score += 1000;
            if (iface.flags.testFlag(QNetworkInterface::IsRunning))
                score += 20;
            // This range is also private, so the net effect with the next check is -300.
            if (inSubnet(ip, "192.168.137.0/24"))
                score -= 400;
            if (isPrivateIpv4(ip))
                score += 100;
            // Lies outside the private ranges, so no +100 softens this penalty.
            if (inSubnet(ip, "100.64.0.0/10"))
                score -= 500;
            switch (iface.type) {
            case QNetworkInterface::Virtual:
            case QNetworkInterface::Ppp:
                score -= 100;
                break;
            case QNetworkInterface::Ethernet:
                score += 40;
                break;
            case QNetworkInterface::Wifi:
                score += 50;
                break;
            default:
                break;
            }
            // Adds to the type penalty: a Virtual interface with a matching name loses 400 in
            // total.
            if (looksLikeVirtualAdapter(iface.humanReadableName, iface.name))
                score -= 300;
            spdlog::info("[RequestServer] Network candidate {} on '{}' scored {}", ip.toString(),
                         iface.humanReadableName, score);
            candidates.append(NetworkCandidate{score, ip.toString()});
        }
    }
    // The comparison must stay strict, as the sort requires; equal scores keep the order in which
    // the interfaces were listed.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const NetworkCandidate &a, const NetworkCandidate &b) { return a.score > b.score; });
    return candidates;
}

QList<NetworkCandidate> RequestServer::scoreNetworkCandidates()
{
    const QHostAddress routed = routedAddress();
    if (!routed.isNull())
        spdlog::info("[RequestServer] OS routes outbound traffic via {}", routed.toString());
    QList<NetworkInterfaceInfo> interfaces;
    for (const QNetworkInterface &iface : QNetworkInterface::allInterfaces()) {
        NetworkInterfaceInfo info{iface.humanReadableName(), iface.name(), iface.flags(), iface.type(), {}};
        for (const QNetworkAddressEntry &entry : iface.addressEntries())
            info.addresses.append(entry.ip());
        interfaces.append(info);
    }
    return scoreInterfaces(interfaces, routed);
}

QStringList RequestServer::candidateAddresses()
{
    QStringList out;
    for (const NetworkCandidate &candidate : scoreNetworkCandidates())
        out.append(candidate.address);
    return out;
}

QString RequestServer::localNetworkAddress()
{
    const QList<NetworkCandidate> candidates = scoreNetworkCandidates();
    // Only an empty list counts as no address. There is no minimum score, so a lone candidate with
    // a negative score is still used.
    if (candidates.isEmpty()) {
        spdlog::warn("[RequestServer] No usable network address found for the request page");
        return QString();
    }
    spdlog::info("[RequestServer] Auto-detected {} as the request page address", candidates.first().address);
    return candidates.first().address;
}

QString RequestServer::effectiveAddress()
{
    // Blanks around the setting are dropped, and a blank-only value counts as unset. A set address
    // returns before detection, so the probe's wait is avoided.
    const QString manual = QSettings().value(SettingsKeys::requestServerManualAddress).toString().trimmed();
    if (!manual.isEmpty()) {
        spdlog::info("[RequestServer] Using KJ-set address {}", manual);
        return manual;
    }
    return localNetworkAddress();
}
