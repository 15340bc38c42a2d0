/*
 * Checks the thread, lock and handle-table helpers. Threads start through the C-style
 * QXWThreadStart, which takes an optional id, a stack size and a callback, or through qx::Thread,
 * whose destructor asks the body to stop and joins it. Flag lets a test wait for a detached thread
 * without sleeping. The lock tests check that an uninitialised or deleted lock reports -9, and
 * that an enter from the owner or a try-enter from another thread fails with -1 while the lock is
 * held.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "util/base/lock.h"
#include "util/base/table.h"
#include "util/base/thread.h"

namespace {

// Set and WaitFor share the mutex, so a waiter cannot miss a notification sent between its check
// and its wait.
struct Flag {
    std::mutex mu;
    std::condition_variable cv;
    bool set = false;
    // Notifies under the lock: a waiter may destroy the flag as soon as it
    // sees `set`, and a detached setter must not touch it after that.
    void Set() {
        std::lock_guard lk(mu);
        set = true;
        cv.notify_all();
    }
    bool WaitFor(std::chrono::milliseconds d) {
        std::unique_lock lk(mu);
        return cv.wait_for(lk, d, [&] { return set; });
    }
};

void SetFlag(void* arg) {
    static_cast<Flag*>(arg)->Set();
}

// Reads the calling thread's stack size through the glibc extension pthread_getattr_np; 0 means
// the attributes could not be read.
std::size_t StackSizeOfSelf() {
    pthread_attr_t attr;
    std::size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    return size;
}

}  // namespace

TEST(Thread, CStyleStartRunsJoinableAndDetached) {
    Flag joined;
    pthread_t id{};
    // Passing an id makes the thread joinable. joined.set needs no lock here, because the join
    // orders the thread's write before this read.
    ASSERT_EQ(QXWThreadStart(&id, 256 * 1024, SetFlag, &joined), 0);
    EXPECT_EQ(QXWThreadJoin(id), 0);
    EXPECT_TRUE(joined.set);

    Flag detached;
    // A null id starts a detached thread, so the test waits on the flag instead of joining.
    ASSERT_EQ(QXWThreadStart(nullptr, 0, SetFlag, &detached), 0);
    EXPECT_TRUE(detached.WaitFor(std::chrono::seconds(10)));
    EXPECT_EQ(QXWThreadStart(nullptr, 0, nullptr, nullptr), -1);
}

TEST(Thread, ClassAppliesStackSizeAndStopsOnDestruction) {
    std::size_t seen = 0;
    {
        qx::Thread t;
        // The system may round the requested stack size up, so the check below is a lower bound,
        // not equality.
        ASSERT_EQ(t.Start(1024 * 1024, [&] { seen = StackSizeOfSelf(); }), 0);
        t.Join();
        EXPECT_FALSE(t.Joinable());
    }
    EXPECT_GE(seen, 1024u * 1024u);

    std::atomic<bool> stopped{false};
    {
        qx::Thread t;
        // A body that takes a stop_token runs until the destructor requests a stop; without that
        // request, the join in the destructor would never return.
        ASSERT_EQ(t.Start(0,
                          [&](std::stop_token st) {
                              while (!st.stop_requested()) std::this_thread::yield();
                              stopped = true;
                          }),
                  0);
        // Starting a thread object that is already running returns kAlreadyOpen.
        EXPECT_EQ(t.Start(0, [] {}), qx::kAlreadyOpen);
    }  // the destructor asks the body to stop and joins it
    EXPECT_TRUE(stopped);
}

TEST(Thread, ExitEndsOnlyTheCallingThread) {
    std::atomic<int> step{0};
    qx::Thread t;
    ASSERT_EQ(t.Start(0,
                      [&] {
                          step = 1;
                          // QXWThreadExit ends only the body. Join still returns and the test
                          // thread carries on.
                          QXWThreadExit();
                      }),
              0);
    t.Join();
    EXPECT_EQ(step, 1);
}

TEST(Lock, NotInitialisedLockReportsNotOpen) {
    QXWLock lock;
    // Zeroed memory counts as the not-initialised state, and Delete returns the lock to it, so
    // Enter after Delete also gives -9.
    std::memset(&lock, 0, sizeof lock);
    EXPECT_EQ(QXWLockEnter(&lock, 0), -9);
    EXPECT_EQ(QXWLockLeave(&lock), -9);
    EXPECT_EQ(QXWLockDelete(&lock), -9);
    ASSERT_EQ(QXWLockInit(&lock), 0);
    EXPECT_EQ(QXWLockDelete(&lock), 0);
    EXPECT_EQ(QXWLockEnter(&lock, 0), -9);
}

TEST(Lock, OwnerCannotEnterAgainTryFailsForOthers) {
    QXWLock lock{};
    ASSERT_EQ(QXWLockReinit(&lock), 0);
    ASSERT_EQ(QXWLockReinit(&lock), 0);  // re-initialising an initialised lock is fine
    ASSERT_EQ(QXWLockEnter(&lock, 0), 0);
    // Entering again from the owner fails at once instead of deadlocking.
    EXPECT_EQ(QXWLockEnter(&lock, 1), -1);
    EXPECT_EQ(QXWLockEnter(&lock, 0), -1);
    {
        // A guard over a lock that its own thread already holds reports Held() as false.
        qx::LockGuard again(lock);
        EXPECT_FALSE(again.Held());
    }
    int other = 99;
    {
        qx::Thread t;
        // With 1 as the second argument, an enter from another thread fails with -1 while the lock
        // is held, instead of waiting. The scope end joins the thread before the check.
        ASSERT_EQ(t.Start(0, [&] { other = QXWLockEnter(&lock, 1); }), 0);
    }
    EXPECT_EQ(other, -1);
    EXPECT_EQ(QXWLockLeave(&lock), 0);  // the failed guard left the lock held
    {
        qx::Thread t;
        ASSERT_EQ(t.Start(0,
                          [&] {
                              // Once the owner has left the lock, a guard in another thread
                              // acquires it.
                              qx::LockGuard g(lock);
                              other = g.Held() ? 0 : -1;
                          }),
                  0);
    }
    EXPECT_EQ(other, 0);
    QXWLockDelete(&lock);
}

TEST(HandleTable, NumbersFromOneReusesFreedAndReportsFull) {
    // Handles run from 1 up to the capacity, here 3. Handles 0 and 4 are out of range and give
    // null or kNotOpen, and Add reuses the freed handle 2.
    qx::HandleTable<int, 3> table;
    EXPECT_EQ(table.Add(10), 1);
    EXPECT_EQ(table.Add(20), 2);
    EXPECT_EQ(table.Add(30), 3);
    EXPECT_EQ(table.Add(40), qx::kFull);
    EXPECT_EQ(table.Remove(2), 0);
    EXPECT_EQ(table.Remove(2), qx::kNotOpen);
    EXPECT_EQ(table.Get(2), nullptr);
    EXPECT_EQ(table.Add(50), 2);
    EXPECT_EQ(*table.Get(2), 50);
    EXPECT_EQ(table.Get(0), nullptr);
    EXPECT_EQ(table.Get(4), nullptr);
    EXPECT_EQ(table.Remove(4), qx::kNotOpen);
}
