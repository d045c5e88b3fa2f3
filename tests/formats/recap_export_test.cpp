// The ReCap export onto an existing project: the old one set aside and dropped after a good
// export, put back after a failed one, and an earlier set-aside copy never touched.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "formats/recap_export.h"
#include "formats/recap_reader.h"
#include "test_files.h"

using namespace formats_test;

namespace {

// An old project: "site.rcp" and "site Support/old.rcs".
void exOldProject(const TempDir& d) {
    fs::create_directories(d / "site Support");
    writeBytes(d / "site.rcp", "old project");
    writeBytes(d / "site Support" / "old.rcs", "old scan");
}

void exScript(const fs::path& p, const std::string& body) {
    writeBytes(p, "#!/bin/sh\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
}

std::shared_ptr<const std::vector<recap::WPt>> exPoints() {
    auto v = std::make_shared<std::vector<recap::WPt>>();
    for (int i = 0; i < 500; ++i) v->push_back({i * 10, i * 3, 1000, uint8_t(i), 2, 3, 4, 1});
    return v;
}

}  // namespace

TEST(RecapExport, BuiltinReplacesAnOldProject) {
    TempDir d;
    exOldProject(d);
    const std::string P = (d / "site.rcp").string();
    EXPECT_TRUE(recap::projectExists(P));
    int files = 0;
    uint64_t bytes = 0;
    recap::measureProject(P, &files, &bytes);
    EXPECT_EQ(files, 2);
    EXPECT_EQ(bytes, 19u);

    recap::ReplaceStash stash;
    std::string err;
    ASSERT_TRUE(recap::stashProject(P, &stash, &err)) << err;
    EXPECT_TRUE(fs::exists(d / "site Support.replaced" / "old.rcs"));
    EXPECT_TRUE(fs::exists(d / "site.rcp.replaced"));
    recap::ExportJobState state;
    state.busy = true;
    recap::runBuiltinExport({exPoints(), P, 1, stash}, state);
    EXPECT_FALSE(state.busy.load());
    EXPECT_EQ(state.result.load(), 1) << state.statusText();
    EXPECT_FALSE(fs::exists(d / "site Support.replaced"));
    EXPECT_FALSE(fs::exists(d / "site.rcp.replaced"));
    EXPECT_FALSE(fs::exists(d / "site Support" / "old.rcs"));
    fs::path las;
    ASSERT_TRUE(recap::convertToLas(P, &las, &err, {})) << err;
}

// An earlier ".replaced" copy (the only old one after an interrupted export) stops a new stash.
TEST(RecapExport, EarlierStashIsNeverTouched) {
    TempDir d;
    exOldProject(d);
    fs::create_directories(d / "site Support.replaced");
    writeBytes(d / "site Support.replaced" / "older.rcs", "the only copy");
    recap::ReplaceStash stash;
    std::string err;
    EXPECT_FALSE(recap::stashProject((d / "site.rcp").string(), &stash, &err));
    EXPECT_NE(err.find("\"site Support.replaced\""), std::string::npos) << err;
    EXPECT_EQ(readBytes(d / "site Support.replaced" / "older.rcs"), "the only copy");
    EXPECT_EQ(readBytes(d / "site.rcp"), "old project");
    EXPECT_TRUE(fs::exists(d / "site Support" / "old.rcs"));
}

// The indexer route runs the picked program with its arguments; a failing one brings the old
// project back and keeps the LAS copy, a good one leaves the new project and drops the copy.
TEST(RecapExport, IndexerScript) {
    TempDir d;
    exScript(d / "bad-decap", "echo 'indexing'; echo \"no licence for $2\" >&2; exit 3");
    exScript(d / "good-decap", "printf 'new' > \"$1/$2.rcp\"; exit 0");
    writeBytes(d / "not-executable-decap", "x");
    EXPECT_TRUE(recap::acceptableIndexer((d / "bad-decap").string()));
    EXPECT_FALSE(recap::acceptableIndexer((d / "not-executable-decap").string()));
    EXPECT_FALSE(recap::acceptableIndexer(d.path.string()));

    for (const char* program : {"bad-decap", "good-decap"}) {
        SCOPED_TRACE(program);
        exOldProject(d);
        writeBytes(d / "site_source.las", "las copy");
        recap::ReplaceStash stash;
        std::string err;
        ASSERT_TRUE(recap::stashProject((d / "site.rcp").string(), &stash, &err)) << err;
        recap::ExportJobState state;
        state.busy = true;
        recap::IndexerExport job{(d / program).string(), d.path.string(), "site", (d / "site_source.las").string(),
                                 (d / "site.rcp").string(), stash, 60000};
        recap::runIndexerExport(job, state);
        EXPECT_FALSE(state.busy.load());
        const std::string text = state.statusText();
        if (std::string(program) == "bad-decap") {
            EXPECT_EQ(state.result.load(), 2);
            EXPECT_EQ(text.rfind("ReCap export failed (decap exit 3, no .rcp produced). ", 0), 0u) << text;
            EXPECT_NE(text.find("no licence for site"), std::string::npos) << text;
            EXPECT_NE(text.find(" The previous project was restored."), std::string::npos) << text;
            EXPECT_EQ(readBytes(d / "site.rcp"), "old project");
            EXPECT_TRUE(fs::exists(d / "site Support" / "old.rcs"));
            EXPECT_TRUE(fs::exists(d / "site_source.las"));
        } else {
            EXPECT_EQ(state.result.load(), 1) << text;
            EXPECT_EQ(readBytes(d / "site.rcp"), "new");
            EXPECT_FALSE(fs::exists(d / "site_source.las"));
            EXPECT_FALSE(fs::exists(d / "site.rcp.replaced"));
            EXPECT_FALSE(fs::exists(d / "site Support.replaced"));
        }
    }
}
