#include "cloudstore/station_file.h"

#include <cstdlib>
#include <string_view>

#include "formats/e57_convert.h"
#include "platform/atomic_file.h"
#include "common/paths.h"

namespace tolm {

bool readStationFile(const std::string& path, double out[3]) {
    std::string target = path;
    if (lowerExtension(path) == ".e57") target = e57::convertedTarget(path).string();
    std::string text;
    if (!readFileAll(target + ".station.txt", text)) return false;
    // Numbers separated by white space, read in the "C" locale; reading stops at the first
    // word that is not a number.
    const char* p = text.c_str();
    double v[3];
    int inTriple = 0, triples = 0;
    for (;;) {
        char* end = nullptr;
        const double d = std::strtod(p, &end);
        if (end == p) break;
        p = end;
        v[inTriple++] = d;
        if (inTriple == 3) {
            if (triples == 0)
                for (int k = 0; k < 3; ++k) out[k] = v[k];
            ++triples;
            inTriple = 0;
        }
    }
    return triples == 1;
}

}  // namespace tolm
