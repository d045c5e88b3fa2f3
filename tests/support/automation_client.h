// A client of the automation socket: connect, send one request, read its reply.
#pragma once

#include <string>

#include "common/json_flat.h"

namespace nirpo_test {

class AutomationClient {
public:
    ~AutomationClient();
    // Tries until the socket accepts or the attempts run out (the program may still start).
    bool connect(const std::string& path, int attempts = 200);
    void close();
    bool connected() const { return fd_ >= 0; }
    // Sends a raw frame (4-byte length and text) and reads one reply; false when the
    // connection ends.
    bool request(const std::string& json, std::string& reply);
    // Sends only a length header (framing tests).
    bool sendHeader(uint32_t n);
    bool sendBytes(const std::string& bytes);
    // True when the server has closed the connection.
    bool closedByPeer(int waitMs = 2000);

private:
    int fd_ = -1;
};

}  // namespace nirpo_test
