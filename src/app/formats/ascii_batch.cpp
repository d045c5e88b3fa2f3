/*
 * Sorts a set of text files into groups that one answer can serve. startTextBatch samples each
 * path and puts it in unread or, with its starting settings, in asking. answerFront and
 * cancelFront then move the front group from asking to answered or cancelled, and return 0 once
 * asking is empty. All state is in the caller's TextBatch, which batchNote and answeredInOrder
 * just read.
 */
#include "formats/ascii_batch.h"

#include <algorithm>
#include <filesystem>

#include "formats/ascii_guess.h"

namespace ascii {

namespace {

// Takes the front file and those reading alike it off the asking list, front first.
std::vector<BatchFile> takeFrontGroup(TextBatch& batch) {
    std::vector<BatchFile> group;
    if (batch.asking.empty()) return group;
    // A copy, because the partition moves the elements that a reference would point into.
    const DecoderSettings front = batch.asking.front().start;
    // Stable, so the front file stays first, and both the group and the files left over keep their
    // order.
    auto rest = std::stable_partition(batch.asking.begin(), batch.asking.end(),
                                      [&front](const BatchFile& f) { return readAlike(f.start, front); });
    group.assign(std::make_move_iterator(batch.asking.begin()), std::make_move_iterator(rest));
    batch.asking.erase(batch.asking.begin(), rest);
    return group;
}

}  // namespace

DecoderSettings startingSettings(const std::string& path, const std::vector<std::string>& lines) {
    DecoderSettings settings;
    if (!loadSettings(path, settings)) guessSettings(settings, lines);
    if (settings.roles.empty()) guessColumns(lines, settings);
    return settings;
}

bool readAlike(const DecoderSettings& a, const DecoderSettings& b) {
    return settingsLine(a) == settingsLine(b);
}

TextBatch startTextBatch(const std::vector<std::string>& paths) {
    TextBatch batch;
    batch.order = paths;
    for (const std::string& path : paths) {
        Sample sample;
        std::string why;
        if (!sampleLines(path, sample, &why)) {
            batch.unread.push_back({path, why});
            continue;
        }
        BatchFile f;
        f.path = path;
        // Must come before the move below, which takes sample.lines away.
        f.start = startingSettings(path, sample.lines);
        f.lines = std::move(sample.lines);
        batch.asking.push_back(std::move(f));
    }
    return batch;
}

size_t answerFront(TextBatch& batch, const DecoderSettings& settings) {
    const std::vector<BatchFile> group = takeFrontGroup(batch);
    for (const BatchFile& f : group) batch.answered[f.path] = settings;
    return group.size();
}

size_t cancelFront(TextBatch& batch) {
    const std::vector<BatchFile> group = takeFrontGroup(batch);
    for (const BatchFile& f : group) batch.cancelled.push_back(f.path);
    return group.size();
}

std::string batchNote(const TextBatch& batch) {
    if (batch.asking.empty()) return {};
    const DecoderSettings& front = batch.asking.front().start;
    std::vector<std::string> alike;
    for (size_t i = 1; i < batch.asking.size(); ++i)
        if (readAlike(batch.asking[i].start, front))
            alike.push_back(std::filesystem::path(batch.asking[i].path).filename().string());
    std::string note;
    // Three names a, b, c become "a, b and c": the first gets the opening words, the last " and ",
    // those between a comma.
    for (size_t i = 0; i < alike.size(); ++i)
        note += (i == 0 ? "Import also decodes " : i + 1 == alike.size() ? " and " : ", ") + alike[i];
    if (!alike.empty()) note += " this way: their lines read alike.";
    // The front file belongs to neither count: of 5 asking with 2 alike, 5 - 1 - 2 = 2 are others.
    // The early return above keeps this from going below zero.
    const size_t others = batch.asking.size() - 1 - alike.size();
    if (others > 0)
        note += (note.empty() ? "" : " ") + std::to_string(others) + " other text file" + (others == 1 ? " is" : "s are") +
                " asked about next.";
    return note;
}

std::vector<std::string> answeredInOrder(const TextBatch& batch) {
    std::vector<std::string> out;
    // Walks order because the map is sorted by path, not by how the files were given.
    for (const std::string& p : batch.order)
        if (batch.answered.count(p)) out.push_back(p);
    return out;
}

}  // namespace ascii
