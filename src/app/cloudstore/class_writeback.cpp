/*
 * Saves classes by copying class.bin to a temporary sibling, overwriting the bytes the octree has
 * classes for, and renaming the copy into place. Each record takes one byte, so a node's classes
 * go to offset fileFirst and a folder class to its own place. Folder classes are written after the
 * nodes, so they win where both name a record.
 */
#include "cloudstore/class_writeback.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include "cloudstore/file_io.h"
#include "cloudstore/octree_format.h"
#include "platform/atomic_file.h"

namespace tolm {

bool writeClassBin(const LoadedOctree& octree, std::string* error, uint64_t* written) {
    if (written) *written = 0;
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (octree.octreeDir.empty()) return fail("this cloud has no octree directory to write to");
    if (octree.classes.empty() || octree.classes.size() != octree.points.size())
        return fail("this cloud has no classification data");
    const std::string path = octreeFile(octree.octreeDir, kOctreeClassFile);
    uint64_t size = 0;
    if (!fio::fileSize(path, &size)) return fail("cannot open " + path);
    // Renaming needs write permission on the directory, not on the file, so a read-only class.bin
    // would be replaced without this test.
    if (::access(path.c_str(), W_OK) != 0) return fail(cannotWriteReason(path, errno));

    // Check every range first, so a mismatch never leaves a half-saved file.
    uint64_t total = 0;
    for (const LoadedNode& n : octree.nodes) {
        // The sum is widened to 64 bits so it cannot wrap. The write loop below repeats this test,
        // and both must skip the same nodes or an unchecked range gets written.
        if (n.count == 0 || static_cast<uint64_t>(n.first) + n.count > octree.classes.size()) continue;
        if (n.fileFirst + n.count > size) return fail("class.bin is shorter than the octree it belongs to");
        total += n.count;
    }
    const std::vector<FolderClass>* given = octree.folderClasses.get();
    // Testing the last entry alone relies on the list being in ascending order of place.
    if (given && !given->empty() && given->back().place >= size)
        return fail("class.bin is shorter than the octree it belongs to");

    const std::string tmp = path + ".tmp";
    fio::Fd in = fio::openRead(path);
    if (!in.ok()) return fail("cannot open " + path);
    fio::Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out.ok()) return fail(cannotWriteReason(tmp, errno));
    auto abandon = [&](const std::string& why) {
        out.reset();
        ::unlink(tmp.c_str());
        return fail(why);
    };
    if (!fio::copyRange(in.fd, 0, out.fd, 0, size)) return abandon("write failed partway through " + path);
    for (const LoadedNode& n : octree.nodes) {
        if (n.count == 0 || static_cast<uint64_t>(n.first) + n.count > octree.classes.size()) continue;
        if (!fio::pwriteFull(out.fd, octree.classes.data() + n.first, n.count, n.fileFirst))
            return abandon("write failed partway through " + path);
    }
    // The records an edit classified that the cloud does not hold.
    if (given)
        for (const FolderClass& g : *given)
            if (!fio::pwriteFull(out.fd, &g.cls, 1, g.place)) return abandon("write failed partway through " + path);
    // EINVAL means the file does not support syncing, so it is tolerated. Flushing before the
    // rename keeps the new name from pointing at data not yet on disk.
    if (::fsync(out.fd) != 0 && errno != EINVAL) return abandon("flushing " + path + " failed");
    out.reset();
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return fail("flushing " + path + " failed");
    }
    // Nodes of 100 and 50 points plus 3 folder classes report 153.
    if (written) *written = total + (given ? given->size() : 0);
    return true;
}

}  // namespace tolm
