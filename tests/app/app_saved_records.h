// A LAS file's records as bytes, one string a record (a multiset: a saved file against its source
// record for record, in any order), and a slot's cloud saved as the Save area saves it.
#pragma once

#include <set>
#include <string>

#include "app_record_files.h"
#include "cloudstore/source_record_save.h"
#include "panels/save_las_job.h"
#include "shell/gui/app.h"

namespace app_test {

inline std::multiset<std::string> recordSet(const std::string& las) {
    tolm::LasFileFrame f;
    const std::vector<uint8_t> bytes = fileRecords(las, &f);
    std::multiset<std::string> out;
    for (size_t r = 0; r < f.pointCount; ++r)
        out.insert(std::string(reinterpret_cast<const char*>(bytes.data() + r * f.recordLength), f.recordLength));
    return out;
}

inline std::multiset<std::string> without(std::multiset<std::string> all, const std::multiset<std::string>& gone) {
    for (const std::string& r : gone) {
        const auto at = all.find(r);
        if (at != all.end()) all.erase(at);
    }
    return all;
}

// The slot's cloud saved to path as the Save area saves it (on this thread): the file's records.
inline std::multiset<std::string> savedSlotRecords(App& a, int slot, const std::string& path) {
    const App::CloudSlot& s = a.clouds[size_t(slot)];
    tolm::SaveLasInput in;
    in.path = path;
    in.cloud = s.cloud;
    in.how.sourceToSaved = {tolm::savedFromSource(s.renderMatrix(), s.cloud->origin, glm::dvec3(0.0), false)};
    tolm::SaveLasJob job;
    tolm::runSaveLas(in, job);
    EXPECT_EQ(job.result.load(), 1) << job.copyText();
    return recordSet(in.path);
}

}  // namespace app_test
