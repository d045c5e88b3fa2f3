// Guessing how a delimited text cloud is decoded, from a sample of its first lines: the
// separator, the decimal mark, the header lines and the role of every column. Nothing here
// reads past the sample.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/ascii_settings.h"

namespace ascii {

constexpr int kSampleLines = 192;
constexpr size_t kSampleLineBytes = 400;

struct Sample {
    std::vector<std::string> lines;  // the first non-empty lines, each cut to 400 bytes
    int64_t fileSize = -1;
    uint64_t bytesRead = 0;       // every line read, empty or not, with its line end
    uint64_t estimatedLines = 0;  // non-empty lines the whole file is estimated to hold
};

bool sampleLines(const std::filesystem::path& path, Sample& sample, std::string* err);

// The sample's estimate of the file's points: its non-empty lines less the header lines (of the
// file's saved settings, else of the guess); 0 when it cannot be read.
uint64_t countPoints(const std::filesystem::path& path);

// Fills every field of settings from the sample and returns it.
DecoderSettings& guessSettings(DecoderSettings& settings, const std::vector<std::string>& lines);

// Replaces settings.roles from the sample, cutting lines as the other fields say.
void guessColumns(const std::vector<std::string>& lines, DecoderSettings& settings);

// The cells of up to maxRows sample lines from index skip; returns the largest cell count.
int previewRows(const std::vector<std::string>& lines, const DecoderSettings& settings, int maxRows,
                std::vector<std::vector<std::string>>& rows);

// Role of a header cell by its letters, digits and underscores, lower-cased ("Point Name"
// is "pointname"); -1 when the word names no role.
int headerWordRole(const std::string& cell);

}  // namespace ascii
