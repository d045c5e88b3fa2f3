// Delimited text: the sample and the settings guess the open dialog starts from, the preview,
// then the conversion with the guessed settings; the settings line of the octree folder too.
#include "formats/ascii_convert.h"
#include "formats/ascii_guess.h"
#include "formats/ascii_settings.h"
#include "fuzz/fuzz_harness.h"

namespace {

void textFuzzRun(const uint8_t* data, size_t size) {
    fuzz::clearScratch();
    ascii::DecoderSettings fromText;
    ascii::parseSettingsText(std::string_view(reinterpret_cast<const char*>(data), size), fromText);
    const std::string path = fuzz::writeScratch("in.txt", data, size);
    ascii::Sample sample;
    std::string err;
    if (!ascii::sampleLines(path, sample, &err)) return;
    ascii::countPoints(path);
    ascii::DecoderSettings s;
    ascii::guessSettings(s, sample.lines);
    std::vector<std::vector<std::string>> rows;
    ascii::previewRows(sample.lines, s, 20, rows);
    if (!ascii::validateSettings(s, &err)) return;
    std::filesystem::path out;
    ascii::convertToLas(path, s, &out, &err, {});
}

const bool kTextFuzzRegistered = fuzz::registerHarness(
    {"text", {"text/.txt", "text/.xyz", "pts/.pts"}, {}, textFuzzRun, {}});

}  // namespace
