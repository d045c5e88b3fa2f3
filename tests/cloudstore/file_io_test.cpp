// Giving back stretches of a build's temporary files, with and without room to spare on the
// disk: what is left of the file, and that its pages leave the page cache.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <cstdint>
#include <vector>

#include "cloudstore/file_io.h"
#include "test_util.h"

using namespace tolm;

namespace {

constexpr uint64_t kPage = 4096;
constexpr uint64_t kPages = 16;

std::vector<uint8_t> pattern() {
    std::vector<uint8_t> b(kPages * kPage);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 31 + 7);
    return b;
}

// A file of kPages pages whose first `synced` pages are on the disk, the rest only in memory.
fio::Fd fileWith(const std::string& path, uint64_t synced) {
    fio::Fd f(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    const std::vector<uint8_t> b = pattern();
    EXPECT_TRUE(fio::pwriteFull(f.fd, b.data(), synced * kPage, 0));
    EXPECT_EQ(::fdatasync(f.fd), 0);
    EXPECT_TRUE(fio::pwriteFull(f.fd, b.data() + synced * kPage, b.size() - synced * kPage, synced * kPage));
    return f;
}

std::vector<uint8_t> contents(int fd) {
    std::vector<uint8_t> b(kPages * kPage);
    EXPECT_EQ(fio::preadFull(fd, b.data(), b.size(), 0), b.size());
    return b;
}

// Pages of [from, to) in the page cache.
int residentPages(int fd, uint64_t from, uint64_t to) {
    void* map = ::mmap(nullptr, kPages * kPage, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return -1;
    std::vector<unsigned char> in(kPages);
    int n = ::mincore(map, kPages * kPage, in.data()) == 0 ? 0 : -1;
    for (uint64_t p = (from + kPage - 1) / kPage; n >= 0 && p < to / kPage; ++p) n += in[p] & 1;
    ::munmap(map, kPages * kPage);
    return n;
}

struct Case {
    const char* what;
    uint64_t synced;       // pages on the disk before
    uint64_t from, bytes;  // the stretch given back (not page aligned at its ends)
};
const Case kCases[] = {
    {"nothing on the disk", 0, 100, 9 * kPage},
    {"all on the disk", kPages, kPage + 5, 12 * kPage},
    {"the front on the disk", 6, 2 * kPage - 1, 10 * kPage},
};

}  // namespace

TEST(FileIo, ForgetRangeWithoutRoomToSpareGivesBackAsDropRangeDoes) {
    cstest::TempDir tmp;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        fio::Fd a = fileWith(tmp.file("a"), c.synced), b = fileWith(tmp.file("b"), c.synced);
        fio::forgetRange(a.fd, c.from, c.bytes, UINT64_MAX);  // no disk has that much free
        fio::dropRange(b.fd, c.from, c.bytes);
        EXPECT_EQ(contents(a.fd), contents(b.fd));
    }
}

TEST(FileIo, ForgetRangeWithRoomLeavesTheRestOfTheFile) {
    cstest::TempDir tmp;
    const std::vector<uint8_t> written = pattern();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        fio::Fd f = fileWith(tmp.file("f"), c.synced);
        fio::forgetRange(f.fd, c.from, c.bytes, 0);
        const std::vector<uint8_t> now = contents(f.fd);
        const uint64_t lo = (c.from + kPage - 1) / kPage * kPage, hi = (c.from + c.bytes) / kPage * kPage;
        for (uint64_t i = 0; i < now.size(); ++i) {
            // Within the stretch's whole pages a byte is as written (its block kept) or zero.
            const bool inside = i >= lo && i < hi;
            if (!inside || now[i] != 0) {
                ASSERT_EQ(now[i], written[i]) << "byte " << i;
            }
        }
    }
}

// The page cache may hold a file in pages larger than a stretch: a whole file given back
// leaves none of them.
TEST(FileIo, ForgetRangeWithRoomTakesAWholeFileOutOfMemory) {
    cstest::TempDir tmp;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        fio::Fd f = fileWith(tmp.file("f"), c.synced);
        fio::forgetRange(f.fd, 0, kPages * kPage, 0);
        EXPECT_EQ(residentPages(f.fd, 0, kPages * kPage), 0);
    }
}
