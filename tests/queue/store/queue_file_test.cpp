/*
 * Exercises a queue stored in a file: each test gets a fresh directory from SetUp, and the queue
 * lives at a fixed name inside it. Tests go through QXQOpen, QXQPut and QXQGet, then check what
 * ends up on disk, such as the file size, the contents after reopening, and the side files beside
 * the store. WriteFile and Patch write raw bytes so tests can forge a store before opening it, or
 * damage one that is already open. TearDown removes the store and then the whole directory.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "queue/store/queue.h"
#include "util/base/result.h"

namespace qx {
namespace {

namespace fs = std::filesystem;

class QueueFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place with a unique suffix, so runs that happen
        // at the same time never share a store.
        char tmpl[] = "/tmp/qxq_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/qh0001r.qxq";
    }
    void TearDown() override {
        // Runs even when a test closed its queue or never opened one; the result is ignored.
        RemoveQueueStore(0, path_.c_str());
        fs::remove_all(dir_);
    }
    // Creates or truncates the store with owner-only mode. An ASSERT inside a void helper returns
    // only from the helper, not from the test.
    void WriteFile(const void* data, std::size_t n) {
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, data, n), static_cast<ssize_t>(n));
        close(fd);
    }
    // Overwrites bytes at the offset in place without truncating, so the store must already exist.
    void Patch(off_t offset, const void* data, std::size_t n) {
        const int fd = open(path_.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, data, n, offset), static_cast<ssize_t>(n));
        close(fd);
    }
    // Side file name is the store path plus a dot and the slot as six digits, e.g. slot 0 gives
    // "qh0001r.qxq.000000".
    std::string SideFile(int slot) const {
        char s[16];
        std::snprintf(s, sizeof s, ".%06d", slot);
        return path_ + s;
    }

    std::string dir_;
    std::string path_;
};

TEST_F(QueueFile, ContentAndSizesSurviveReopen) {
    {
        QueueObject q;
        // Two puts and one get leave "two" as the only unread record when the store is reopened.
        ASSERT_EQ(QXQOpen(&q, 0x00, path_.c_str(), 128, 6), kOk);
        EXPECT_EQ(fs::file_size(path_), 64u);  // header and states only
        ASSERT_EQ(QXQPut(&q, 0, "one", 3), 3);
        ASSERT_EQ(QXQPut(&q, 0, "two", 3), 3);
        char b[8];
        ASSERT_EQ(QXQGet(&q, 0, b, sizeof b, nullptr), 3);
    }
    QueueObject q;
    // The sizes passed here differ from the stored ones, and the checks below expect the header's
    // 128 and 6 to win.
    ASSERT_EQ(QXQOpen(&q, 0x40, path_.c_str(), 512, 20), kOk);
    EXPECT_EQ(q.size, 128);
    EXPECT_EQ(q.count, 6);
    char b[8] = {};
    ASSERT_EQ(QXQGet(&q, 0, b, sizeof b, nullptr), 3);
    EXPECT_STREQ(b, "two");
    EXPECT_EQ(QXQGet(&q, 0, b, sizeof b, nullptr), kQueueEmpty);
}

TEST_F(QueueFile, MissingFile) {
    QueueObject q;
    EXPECT_EQ(QXQOpen(&q, 0x8000, path_.c_str(), 64, 4), kQueNoFile);
    EXPECT_EQ(QXQOpen(&q, 0, path_.c_str(), 0, 4), kQueNoSizes);
    // The parent directory does not exist, so the store cannot be created.
    EXPECT_EQ(QXQOpen(&q, 0, (dir_ + "/none/q.qxq").c_str(), 64, 4), kQueCreate);
    EXPECT_FALSE(q.IsOpen());
}

TEST_F(QueueFile, SideFilesKeptOrReleased) {
    std::vector<char> rec(3000);
    // Multiplying by 7 varies the bytes, so a shifted or cut copy fails the comparison.
    for (std::size_t i = 0; i < rec.size(); ++i) rec[i] = static_cast<char>(i * 7);
    struct Case {
        const char* name;
        int flags;
        bool kept_after_get;
    };
    const Case cases[] = {{"kept", 0x10, true}, {"released", 0x30, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QueueObject q;
        // A 3000-byte record cannot fit a 1024-byte slot, so it goes to a side file named after
        // the slot it was written to.
        ASSERT_EQ(QXQOpen(&q, c.flags, path_.c_str(), 1024, 4), kOk);
        ASSERT_EQ(QXQPut(&q, 0, rec.data(), 3000), 3000);
        const int slot = q.wst.slot;
        EXPECT_EQ(fs::file_size(SideFile(slot)), 3000u);
        std::vector<char> out(3000);
        ASSERT_EQ(QXQGet(&q, 0, out.data(), 3000, nullptr), 3000);
        EXPECT_EQ(out, rec);
        EXPECT_EQ(fs::exists(SideFile(slot)), c.kept_after_get);
        // Each case closes and removes everything, so the next case starts on a fresh store at the
        // same path.
        QXQClose(&q);
        RemoveQueueStore(0, path_.c_str());
        fs::remove(SideFile(slot));
    }
}

TEST_F(QueueFile, MissingSideFile) {
    QueueObject q;
    q.side_retry_ms = 1;
    ASSERT_EQ(QXQOpen(&q, 0x10, path_.c_str(), 64, 4), kOk);
    std::vector<char> rec(100, 'z');
    // Each 100-byte record exceeds the 64-byte slot, so the two puts fill side files for slots 0
    // and 1. Deleting slot 0's file makes the first record unreadable.
    ASSERT_EQ(QXQPut(&q, 0, rec.data(), 100), 100);
    ASSERT_EQ(QXQPut(&q, 0, rec.data(), 100), 100);
    fs::remove(SideFile(0));
    char out[128];
    EXPECT_EQ(QXQGet(&q, 0, out, sizeof out, nullptr), kQueSideMissing);
    EXPECT_EQ(QXQGet(&q, 0, out, sizeof out, nullptr), kQueSideMissing);  // nothing consumed
}

TEST_F(QueueFile, ShortSideFile) {
    QueueObject q;
    ASSERT_EQ(QXQOpen(&q, 0x10, path_.c_str(), 64, 4), kOk);
    std::vector<char> rec(100, 'z');
    ASSERT_EQ(QXQPut(&q, 0, rec.data(), 100), 100);
    // Keeps 50 of the 100 bytes, so the side file is shorter than the length the slot records.
    fs::resize_file(SideFile(0), 50);
    char out[128];
    EXPECT_EQ(QXQGet(&q, 0, out, sizeof out, nullptr), kQueSideShort);
}

TEST_F(QueueFile, StaleRecordsSkippedOnRequest) {
    QueueObject q;
    ASSERT_EQ(QXQOpen(&q, 0, path_.c_str(), 64, 8), kOk);
    for (const char* r : {"r0", "r1", "r2"}) ASSERT_EQ(QXQPut(&q, 0, r, 2), 2);
    // Another writer's clock put slot 1 long before the others.
    std::int32_t old_time = 1000;
    // Offset 136 is the 64-byte file header, plus one 64-byte slot, plus 8 bytes into slot 1,
    // where this test places its time. The skipping gets then yield r0 and r2, so r1 is consumed
    // without being returned.
    Patch(64 + 1 * 64 + 8, &old_time, sizeof old_time);
    char b[4] = {};
    ASSERT_EQ(QXQGet(&q, kQueGetSkipStale, b, sizeof b, nullptr), 2);
    EXPECT_STREQ(b, "r0");
    ASSERT_EQ(QXQGet(&q, kQueGetSkipStale, b, sizeof b, nullptr), 2);
    EXPECT_STREQ(b, "r2");
    EXPECT_EQ(QXQGet(&q, kQueGetSkipStale, b, sizeof b, nullptr), kQueueEmpty);
}

TEST_F(QueueFile, CorruptOrForeignFilesRefused) {
    // Mirrors the 64-byte header as the test lays it out: the sizes sit at offset 8, the write
    // state at 32 and the read state at 48. A slot of -1 appears in both states of a fresh store.
    struct Head {
        std::uint8_t zero0[8];
        std::int32_t size, count;
        std::uint8_t zero1[16];
        std::int32_t wslot, wtime, w2, w3;
        std::int32_t rslot, rtime, r2, r3;
    };
    static_assert(sizeof(Head) == 64);
    const Head good{{}, 64, 4, {}, -1, 0, 0, 0, -1, 0, 0, 0};
    struct Case {
        const char* name;
        Head head;
        std::size_t bytes;  // bytes of head written, then padded with zeros up to pad
        std::size_t pad;
    };
    Head foreign = good;
    foreign.zero0[0] = 'P';
    Head huge = good;
    huge.size = 1 << 30;
    Head many = good;
    many.count = 0x7fffffff;
    Head bad_state = good;
    bad_state.wslot = 9;
    const Case cases[] = {
        {"truncated header", good, 20, 20},
        {"foreign bytes", foreign, 64, 64},
        {"absurd slot size", huge, 64, 64},
        {"absurd count", many, 64, 64},
        {"state beyond the ring", bad_state, 64, 64},
        {"longer than its layout", good, 64, 64 + 4 * 64 + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> bytes(c.pad, 0);
        std::memcpy(bytes.data(), &c.head, c.bytes);
        WriteFile(bytes.data(), bytes.size());
        QueueObject q;
        EXPECT_EQ(QXQOpen(&q, 0, path_.c_str(), 64, 4), kQueHeaderRead);
        EXPECT_FALSE(q.IsOpen());
    }
    // A header with no slot bytes behind it still opens, and the header's sizes override the 128
    // and 8 passed in.
    WriteFile(&good, sizeof good);
    QueueObject q;
    EXPECT_EQ(QXQOpen(&q, 0, path_.c_str(), 128, 8), kOk);
}

TEST_F(QueueFile, StateCorruptedWhileOpenIsReported) {
    QueueObject q;
    ASSERT_EQ(QXQOpen(&q, 0, path_.c_str(), 64, 4), kOk);
    ASSERT_EQ(QXQPut(&q, 0, "a", 1), 1);
    const std::int32_t wild = 1234567;
    // Offset 32 is the write slot in the Head layout. Both calls fail afterwards, so each one
    // reads the state again from the file.
    Patch(32, &wild, sizeof wild);
    char b[4];
    EXPECT_EQ(QXQGet(&q, 0, b, sizeof b, nullptr), kQueStateRead);
    EXPECT_EQ(QXQPut(&q, 0, "b", 1), kQueStateRead);
}

}  // namespace
}  // namespace qx
