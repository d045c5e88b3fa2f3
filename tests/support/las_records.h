// Every record of a LAS or LAZ file as the bytes of its point format, and its frame: how the
// tests of a written file compare it with its source, record for record.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cloudstore/las_record_source.h"

namespace testsupport {

inline std::vector<uint8_t> lasFileRecords(const std::string& path, tolm::LasFileFrame* frame) {
    tolm::LasRecordSource s;
    std::string err;
    EXPECT_TRUE(s.open(path, &err)) << err;
    *frame = s.frame();
    std::vector<uint8_t> out(static_cast<size_t>(frame->pointCount * frame->recordLength));
    EXPECT_TRUE(s.read(frame->pointCount, out.data(), &err)) << err;
    return out;
}

}  // namespace testsupport
