/*
 * Answers automation requests over a Unix stream socket from one background thread. start() picks
 * the path, binds it and launches serve(), which accepts a client, reads a 4-byte little-endian
 * length and a body, hands the body to automationDispatch and writes the reply framed the same
 * way. Waiting goes through waitFor, which polls an eventfd beside the socket, so stop() can wake
 * the thread from any such wait and then join it. Both descriptors belong to the running thread
 * until that join.
 */
#include "shell/automation_server.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/platform.h"
#include "shell/automation.h"
#include "shell/crash_notes.h"

namespace tolm {

namespace {
// Largest request body in bytes; a greater announced length ends the connection before the buffer
// grows to it.
constexpr uint32_t kMaxRequest = 65536;

// A folder only this user can enter: created 0700 when missing, refused when it is a link,
// belongs to someone else or is open to others.
bool privateFolder(const std::string& dir, std::string* error) {
    // EEXIST is no failure here: a folder that is already there is judged by the lstat below.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error) *error = "cannot create " + dir + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    // lstat does not follow a link, so a link to a folder fails S_ISDIR. The mask picks the group
    // and other bits: 0700 & 077 is 0 and passes, 0750 & 077 is 050 and is refused.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0) {
        if (error) *error = dir + " is not a private folder of this user";
        return false;
    }
    return true;
}

// Waits until fd is ready for the given events or stop is signalled; false on stop or error.
bool waitFor(int fd, short events, int stopFd) {
    while (true) {
        pollfd p[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
        int r = ::poll(p, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        // Stop wins over ready data. The eventfd is never read, so once signalled it stays
        // readable and later waits return false too.
        if (r < 0 || (p[1].revents & POLLIN)) return false;
        // A hang-up with input still unread reports POLLIN as well and counts as ready; a hang-up
        // or error without the awaited event ends the wait with false.
        if (p[0].revents & (events | POLLHUP | POLLERR)) return (p[0].revents & events) != 0;
    }
}

// A stream socket may hand over any part of a message, so this loops until n bytes are in. A
// return of 0 from recv means the peer closed; on false the buffer may be partly filled.
bool readExactly(int fd, void* buf, size_t n, int stopFd) {
    auto* p = static_cast<uint8_t*>(buf);
    while (n > 0) {
        if (!waitFor(fd, POLLIN, stopFd)) return false;
        ssize_t r = ::recv(fd, p, n, 0);
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool writeAll(int fd, const void* buf, size_t n, int stopFd) {
    auto* p = static_cast<const uint8_t*>(buf);
    while (n > 0) {
        if (!waitFor(fd, POLLOUT, stopFd)) return false;
        // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE; otherwise SIGPIPE would by
        // default end the whole program.
        ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool peerIsThisUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}
}  // namespace

std::string automationSocketPath() {
    std::string env = platform::envString("NIRPO_AUTOMATION_SOCKET");
    if (!env.empty()) return env;
    std::string run = platform::envString("XDG_RUNTIME_DIR");
    if (!run.empty()) return run + "/nirpo-automation";
    return "/tmp/nirpo-" + std::to_string(::getuid()) + "/automation";
}

AutomationServer::~AutomationServer() { stop(); }

bool AutomationServer::start(std::string* error) {
    stop();
    path_ = automationSocketPath();
    sockaddr_un addr{};
    // The terminating null must fit as well: sun_path holds 108 bytes on Linux, so the longest
    // path is 107.
    if (path_.size() >= sizeof addr.sun_path) {
        if (error) *error = "automation socket path too long: " + path_;
        return false;
    }
    if (platform::envString("NIRPO_AUTOMATION_SOCKET").empty() &&
        platform::envString("XDG_RUNTIME_DIR").empty() &&
        !privateFolder(path_.substr(0, path_.rfind('/')), error))
        return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);

    // A socket left by an instance that died is replaced; a live one is not stolen.
    struct stat st;
    if (::lstat(path_.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            if (error) *error = path_ + " exists and is not a socket";
            return false;
        }
        int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Connecting succeeds only while some process listens; a socket file left by a dead
        // process refuses the connection.
        bool live = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (probe >= 0) ::close(probe);
        if (live) {
            if (error) *error = "another NIRPO serves automation at " + path_;
            return false;
        }
        ::unlink(path_.c_str());
    }

    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        if (error) *error = std::string("socket failed: ") + std::strerror(errno);
        return false;
    }
    ::fchmod(listenFd_, 0600);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(path_.c_str(), 0600) != 0 || ::listen(listenFd_, 4) != 0) {
        if (error) *error = "cannot serve automation at " + path_ + ": " + std::strerror(errno);
        ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0) {
        if (error) *error = std::string("eventfd failed: ") + std::strerror(errno);
        ::close(listenFd_);
        listenFd_ = -1;
        ::unlink(path_.c_str());
        return false;
    }
    // An earlier stop() leaves both flags set, so they are cleared before the new thread can look
    // at them.
    stop_.store(false);
    automationState().stopRequested.store(false);
    thread_ = std::thread([this] { serve(); });
    return true;
}

void AutomationServer::stop() {
    // Nothing was started or it is already stopped, so start() and the destructor can call this at
    // any time.
    if (!thread_.joinable() && listenFd_ < 0) return;
    stop_.store(true);
    automationState().stopRequested.store(true);
    if (stopFd_ >= 0) {
        uint64_t one = 1;
        if (::write(stopFd_, &one, sizeof one) < 0) {
        }
    }
    // The join comes before the closes: a descriptor closed while the thread still polls it could
    // be reused for something else.
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        ::unlink(path_.c_str());
    }
    if (stopFd_ >= 0) {
        ::close(stopFd_);
        stopFd_ = -1;
    }
}

void AutomationServer::serve() {
    AutomationState& st = automationState();
    std::string request;
    while (!stop_.load()) {
        if (!waitFor(listenFd_, POLLIN, stopFd_)) break;
        // The client is non-blocking, so a recv or send that finds nothing to do returns EAGAIN
        // and goes back to waitFor, where a stop is noticed.
        int c = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c < 0) continue;
        if (!peerIsThisUser(c)) {
            crashNote("automation: refused a client of another user");
            ::close(c);
            continue;
        }
        st.clientConnected.store(true);
        while (!stop_.load()) {
            uint8_t hdr[4];
            if (!readExactly(c, hdr, 4, stopFd_)) break;
            // The bytes 05 01 00 00 give 5 + 256 = 261.
            uint32_t n = uint32_t(hdr[0]) | uint32_t(hdr[1]) << 8 | uint32_t(hdr[2]) << 16 | uint32_t(hdr[3]) << 24;
            // After a bad length the next message boundary is unknown, so the client is dropped
            // and the outer loop accepts another.
            if (n == 0 || n > kMaxRequest) break;
            request.resize(n);
            if (!readExactly(c, request.data(), n, stopFd_)) break;
            std::string reply = automationDispatch(request);
            uint32_t len = static_cast<uint32_t>(reply.size());
            uint8_t out[4] = {uint8_t(len), uint8_t(len >> 8), uint8_t(len >> 16), uint8_t(len >> 24)};
            if (!writeAll(c, out, 4, stopFd_) || !writeAll(c, reply.data(), reply.size(), stopFd_)) break;
        }
        st.clientConnected.store(false);
        ::close(c);
    }
}

}  // namespace tolm
