// A batch of clouds with text clouds in it: the column dialog is shown for the first text
// cloud, its answer goes to every text cloud whose lines read alike, the others are asked in
// turn; then the text clouds join the load queue, each with its settings, and the batch's
// other clouds go on as any batch does.
#include "formats/ascii_batch.h"
#include "cloudstore/gui/cloud_open.h"
#include "shell/vr_shared.h"

namespace tolm {

std::string openCloudBatch(CloudOpenState& op, AppServices& sv, const tolm::SortedOpenList& list,
                           bool fromCommandLine) {
    auto& textBatch = op.text.textBatch;
    auto& textBatchFromCommandLine = op.text.textBatchFromCommandLine;
    auto& textBatchJobClouds = op.text.textBatchJobClouds;
    auto& openQueue = sv.openQueue;
    auto& shared = sv.shared;
    std::vector<std::string> texts;
    for (const std::string& p : list.directClouds) {
        if (tolm::cloudSourceKind(p) == tolm::CloudSourceKind::text)
            texts.push_back(p);
        else
            openQueue.push_back(p);
    }
    const size_t total = list.jobClouds.size() + list.directClouds.size();
    if (texts.empty()) {
        const bool started = list.jobClouds.empty() || folderOpenStart(op, sv, list.jobClouds, fromCommandLine);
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
        noteOpenFailure(op, sv, f.path, f.reason);
        tolm::appendStatusPart(status, tolm::openFailureMessage(f.path, f.reason));
    }
    shared.setStatus(status);
    askNextBatchText(op, sv);
    return shared.statusText();
}

bool textBatchAsking(CloudOpenState& op) {
    auto& asciiDialogPath = op.text.asciiDialogPath;
    auto& textBatch = op.text.textBatch;
    return !textBatch.asking.empty() && textBatch.asking.front().path == asciiDialogPath;
}

void askNextBatchText(CloudOpenState& op, AppServices& sv) {
    auto& textBatch = op.text.textBatch;
    if (textBatch.asking.empty()) {
        finishTextBatch(op, sv);
        return;
    }
    const ascii::BatchFile& next = textBatch.asking.front();
    showAsciiDialog(op, next.path, next.lines, next.start);
}

void finishTextBatch(CloudOpenState& op, AppServices& sv) {
    auto& queuedTextSettings = op.text.queuedTextSettings;
    auto& textBatch = op.text.textBatch;
    auto& textBatchFromCommandLine = op.text.textBatchFromCommandLine;
    auto& textBatchJobClouds = op.text.textBatchJobClouds;
    auto& openQueue = sv.openQueue;
    auto& shared = sv.shared;
    const std::vector<std::string> answered = ascii::answeredInOrder(textBatch);
    for (const std::string& p : answered) queuedTextSettings[p] = textBatch.answered[p];
    openQueue.insert(openQueue.end(), answered.begin(), answered.end());
    std::string status = shared.statusText();
    if (!textBatch.cancelled.empty()) {
        std::string names;
        for (const std::string& p : textBatch.cancelled) names += (names.empty() ? "" : ", ") + openFileName(p);
        tolm::appendStatusPart(status, tolm::openCancelledStatus(names));
    }
    const std::vector<std::string> jobClouds = std::move(textBatchJobClouds);
    textBatch = ascii::TextBatch{};
    textBatchJobClouds.clear();
    shared.setStatus(status);
    if (!jobClouds.empty()) folderOpenStart(op, sv, jobClouds, textBatchFromCommandLine);
}

}  // namespace tolm
