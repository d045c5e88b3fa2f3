/*
 * Talks to the automation socket as a blocking client. A request goes out as a four-byte length
 * and then its text, and the reply comes back in the same form. The descriptor is -1 whenever
 * there is no connection, and the send functions and closedByPeer test for that first.
 */
#include "support/automation_client.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace nirpo_test {

AutomationClient::~AutomationClient() { close(); }

void AutomationClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool AutomationClient::connect(const std::string& path, int attempts) {
    close();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path needs room for its closing zero, so a length equal to the array's size is already
    // too long.
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    for (int i = 0; i < attempts; ++i) {
        // Each attempt uses a new socket, since one whose connect failed cannot be relied on for
        // another try. The default 200 attempts, 50 ms apart, wait about ten seconds.
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
        close();
        // Waiting for the program's socket to appear; not a measure of anything.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

namespace {
bool writeAllBytes(int fd, const void* p, size_t n) {
    auto* b = static_cast<const uint8_t*>(p);
    while (n) {
        // A closed peer then gives an error here instead of a SIGPIPE that would end the test
        // program.
        ssize_t r = ::send(fd, b, n, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        b += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool readAllBytes(int fd, void* p, size_t n) {
    auto* b = static_cast<uint8_t*>(p);
    while (n) {
        ssize_t r = ::recv(fd, b, n, 0);
        if (r < 0 && errno == EINTR) continue;
        // Zero means the peer closed before all n bytes came, so a reply cut short counts as
        // failure.
        if (r <= 0) return false;
        b += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}
}  // namespace

bool AutomationClient::sendHeader(uint32_t n) {
    // Lowest byte first on any host: 300 is sent as 44, 1, 0, 0.
    uint8_t h[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    return fd_ >= 0 && writeAllBytes(fd_, h, 4);
}

bool AutomationClient::sendBytes(const std::string& bytes) {
    return fd_ >= 0 && writeAllBytes(fd_, bytes.data(), bytes.size());
}

bool AutomationClient::request(const std::string& json, std::string& reply) {
    if (!sendHeader(static_cast<uint32_t>(json.size())) || !sendBytes(json)) return false;
    uint8_t h[4];
    if (!readAllBytes(fd_, h, 4)) return false;
    uint32_t n = uint32_t(h[0]) | uint32_t(h[1]) << 8 | uint32_t(h[2]) << 16 | uint32_t(h[3]) << 24;
    reply.resize(n);
    return readAllBytes(fd_, reply.data(), n);
}

bool AutomationClient::closedByPeer(int waitMs) {
    if (fd_ < 0) return true;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0) return false;
    char c;
    // Zero bytes means end of stream. Peeking leaves waiting data for a later read, and such data
    // makes the answer false.
    return ::recv(fd_, &c, 1, MSG_PEEK) == 0;
}

}  // namespace nirpo_test
