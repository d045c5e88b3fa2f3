// The job thread every tool's background job runs on: the flags it leaves, a body that throws
// ending the job with its reason, a second start refused while one runs, and an owner that
// goes away cancelling and joining.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "common/job_thread.h"

namespace {

struct JtOutcome {
    bool ran = false;
    std::string failure = "-";
};

}  // namespace

TEST(JobThread, EndsWithFlagsSetWhateverTheBodyDoes) {
    struct Case {
        const char* name;
        int throws;  // 0 none, 1 a std::exception, 2 anything else
        const char* failure;
    };
    const Case cases[] = {{"returns", 0, "-"}, {"throws an exception", 1, "broken"}, {"throws an int", 2, "(none)"}};
    for (const Case& c : cases) {
        tolm::JobThread job;
        job.progress = 0.5f;
        job.cancel = true;
        JtOutcome out;
        std::string error;
        ASSERT_TRUE(job.launch(
            [&] {
                out.ran = !job.cancel.load() && job.progress.load() == 0.0f;
                if (c.throws == 1) throw std::runtime_error("broken");
                if (c.throws == 2) throw 7;
            },
            [&](const char* reason) { out.failure = reason ? reason : "(none)"; }, &error))
            << c.name;
        job.join();
        EXPECT_TRUE(out.ran) << c.name;
        EXPECT_EQ(out.failure, c.failure) << c.name;
        EXPECT_FALSE(job.running.load()) << c.name;
        EXPECT_TRUE(job.done.load()) << c.name;
        EXPECT_TRUE(error.empty()) << c.name;
    }
}

TEST(JobThread, RefusesASecondStartAndStopsWhenItsOwnerGoes) {
    std::atomic<bool> ended{false};
    {
        tolm::JobThread job;
        ASSERT_TRUE(job.launch(
            [&] {
                while (!job.cancel.load()) std::this_thread::yield();
                ended = true;
            },
            nullptr, nullptr));
        std::string error;
        bool secondRan = false;
        EXPECT_FALSE(job.launch([&] { secondRan = true; }, nullptr, &error));
        EXPECT_EQ(error, "a job runs already");
        EXPECT_TRUE(job.running.load());
        EXPECT_FALSE(secondRan);
    }
    EXPECT_TRUE(ended.load());
}
