/*
 * Writes a whole buffer through AtomicFile, telling a failed open apart from a failed write or
 * commit.
 */
#include "exchange/export_file.h"

namespace tolm {

ExportWrite writeExportFile(const std::string& path, std::string_view data) {
    AtomicFile f;
    if (!f.open(path)) return ExportWrite::cannotOpen;
    if (!f.write(data)) return ExportWrite::writeFailed;
    return f.commit() ? ExportWrite::ok : ExportWrite::writeFailed;
}

}  // namespace tolm
