#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "queue/store/queue.h"
#include "queue/store/queue_store.h"
#include "util/base/named_mutex.h"
#include "util/base/result.h"

namespace qx {
namespace {

class QueueShared : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int i = 0; i < 2; ++i) {
            names_[i] = "/tmp/qxqtest/" + std::to_string(getpid()) + (i ? "s.qxq" : "r.qxq");
            RemoveQueueStore(0xC0, names_[i].c_str());
        }
    }
    void TearDown() override {
        for (const auto& n : names_) RemoveQueueStore(0xC0, n.c_str());
    }
    // Waits for a record with a generous deadline; returns its length.
    static int GetWithin(QueueObject& q, char* buf, int size, int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            const int rc = QXQGet(&q, 0, buf, size, nullptr);
            if (rc != kQueueEmpty) return rc;
            (void)QXQWait(&q, 10);
        }
        return kTimeLimit;
    }

    std::string names_[2];
};

TEST_F(QueueShared, TwoProcessesExchangeRecords) {
    QueueObject to_child, from_child;
    ASSERT_EQ(QXQOpen(&to_child, 0xC0, names_[0].c_str(), 64, 8), kOk);
    ASSERT_EQ(QXQOpen(&from_child, 0xC0, names_[1].c_str(), 64, 8), kOk);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child opens the stores by name, with other sizes that the header overrides.
        QueueObject in, out;
        if (QXQOpen(&in, 0xC0, names_[0].c_str(), 256, 2) != 0 || in.size != 64) _exit(1);
        if (QXQOpen(&out, 0xC0, names_[1].c_str(), 0, 0) != 0) _exit(2);
        for (int i = 0; i < 3; ++i) {
            char buf[16] = {};
            if (GetWithin(in, buf, sizeof buf, 10000) <= 0) _exit(3);
            std::string reply = std::string("re:") + buf;
            if (QXQPut(&out, 0, reply.c_str(), static_cast<int>(reply.size())) < 0) _exit(4);
        }
        _exit(0);
    }
    for (int i = 0; i < 3; ++i) {
        const std::string ping = "ping" + std::to_string(i);
        ASSERT_EQ(QXQPut(&to_child, 0, ping.c_str(), static_cast<int>(ping.size())), 5);
        char buf[16] = {};
        ASSERT_GT(GetWithin(from_child, buf, sizeof buf, 10000), 0);
        EXPECT_EQ(std::string(buf), "re:" + ping);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(QueueShared, HolderDyingWithTheLockDoesNotBlockTheQueue) {
    QueueObject q;
    ASSERT_EQ(QXQOpen(&q, 0xC0, names_[0].c_str(), 64, 4), kOk);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        NamedMutex lock;
        if (lock.Open(names_[0], false) != 0 || lock.Wait(0, 0) != 0) _exit(1);
        _exit(0);  // dies holding the queue's lock
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(QXQPut(&q, 0, "after", 5), 5);
    char buf[8] = {};
    EXPECT_EQ(QXQGet(&q, 0, buf, sizeof buf, nullptr), 5);
    EXPECT_STREQ(buf, "after");
}

TEST_F(QueueShared, CorruptStoreRefused) {
    std::string obj = "/QXQ_";
    for (char c : names_[0]) obj += (c == '/' || c == '\\') ? '_' : c;
    struct Case {
        const char* name;
        std::int32_t size, count;
        off_t bytes;
    };
    const Case cases[] = {
        {"too small for its header", 64, 4, 16},
        {"sizes beyond the mapping", 64, 400, 64 + 64 * 4 + 4},
        {"negative slot size", -5, 4, 64 + 64 * 4 + 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shm_unlink(obj.c_str());
        const int fd = shm_open(obj.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, c.bytes), 0);
        if (c.bytes >= 16) {
            const std::int32_t sizes[2] = {c.size, c.count};
            ASSERT_EQ(pwrite(fd, sizes, sizeof sizes, 8), static_cast<ssize_t>(sizeof sizes));
        }
        close(fd);
        QueueObject q;
        // A negative size in the header is not taken; the caller's do not fit either.
        EXPECT_EQ(QXQOpen(&q, 0xC0, names_[0].c_str(), 64, 40), kQueShmMap);
        EXPECT_FALSE(q.IsOpen());
    }
}

}  // namespace
}  // namespace qx

namespace qx {
namespace {

// A process that dies holding a queue's lock, in the middle of its work, must
// not wedge the other side: the next put or get takes the lock over, the ring
// stays usable, and the takeover is counted. For both named store kinds.
TEST(QueueCrash, LockOfAProcessThatDiedIsTakenOver) {
    for (const int kind : {0xC0, 0x00}) {
        SCOPED_TRACE(kind);
        const std::string name =
            (kind == 0xC0 ? "/tmp/qxqcrash" : ::testing::TempDir() + "qxqcrash") +
            std::to_string(getpid()) + ".qxq";
        RemoveQueueStore(kind, name.c_str());
        QueueObject q;
        ASSERT_EQ(QXQOpen(&q, kind, name.c_str(), 128, 8), 0);
        ASSERT_GT(QXQPut(&q, 0, "one", 4), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The other side: takes the queue's lock and dies with it held.
            QXWMutex lock{};
            if (QXWMutexOpen(&lock, 0, name.c_str()) != 0 || QXWMutexWait(&lock, 0, 0) != 0) {
                _exit(1);
            }
            raise(SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        const auto start = std::chrono::steady_clock::now();
        char buf[16] = {};
        EXPECT_EQ(QXQGet(&q, 0, buf, sizeof buf, nullptr), 4);
        EXPECT_STREQ(buf, "one");
        EXPECT_GT(QXQPut(&q, 0, "two", 4), 0);
        EXPECT_EQ(QXQGet(&q, 0, buf, sizeof buf, nullptr), 4);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_EQ(QXQLockRecoveries(&q), 1);
        EXPECT_EQ(QXQClose(&q), 0);
        RemoveQueueStore(kind, name.c_str());
    }
}

// The last normal close of a shared store removes it and its lock; a file
// store keeps its file. Both are created for their owner only.
TEST(QueueCrash, LastCloseRemovesSharedObjectsAndStoresAreOwnerOnly) {
    const std::string shm = "/tmp/qxqlast" + std::to_string(getpid()) + ".qxq";
    const std::string file = ::testing::TempDir() + "qxqlastfile" + std::to_string(getpid()) + ".qxq";
    QueueObject a, b, f;
    ASSERT_EQ(QXQOpen(&a, 0xC0, shm.c_str(), 128, 4), 0);
    ASSERT_EQ(QXQOpen(&b, 0xC0, shm.c_str(), 128, 4), 0);
    ASSERT_EQ(QXQOpen(&f, 0x00, file.c_str(), 128, 4), 0);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string object = "/dev/shm" + SharedStoreName(shm);
    ASSERT_EQ(stat(object.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(QXQClose(&a), 0);
    EXPECT_EQ(access(object.c_str(), F_OK), 0);  // b still uses it
    EXPECT_EQ(QXQClose(&b), 0);
    EXPECT_NE(access(object.c_str(), F_OK), 0);
    EXPECT_NE(access(("/dev/shm" + NamedMutexObjectName(shm)).c_str(), F_OK), 0);
    EXPECT_EQ(QXQClose(&f), 0);
    EXPECT_EQ(access(file.c_str(), F_OK), 0);
    unlink(file.c_str());
}

// A symbolic link at a queue's name is never followed.
TEST(QueueCrash, SymbolicLinkAtTheNameIsRefused) {
    const std::string target = ::testing::TempDir() + "qxqtarget" + std::to_string(getpid());
    const std::string link = ::testing::TempDir() + "qxqlink" + std::to_string(getpid()) + ".qxq";
    unlink(link.c_str());
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    QueueObject q;
    EXPECT_LT(QXQOpen(&q, 0x00, link.c_str(), 128, 4), 0);
    EXPECT_NE(access(target.c_str(), F_OK), 0);  // nothing created through the link
    unlink(link.c_str());
    RemoveQueueStore(0, link.c_str());
}

}  // namespace
}  // namespace qx
