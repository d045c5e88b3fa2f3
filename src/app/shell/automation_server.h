// The automation endpoint: a local socket (only this user may connect) that serves one
// client at a time with length-prefixed JSON requests, answered by automationDispatch.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace tolm {

// The socket path: NIRPO_AUTOMATION_SOCKET, else $XDG_RUNTIME_DIR/nirpo-automation, else
// /tmp/nirpo-<uid>/automation (in a folder of mode 0700 owned by the user).
std::string automationSocketPath();

class AutomationServer {
public:
    AutomationServer() = default;
    ~AutomationServer();
    AutomationServer(const AutomationServer&) = delete;
    AutomationServer& operator=(const AutomationServer&) = delete;

    // Binds the socket and starts the thread; false with a reason (another instance serves
    // automation, an unsafe folder, ...). The program runs on without automation then.
    bool start(std::string* error = nullptr);
    // Stops the thread (it notices within its next wait) and removes the socket.
    void stop();
    bool running() const { return thread_.joinable(); }
    const std::string& path() const { return path_; }

private:
    void serve();
    int listenFd_ = -1;
    int stopFd_ = -1;
    std::atomic<bool> stop_{false};
    std::string path_;
    std::thread thread_;
};

}  // namespace tolm
