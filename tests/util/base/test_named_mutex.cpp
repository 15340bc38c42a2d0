/*
 * Tests the named lock through its C calls and through the NamedMutex wrapper: opening with and
 * without create, how names map to objects, contention between two handles on different threads,
 * and taking a lock whose holder process died while holding it.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "util/base/named_mutex.h"
#include "util/base/thread.h"

namespace {

// A name unique to this test process, removed again at the end.
class NamedMutexTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The pid and the test name keep runs and tests apart; the name is removed first in case
        // an earlier run left it behind.
        name_ = "C:\\qx\\test\\lock" + std::to_string(getpid()) + "/" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        QXWMutexRemove(name_.c_str());
    }
    void TearDown() override { QXWMutexRemove(name_.c_str()); }
    std::string name_;
};

}  // namespace

TEST_F(NamedMutexTest, OpenNeedsCreateForNewNameAndClosedLockIsNotOpen) {
    QXWMutex m{};
    // A zeroed QXWMutex that was never opened gets -9 from wait, release and close.
    EXPECT_EQ(QXWMutexWait(&m, 0, 0), -9);
    EXPECT_EQ(QXWMutexRelease(&m), -9);
    EXPECT_EQ(QXWMutexClose(&m), -9);
    // Without the create flag, a name that does not exist yet cannot be opened.
    EXPECT_EQ(QXWMutexOpen(&m, 0, name_.c_str()), -1);
    ASSERT_EQ(QXWMutexOpen(&m, 1, name_.c_str()), 0);
    QXWMutex again{};
    EXPECT_EQ(QXWMutexOpen(&again, 0, name_.c_str()), 0);  // exists now
    EXPECT_EQ(QXWMutexClose(&again), 0);
    EXPECT_EQ(QXWMutexClose(&m), 0);
}

TEST_F(NamedMutexTest, BackslashesBecomeDotsInTheName) {
    const std::string dotted =
        "C:.qx.test.lock" + name_.substr(std::string("C:\\qx\\test\\lock").size());
    // Backslashes and dots give the same object name, and no slash is left past the first
    // character, although name_ holds one.
    EXPECT_EQ(qx::NamedMutexObjectName(name_), qx::NamedMutexObjectName(dotted));
    EXPECT_EQ(qx::NamedMutexObjectName(name_).find('/', 1), std::string::npos);
}

TEST_F(NamedMutexTest, TryAndTimedWaitFailWhileAnotherThreadHolds) {
    qx::NamedMutex m;
    ASSERT_EQ(m.Open(name_, true), 0);
    ASSERT_EQ(m.Wait(0, 0), 0);
    int tried = 0;
    int timed = 0;
    {
        qx::NamedMutex other;
        ASSERT_EQ(other.Open(name_, false), 0);
        qx::Thread t;
        ASSERT_EQ(t.Start(0,
                          [&] {
                              // m already holds the lock, so the try (1, 0) and the 30 ms timed
                              // wait both fail on this handle.
                              tried = other.Wait(1, 0);
                              timed = other.Wait(0, 30);
                          }),
                  0);
    }
    EXPECT_LT(tried, 0);
    EXPECT_LT(timed, 0);
    EXPECT_EQ(m.Release(), 0);
    // After the release, the guard takes the lock within its 1000 ms.
    qx::NamedMutexGuard g(*m.Raw(), 1000);
    EXPECT_TRUE(g.Held());
}

TEST_F(NamedMutexTest, LockOfADeadHolderProcessStaysUsable) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        QXWMutex m{};
        if (QXWMutexOpen(&m, 1, name_.c_str()) != 0 || QXWMutexWait(&m, 0, 0) != 0) _exit(1);
        // The child ends without releasing; the parent's wait must still succeed within 5 s.
        _exit(0);  // dies while holding the lock
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    qx::NamedMutex m;
    ASSERT_EQ(m.Open(name_, false), 0);
    EXPECT_EQ(m.Wait(0, 5000), 0);
    EXPECT_EQ(m.Release(), 0);
    // After the first take following the holder's death, a plain try succeeds as on an ordinary
    // lock.
    EXPECT_EQ(m.Wait(1, 0), 0);  // consistent again: later takers see a normal lock
    EXPECT_EQ(m.Release(), 0);
}
