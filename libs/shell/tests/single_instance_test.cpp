// The single-instance guard over real Unix sockets in a private folder.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <cstring>
#include <fstream>
#include <mutex>

#include "quillmere/shell/single_instance.h"
#include "quillmere/testing/sandbox.h"

namespace quillmere::shell {
namespace {

namespace fs = std::filesystem;

// Launches several instances inside one process with acquire_single_instance, all meeting at a
// socket in a temporary folder, and checks which one keeps the guard and which hands over its
// arguments. A running instance gets a Received's sink, which stores each handover under a mutex,
// because a launch on the test's thread is served while that thread waits for the result. Tests
// then block in wait_for until enough handovers have arrived. The other cases prepare the folder
// by hand first: a dead socket, a plain file in its place, or too open a mode.
struct Received {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Handover> handovers;

  // The returned function keeps a bare pointer to this object, so a Received must outlive the
  // guard that uses it; the tests declare it first for that reason.
  std::function<void(Handover)> sink() {
    return [this](Handover h) {
      std::lock_guard lock(mutex);
      handovers.push_back(std::move(h));
      changed.notify_all();
    };
  }
  // The count is checked before sleeping, so a handover that came earlier is not missed. False
  // means the limit passed with fewer than `count`, which a test can also use to show that none
  // came.
  bool wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return handovers.size() >= count; });
  }
};

struct SingleInstance : ::testing::Test {
  quillmere::testing::TempDir sandbox;
  fs::path folder;
  // Only names the folder. It doesn't exist yet, so a test either lets the acquisition create it
  // or makes it in the state it wants.
  void SetUp() override { folder = sandbox.path() / "rt"; }
  SingleInstanceOptions options(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return {"app.quillmere.desktop", folder, limit, std::nullopt};
  }
};

TEST_F(SingleInstance, ASecondLaunchHandsOverItsArgumentsAndFolder) {
  Received received;
  auto first = acquire_single_instance(options(), {{"quillmere"}, "/"}, received.sink());
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->guard);
  EXPECT_FALSE(first->handed_over);
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: the created folder is open to
  // its owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  auto second = acquire_single_instance(options(), {{"quillmere", "quillmere://auth/callback?code=1"}, "/home/x"}, {});
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(second->handed_over);
  EXPECT_FALSE(second->guard);
  auto third = acquire_single_instance(options(), {{"quillmere"}, "/tmp"}, {});
  ASSERT_TRUE(third && third->handed_over);

  // The launches ran one after the other, so their order in the list is fixed. Once both have
  // arrived nothing else writes to it, and it is read without the lock.
  ASSERT_TRUE(received.wait_for(2));
  EXPECT_EQ(received.handovers[0].args, (std::vector<std::string>{"quillmere", "quillmere://auth/callback?code=1"}));
  EXPECT_EQ(received.handovers[0].cwd, "/home/x");
  EXPECT_EQ(received.handovers[1].args, (std::vector<std::string>{"quillmere"}));
}

TEST_F(SingleInstance, AStaleSocketIsReplacedAndTheGuardRemovesOnlyItsOwn) {
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  {
    // A socket file nobody listens on, as a crashed instance leaves it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, (folder / "instance.sock").c_str());
    // Binding creates the socket file and closing the descriptor leaves it behind, so the path
    // exists but a connection to it is refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  Received received;
  auto first = acquire_single_instance(options(), {{"quillmere"}, "/"}, received.sink());
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->guard);
  first->guard.reset();
  EXPECT_FALSE(fs::exists(folder / "instance.sock"));
  // Succeeds with a guard only if the first instance really let go of the folder.
  auto again = acquire_single_instance(options(), {{"quillmere"}, "/"}, received.sink());
  ASSERT_TRUE(again && again->guard);
}

TEST_F(SingleInstance, OnlyLaunchesOfTheSameUserAreHeardOrHandedTo) {
  Received received;
  {
    // The running instance expects a user id no peer here has: the launch is not heard.
    auto running = acquire_single_instance(
        {"app.quillmere.desktop", folder, std::chrono::milliseconds(500), ::getuid() + 1}, {{"quillmere"}, "/"},
        received.sink());
    ASSERT_TRUE(running && running->guard) << (running ? "" : running.error());
    auto second = acquire_single_instance(options(std::chrono::milliseconds(500)), {{"quillmere", "x"}, "/"}, {});
    ASSERT_FALSE(second);  // the running instance hangs up without an answer
  }
  {
    // A launch that expects another user refuses to hand its arguments over.
    auto running = acquire_single_instance(options(), {{"quillmere"}, "/"}, received.sink());
    ASSERT_TRUE(running && running->guard);
    auto second = acquire_single_instance(
        {"app.quillmere.desktop", folder, std::chrono::milliseconds(500), ::getuid() + 1}, {{"quillmere", "x"}, "/"}, {});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "the instance socket belongs to another user");
  }
  // One wait covers both refusals, since both running instances shared this sink.
  EXPECT_FALSE(received.wait_for(1, std::chrono::milliseconds(300)));
}

TEST_F(SingleInstance, TwoLaunchesAtOnceMakeOneInstance) {
  Received received;
  auto launch = [&] { return acquire_single_instance(options(), {{"quillmere"}, "/"}, received.sink()); };
  // Both results die at the end of a round, so the next one starts with no instance running. Only
  // the first round also races to create the folder.
  for (int round = 0; round < 5; ++round) {
    auto a = std::async(std::launch::async, launch);
    auto b = std::async(std::launch::async, launch);
    auto ra = a.get();
    auto rb = b.get();
    ASSERT_TRUE(ra && rb);
    // A sum of 2 would mean two instances and 0 would mean none; the next line checks in the same
    // way that the other launch handed over.
    EXPECT_EQ(int(bool(ra->guard)) + int(bool(rb->guard)), 1) << "round " << round;
    EXPECT_EQ(int(ra->handed_over) + int(rb->handed_over), 1) << "round " << round;
  }
}

TEST_F(SingleInstance, AFolderOfAnotherKindIsRefused) {
  // The temporary stream closes at the end of the statement, leaving a regular file where the
  // folder should go.
  std::ofstream(folder.string()) << "not a folder";
  auto acquired = acquire_single_instance(options(), {{"quillmere"}, "/"}, {});
  ASSERT_FALSE(acquired);
  EXPECT_NE(acquired.error().find("isn't a folder"), std::string::npos);
}

TEST_F(SingleInstance, AnOpenFolderIsMadePrivate) {
  // The umask trims the mode given to mkdir, for example 0777 to 0755 under 022, so chmod sets it
  // again in full.
  ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
  ::chmod(folder.c_str(), 0777);
  auto acquired = acquire_single_instance(options(), {{"quillmere"}, "/"}, {});
  ASSERT_TRUE(acquired) << acquired.error();
  struct stat info {};
  ::stat(folder.c_str(), &info);
  // An existing folder of the user's own is tightened to 0700, not refused.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace quillmere::shell
