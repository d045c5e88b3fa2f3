/*
 * Replaces files as a whole: the bytes go to the target's path plus ".tmp", and a rename then puts
 * them in place, so an interrupted write leaves the old file as it was. An AtomicFile is opened,
 * filled with write and writeAt, and committed. The first failure is remembered and blocks further
 * writes, so a caller can check commit alone. Until then abandon, which open and the destructor
 * also call, throws the temporary file away.
 */
#include "platform/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolm {

namespace {
std::string reason(const std::string& what, const std::string& path, int err) {
    return what + " " + path + ": " + std::strerror(err);
}
}  // namespace

std::string cannotWriteReason(const std::string& path, int err) { return reason("cannot write", path, err); }

bool moveFileReplace(const std::string& from, const std::string& to, std::string* error) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    // EXDEV is rename's refusal to cross file systems, the one error that copying can get round.
    if (errno != EXDEV) {
        if (error) *error = reason("cannot move into place", to, errno);
        return false;
    }
    // Across file systems: copy beside the target, then rename there.
    std::string data;
    if (!readFileAll(from, data, error)) return false;
    // The source is removed after the copy is in place, so a failure here leaves it untouched.
    if (!writeFileAtomic(to, data, error)) return false;
    ::unlink(from.c_str());
    return true;
}

bool readFileAll(const std::string& path, std::string& out, std::string* error) {
    out.clear();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        if (error) *error = reason("cannot open", path, errno);
        return false;
    }
    // A regular file's size is known: read it straight into one allocation, then whatever
    // it grew by meanwhile.
    struct stat st;
    if (::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        out.resize(static_cast<size_t>(st.st_size));
        // Trims to what was really read: a file that shrank from 100 bytes to 80 leaves 80.
        out.resize(std::fread(out.data(), 1, out.size(), f));
    }
    // Also reads whatever is not a regular file or reports a size of zero.
    char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    bool bad = std::ferror(f) != 0;
    // Saved before fclose, which may overwrite errno.
    int e = errno;
    std::fclose(f);
    if (bad) {
        if (error) *error = reason("cannot read", path, e);
        return false;
    }
    return true;
}

bool writeFileAtomic(const std::string& path, std::string_view data, std::string* error, bool sync) {
    AtomicFile f;
    if (!f.open(path, error)) return false;
    // The result can be ignored because commit reports a failed write.
    f.write(data);
    return f.commit(error, sync);
}

AtomicFile::~AtomicFile() { abandon(); }

bool AtomicFile::open(const std::string& path, std::string* error) {
    abandon();
    path_ = path;
    tmp_ = path + ".tmp";
    written_ = 0;
    failed_ = false;
    errno_ = 0;
    file_ = std::fopen(tmp_.c_str(), "wb");
    if (!file_) {
        errno_ = errno;
        if (error) *error = reason("cannot write", tmp_, errno_);
        return false;
    }
    return true;
}

bool AtomicFile::write(const void* data, size_t bytes) {
    if (!file_ || failed_) return false;
    if (bytes && std::fwrite(data, 1, bytes, file_) != bytes) {
        failed_ = true;
        // EIO stands in when errno is 0, so the error text does not claim success.
        errno_ = errno ? errno : EIO;
        return false;
    }
    written_ += bytes;
    return true;
}

bool AtomicFile::writeAt(uint64_t offset, const void* data, size_t bytes) {
    if (!file_ || failed_) return false;
    // The position is put back afterwards so that the next write carries on where it was. After
    // 1000 bytes, patching offset 0 returns to 1000, and written_ does not count the patch.
    long back = std::ftell(file_);
    if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0 ||
        (bytes && std::fwrite(data, 1, bytes, file_) != bytes) || std::fseek(file_, back, SEEK_SET) != 0) {
        failed_ = true;
        errno_ = errno ? errno : EIO;
        return false;
    }
    return true;
}

bool AtomicFile::commit(std::string* error, bool sync) {
    if (!file_) {
        if (error) *error = "nothing to write: " + path_;
        return false;
    }
    // fsync covers just what the kernel already has, so stdio's buffer has to be flushed first.
    if (!failed_ && std::fflush(file_) != 0) {
        failed_ = true;
        errno_ = errno;
    }
    // EINVAL means the file does not support syncing, which is not treated as a failed write.
    if (sync && !failed_ && ::fsync(::fileno(file_)) != 0 && errno != EINVAL) {
        failed_ = true;
        errno_ = errno;
    }
    // Closed even after a failure, to release the handle. Closing can itself report a write error.
    if (std::fclose(file_) != 0 && !failed_) {
        failed_ = true;
        errno_ = errno;
    }
    // Makes the destructor's abandon do nothing after a commit.
    file_ = nullptr;
    if (failed_) {
        if (error) *error = reason("cannot write", tmp_, errno_ ? errno_ : EIO);
        ::unlink(tmp_.c_str());
        return false;
    }
    if (::rename(tmp_.c_str(), path_.c_str()) != 0) {
        int e = errno;
        if (e == EXDEV || e == EBUSY) {
            if (moveFileReplace(tmp_, path_, error)) return true;
        } else if (error) {
            *error = reason("cannot move into place", path_, e);
        }
        ::unlink(tmp_.c_str());
        return false;
    }
    return true;
}

void AtomicFile::abandon() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
        ::unlink(tmp_.c_str());
    }
}

}  // namespace tolm
