// A batch of clouds with text clouds in it: the column dialog is shown for the first text
// cloud, its answer goes to every text cloud whose lines read alike, the others are asked in
// turn; then the text clouds join the load queue, each with its settings, and the batch's
// other clouds go on as any batch does.
#include <filesystem>

#include "formats/ascii_batch.h"
#include "shell/gui/app.h"

namespace {

std::string batchFileName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

}  // namespace

std::string App::openCloudBatch(const tolm::SortedOpenList& list, bool fromCommandLine) {
    std::vector<std::string> texts;
    for (const std::string& p : list.directClouds) {
        if (tolm::cloudSourceKind(p) == tolm::CloudSourceKind::text)
            texts.push_back(p);
        else
            openQueue.push_back(p);
    }
    const size_t total = list.jobClouds.size() + list.directClouds.size();
    if (texts.empty()) {
        const bool started = list.jobClouds.empty() || folderOpenStart(list.jobClouds, fromCommandLine);
        return started ? tolm::cloudsOpenStatus(total, {}) : shared.statusText();
    }
    // The text clouds are asked about before the open job starts: its dialogs and this one
    // would otherwise stand in each other's way.
    textBatch = ascii::startTextBatch(texts);
    textBatchJobClouds = list.jobClouds;
    textBatchFromCommandLine = fromCommandLine;
    const size_t left = total - textBatch.unread.size();
    std::string status = left == 1 ? std::string("Opening 1 cloud") : tolm::cloudsOpenStatus(left, {});
    for (const ascii::UnreadFile& f : textBatch.unread) {
        noteOpenFailure(f.path, f.reason);
        tolm::appendStatusPart(status, tolm::openFailureMessage(f.path, f.reason));
    }
    shared.setStatus(status);
    askNextBatchText();
    return shared.statusText();
}

bool App::textBatchAsking() const {
    return !textBatch.asking.empty() && textBatch.asking.front().path == asciiDialogPath;
}

void App::askNextBatchText() {
    if (textBatch.asking.empty()) {
        finishTextBatch();
        return;
    }
    const ascii::BatchFile& next = textBatch.asking.front();
    showAsciiDialog(next.path, next.lines, next.start);
}

void App::finishTextBatch() {
    const std::vector<std::string> answered = ascii::answeredInOrder(textBatch);
    for (const std::string& p : answered) queuedTextSettings[p] = textBatch.answered[p];
    openQueue.insert(openQueue.end(), answered.begin(), answered.end());
    std::string status = shared.statusText();
    if (!textBatch.cancelled.empty()) {
        std::string names;
        for (const std::string& p : textBatch.cancelled) names += (names.empty() ? "" : ", ") + batchFileName(p);
        tolm::appendStatusPart(status, tolm::openCancelledStatus(names));
    }
    const std::vector<std::string> jobClouds = std::move(textBatchJobClouds);
    textBatch = ascii::TextBatch{};
    textBatchJobClouds.clear();
    shared.setStatus(status);
    if (!jobClouds.empty()) folderOpenStart(jobClouds, textBatchFromCommandLine);
}
