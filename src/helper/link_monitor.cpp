/*
 * Follows the system's network links through a netlink route socket subscribed to link
 * notifications. The socket is non-blocking, and a QSocketNotifier calls readMessages, which
 * drains it and emits linksChanged at most once per drain. If the socket cannot be opened or
 * bound, the failure is logged and the monitor never emits.
 */
#include "helper/link_monitor.h"

#include "core/log.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace norvane {

LinkMonitor::LinkMonitor(QObject* parent) : QObject(parent) {
    socket_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK;
    if (socket_ < 0 ||
        ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        logLine(QStringLiteral("Link changes cannot be followed: ") +
                QString::fromLocal8Bit(std::strerror(errno)));
        // The descriptor is reset to -1 after closing, so the destructor and readMessages never
        // touch a closed descriptor.
        if (socket_ >= 0) ::close(socket_);
        socket_ = -1;
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(socket_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &LinkMonitor::readMessages);
}

LinkMonitor::~LinkMonitor() {
    // The notifier goes before the descriptor is closed, so it never watches a closed descriptor.
    notifier_.reset();
    if (socket_ >= 0) ::close(socket_);
}

void LinkMonitor::readMessages() {
    bool changed = false;
    alignas(nlmsghdr) char buffer[16384];
    for (;;) {
        const ssize_t size = ::recv(socket_, buffer, sizeof buffer, 0);
        if (size < 0) {
            // ENOBUFS: messages were lost, so something changed.
            if (errno == ENOBUFS) changed = true;
            // ENOBUFS means the kernel dropped notifications; reading continues, and the change is
            // still reported.
            if (errno == EINTR || errno == ENOBUFS) continue;
            break;  // EAGAIN: all read
        }
        if (size == 0) break;
        int left = static_cast<int>(size);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            // RTM_NEWLINK covers both new and changed links.
            if (header->nlmsg_type == RTM_NEWLINK || header->nlmsg_type == RTM_DELLINK) {
                changed = true;
            }
        }
    }
    if (changed) emit linksChanged();
}

}  // namespace norvane
