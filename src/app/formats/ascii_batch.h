// Several text clouds opened together: their columns are asked once for all the files whose
// lines read alike, and in turn for the others. Each file starts from what the import dialog
// would show for it alone (its saved settings, else the guess); files whose starting settings
// are the same read alike and take the answer given for the first of them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "formats/ascii_settings.h"

namespace ascii {

// What the import dialog shows first for a file: its saved settings, else the guess from its
// sample lines, with the columns guessed when the settings name none.
DecoderSettings startingSettings(const std::string& path, const std::vector<std::string>& lines);

// True when two files' starting settings are the same: one answer fits both.
bool readAlike(const DecoderSettings& a, const DecoderSettings& b);

struct BatchFile {
    std::string path;
    std::vector<std::string> lines;  // its sample (ascii_guess.h)
    DecoderSettings start;
};

struct UnreadFile {
    std::string path, reason;
};

struct TextBatch {
    std::vector<std::string> order;                  // every path of the batch, as given
    std::vector<BatchFile> asking;                   // still to answer; the front one is shown
    std::map<std::string, DecoderSettings> answered;  // path -> the settings it opens with
    std::vector<std::string> cancelled;              // in the order they were left out
    std::vector<UnreadFile> unread;                  // files whose lines could not be sampled
};

// Samples every path; those that cannot be read go to unread with the reason.
TextBatch startTextBatch(const std::vector<std::string>& paths);

// The front file and every file that reads alike it take settings; returns how many did.
size_t answerFront(TextBatch& batch, const DecoderSettings& settings);
// The front file and those that read alike it are left out; returns how many were.
size_t cancelFront(TextBatch& batch);

// The dialog's line on the batch: "Import also decodes b.xyz and c.xyz this way: their lines
// read alike." and/or "1 other text file is asked about next."; empty for a batch of one.
std::string batchNote(const TextBatch& batch);

// The answered paths in the batch's order.
std::vector<std::string> answeredInOrder(const TextBatch& batch);

}  // namespace ascii
