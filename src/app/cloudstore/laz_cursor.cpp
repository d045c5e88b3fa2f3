#include "cloudstore/laz_cursor.h"

#include <laszip/laszip_api.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <vector>

namespace tolm {

std::string lazReason(const std::string& message) {
    std::string lower = message;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t cut = message.size();
    for (const char* tail : {"upgrade to the latest release", "contact '", "contact \"", "for assistance"})
        cut = std::min(cut, lower.find(tail));
    std::string out = message.substr(0, cut);
    // The joining words and punctuation before the dropped tail go with it.
    for (bool trimmed = true; trimmed;) {
        trimmed = false;
        while (!out.empty() && std::strchr(" \t\r\n.,;:-", out.back())) {
            out.pop_back();
            trimmed = true;
        }
        if (out.size() >= 3 && (out.compare(out.size() - 3, 3, " or") == 0 || out.compare(out.size() - 3, 3, " OR") == 0)) {
            out.resize(out.size() - 3);
            trimmed = true;
        }
    }
    return out.empty() ? message : out;
}

namespace {
std::string lazMessage(void* handle) {
    laszip_CHAR* msg = nullptr;
    if (handle && laszip_get_error(handle, &msg) == 0 && msg && *msg) return lazReason(msg);
    return "unknown";
}

bool formatHasRgb(uint8_t f) {
    return f == 2 || f == 3 || f == 5 || f == 7 || f == 8 || f == 10;
}

// LASzip's arithmetic decoder divides by an interval that damaged point data can bring to
// zero: the division traps (SIGFPE) inside the library and would end the program. A decode on
// this thread jumps back to its caller instead, which reports the file as damaged; any other
// SIGFPE goes on to the handler installed before this one (the crash report).
thread_local sigjmp_buf* lazTrapJump = nullptr;
struct sigaction lazPreviousFpe;

void lazOnFpe(int sig, siginfo_t* info, void* context) {
    if (sigjmp_buf* jump = lazTrapJump) {
        lazTrapJump = nullptr;
        siglongjmp(*jump, 1);
    }
    if ((lazPreviousFpe.sa_flags & SA_SIGINFO) && lazPreviousFpe.sa_sigaction) {
        lazPreviousFpe.sa_sigaction(sig, info, context);
        return;
    }
    if (!(lazPreviousFpe.sa_flags & SA_SIGINFO) && lazPreviousFpe.sa_handler != SIG_DFL &&
        lazPreviousFpe.sa_handler != SIG_IGN) {
        lazPreviousFpe.sa_handler(sig);
        return;
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Runs one LASzip call sequence; false when it trapped. The handle is then in an unknown
// state and must not be handed to LASzip again.
bool lazGuarded(const std::function<void()>& decode) {
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction sa {};
        sa.sa_sigaction = lazOnFpe;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGFPE, &sa, &lazPreviousFpe);
    });
    sigjmp_buf jump;
    if (sigsetjmp(jump, 1) != 0) return false;
    lazTrapJump = &jump;
    decode();
    lazTrapJump = nullptr;
    return true;
}

constexpr const char* kLazDamaged = "LAZ decode failed: the compressed points are damaged";
}  // namespace

// LASzip decodes from its input a byte at a time: from a C stream each byte took the stream's
// lock (the program has threads), a noticeable share of decoding; a C++ file stream's buffer
// is read without one.
struct LazCursor::Input {
    std::vector<char> buffer = std::vector<char>(256u << 10);
    std::ifstream file;
};

LazCursor::LazCursor() = default;

LazCursor::~LazCursor() {
    close();
}

bool LazCursor::open(const std::string& path, std::string* error) {
    close();
    if (laszip_create(&handle_) != 0 || !handle_) {
        handle_ = nullptr;
        if (error) *error = "laszip could not be initialised";
        return false;
    }
    laszip_BOOL isCompressed = 0;
    laszip_point_struct* pt = nullptr;
    input_ = std::make_unique<Input>();
    input_->file.rdbuf()->pubsetbuf(input_->buffer.data(), static_cast<std::streamsize>(input_->buffer.size()));
    input_->file.open(path, std::ios::binary);
    // A file the stream cannot open goes to LASzip's own reader, which says why.
    const int opened = input_->file.is_open() ? laszip_open_reader_stream(handle_, input_->file, &isCompressed)
                                              : laszip_open_reader(handle_, path.c_str(), &isCompressed);
    if (opened != 0) {
        if (error) *error = "LAZ decode failed: " + lazMessage(handle_);
        laszip_destroy(handle_);
        handle_ = nullptr;
        input_.reset();
        return false;
    }
    if (laszip_get_point_pointer(handle_, &pt) != 0 || !pt) {
        if (error) *error = "LAZ decode failed: " + lazMessage(handle_);
        close();
        return false;
    }
    point_ = pt;
    return true;
}

void LazCursor::close() {
    // A handle a trap left behind is dropped, not handed back to LASzip (its memory is lost).
    if (handle_ && !trapped_) {
        laszip_close_reader(handle_);
        laszip_destroy(handle_);
    }
    handle_ = nullptr;
    point_ = nullptr;
    trapped_ = false;
    // A handle a trap left behind still points at the input; it is never used again.
    input_.reset();
}

bool LazCursor::seek(uint64_t index, std::string* error) {
    if (!handle_ || trapped_) return false;
    int failed = 0;
    if (!lazGuarded([&] { failed = laszip_seek_point(handle_, static_cast<laszip_I64>(index)); })) {
        trapped_ = true;
        if (error) *error = kLazDamaged;
        return false;
    }
    if (failed != 0) {
        if (error) *error = "LAZ decode failed: " + lazMessage(handle_);
        return false;
    }
    return true;
}

uint64_t LazCursor::read(uint64_t n, uint8_t pointFormat, LasRawPoint* out, std::string* error) {
    if (!handle_ || !point_ || trapped_) return 0;
    const auto* p = static_cast<const laszip_point_struct*>(point_);
    const bool rgb = formatHasRgb(pointFormat);
    uint64_t k = 0;
    if (!lazGuarded([&] { k = decodeInto(n, rgb, p, out, error); })) {
        trapped_ = true;
        if (error) *error = kLazDamaged;
    }
    return k;
}

uint64_t LazCursor::decodeInto(uint64_t n, bool rgb, const void* pointStruct, LasRawPoint* out, std::string* error) {
    const auto* p = static_cast<const laszip_point_struct*>(pointStruct);
    uint64_t k = 0;
    for (; k < n; ++k) {
        if (laszip_read_point(handle_) != 0) {
            if (error) *error = "LAZ decode failed: " + lazMessage(handle_);
            break;
        }
        LasRawPoint& o = out[k];
        o.X = p->X;
        o.Y = p->Y;
        o.Z = p->Z;
        o.intensity = p->intensity;
        o.gpsTime = p->gps_time;
        o.classification = p->extended_point_type != 0 ? p->extended_classification : p->classification;
        if (rgb) {
            o.red = p->rgb[0];
            o.green = p->rgb[1];
            o.blue = p->rgb[2];
            o.hasColor = 1;
        } else {
            o.red = o.green = o.blue = 0;
            o.hasColor = 0;
        }
    }
    return k;
}

}  // namespace tolm
