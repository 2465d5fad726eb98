/*
 * Runs real shell commands through run() and start() and checks what comes back: output, exit
 * status, failures and streamed pieces. Tests about killing have the script write a process id to
 * a file, which read_pid() polls, and then check that this process goes away. Long sleeps stand
 * for children that would not end by themselves, so an upper bound on elapsed time shows that the
 * run didn't wait for them.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "quillmere/process/process.h"
#include "quillmere/testing/fake_shopify_cli.h"
#include "quillmere/testing/sandbox.h"

namespace quillmere::process {
namespace {

using namespace std::chrono_literals;
using quillmere::testing::read_text;
using quillmere::testing::stops_running;
using quillmere::testing::TempDir;
using Clock = std::chrono::steady_clock;

// The environment holds nothing but PATH, and the limit turns a hang into a failed test; tests
// about time limits shorten it.
ProcessSpec shell(std::string script) {
  ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", std::move(script)};
  spec.env.set("PATH", "/usr/bin:/bin");
  spec.limit = 30s;
  return spec;
}

pid_t read_pid(const fs::path& file) {
  for (auto until = Clock::now() + 3s; Clock::now() < until; std::this_thread::sleep_for(10ms)) {
    const auto text = read_text(file);
    // The shell creates the file before echo writes to it, so an empty file is no answer yet. The
    // closing newline shows the number is complete.
    if (!text.empty() && text.back() == '\n') return std::stoi(text);
  }
  return -1;
}

TEST(Run, PassesArgumentsAsTheyAreWithoutAShell) {
  ProcessSpec spec;
  spec.program = "printf";  // a bare name, looked up on the child's PATH
  // printf reuses its format for each further argument, so four arguments give four pieces, and
  // the empty one shows up as the last bare "|". A shell would have expanded $HOME and the star
  // and split at the semicolon.
  spec.args = {"%s|", "a b", "$HOME;echo x", "*", ""};
  spec.env.set("PATH", "/usr/bin:/bin");
  auto out = run(spec);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->stdout, "a b|$HOME;echo x|*||");
  EXPECT_TRUE(out->success());
}

TEST(Run, GivesTheChildOnlyItsOwnEnvironment) {
  ProcessSpec spec;
  spec.program = "/usr/bin/env";
  spec.env.set("ONLY", "this");
  auto out = run(spec);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->stdout, "ONLY=this\n");
}

TEST(Run, StandardInputIsEmptyUnlessInputIsGiven) {
  auto out = run(shell("cat; readlink /proc/self/fd/0 >&2"));
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->stdout, "");
  EXPECT_EQ(out->stderr, "/dev/null\n");

  // Input larger than a pipe holds, echoed back while it is still being written.
  auto spec = shell("cat");
  // 3 << 20 is 3,145,728 bytes. cat stops reading once its own output pipe is full, so writing all
  // the input before reading any output would deadlock.
  spec.input = std::string(3 << 20, 'x');
  out = run(spec);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->stdout, *spec.input);
}

TEST(Run, ChildThatStopsReadingItsInputIsNoError) {
  // Neither head nor the shell reads the rest of the 1 MiB, so writing it fails once they have
  // exited. That must neither fail the run nor lose the output.
  auto spec = shell("head -c 1 >/dev/null; echo read");
  spec.input = std::string(1 << 20, 'x');
  auto out = run(spec);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->stdout, "read\n");
}

TEST(Run, ChildLeadsItsOwnProcessGroupInItsFolder) {
  TempDir dir;
  // The fifth field of /proc/PID/stat is the process group. The shell's read builtin splits the
  // line, so no extra process is needed.
  auto spec = shell("read -r pid comm state ppid pgid rest < /proc/$$/stat; echo \"$$ $pgid\"; pwd");
  spec.cwd = dir.path();
  auto out = run(spec);
  ASSERT_TRUE(out) << out.error().message;
  std::istringstream in(out->stdout);
  std::string pid, pgid, cwd;
  in >> pid >> pgid >> cwd;
  EXPECT_EQ(pid, pgid);
  EXPECT_NE(std::to_string(::getpgrp()), pgid);
  EXPECT_EQ(cwd, dir.path().string());
}

TEST(Run, DrainsBothPipesTogether) {
  // Over a MiB to standard error before anything on standard output: reading
  // one pipe at a time would leave the child blocked for ever.
  auto out = run(shell("head -c 1500000 /dev/zero >&2; head -c 1300000 /dev/zero; head -c 10 /dev/zero >&2"));
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->stderr.size(), 1500010u);
  EXPECT_EQ(out->stdout.size(), 1300000u);
}

TEST(Run, ReportsExitCodesAndSignals) {
  auto out = run(shell("echo partial; exit 3"));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->exit_code, 3);
  EXPECT_FALSE(out->success());
  EXPECT_EQ(out->stdout, "partial\n");

  // A child ended by a signal has no exit code, so -1 stands in and the signal field tells the
  // cause. It still counts as an answer, not a RunError.
  out = run(shell("kill -TERM $$"));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->exit_code, -1);
  EXPECT_EQ(out->signal, SIGTERM);
}

TEST(Run, StartFailuresCarryTheSystemMessage) {
  ProcessSpec missing;
  missing.program = "/nonexistent/tool";
  ProcessSpec bare;
  bare.program = "qm-no-such-tool";
  bare.env.set("PATH", "/usr/bin:/bin");
  ProcessSpec bad_folder = shell("true");
  bad_folder.cwd = "/nonexistent/folder";
  // The three fail at different points: executing a full path, searching PATH, and entering the
  // folder. Each must surface as the same "not found" message.
  for (const auto* spec : {&missing, &bare, &bad_folder}) {
    auto out = run(*spec);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, RunFailure::StartFailed);
    EXPECT_EQ(out.error().message, "No such file or directory");
  }
}

TEST(Run, TimeLimitKillsTheWholeGroupAndDiscardsOutput) {
  TempDir dir;
  // The grandchild holds both pipes open and would outlive its parent.
  auto spec = shell("sleep 30 & echo $! > '" + (dir / "pid").string() + "'; echo started; wait");
  spec.limit = 300ms;
  const auto began = Clock::now();
  auto out = run(spec);
  EXPECT_LT(Clock::now() - began, 10s);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, RunFailure::TimedOut);
  const pid_t grandchild = read_pid(dir / "pid");
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(stops_running(grandchild));
}

TEST(Run, GrandchildHoldingThePipesDoesNotHoldTheRun) {
  TempDir dir;
  // Here the shell exits at once, but sleep keeps the write ends open, so waiting for end of file
  // would take 30 seconds. The run must end with the shell, keep its output and still kill the
  // leftover.
  auto spec = shell("sleep 30 & echo $! > '" + (dir / "pid").string() + "'; echo done");
  const auto began = Clock::now();
  auto out = run(spec);
  EXPECT_LT(Clock::now() - began, 10s);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->stdout, "done\n");
  EXPECT_TRUE(out->success());
  EXPECT_TRUE(stops_running(read_pid(dir / "pid")));
}

TEST(Run, GrandchildOutsideTheGroupIsLeftButNotWaitedFor) {
  TempDir dir;
  // setsid moves the sleep into a session and group of its own, out of reach of a kill aimed at
  // the child's group. It still holds the pipes, so the run can't rely on their closing.
  auto spec = shell("setsid sleep 30 & echo $! > '" + (dir / "pid").string() + "'; echo done");
  const auto began = Clock::now();
  auto out = run(spec);
  EXPECT_LT(Clock::now() - began, 10s);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->stdout, "done\n");
  const pid_t escaped = read_pid(dir / "pid");
  ASSERT_GT(escaped, 0);
  ::kill(escaped, SIGKILL);  // started by this test; tidy up
}

TEST(Run, StopRequestKillsTheChild) {
  TempDir dir;
  std::stop_source source;
  auto spec = shell("echo $$ > '" + (dir / "pid").string() + "'; sleep 30");
  spec.stop = source.get_token();
  std::thread stopper([&] {
    // Waiting for the file makes the stop land on a child that is already running, not on one yet
    // to start.
    read_pid(dir / "pid");
    source.request_stop();
  });
  auto out = run(spec);
  // Joined before the assertions, because a failed ASSERT returns at once and destroying a
  // joinable thread ends the program.
  stopper.join();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, RunFailure::Stopped);
  EXPECT_TRUE(stops_running(read_pid(dir / "pid")));
}

TEST(Start, DroppingTheHandleKillsTheChild) {
  TempDir dir;
  {
    auto running = start(shell("echo $$ > '" + (dir / "pid").string() + "'; sleep 30"));
    ASSERT_GT(read_pid(dir / "pid"), 0);
    // An empty optional means the run is still going. Leaving the scope then destroys the handle,
    // and that requests the stop.
    EXPECT_FALSE(running.wait_for(50ms).has_value());
  }
  EXPECT_TRUE(stops_running(read_pid(dir / "pid")));
}

TEST(Start, WaitGivesTheRunsResult) {
  auto running = start(shell("echo ok"));
  auto out = running.wait();
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->stdout, "ok\n");
}

// The streaming form: each pipe's pieces reach its callback while the child
// still runs, the other pipe keeps its text, and a callback that throws or
// ignores its bytes never stalls a child that writes more than a pipe holds.
TEST(Stream, HandsOutputOverAsItArrives) {
  TempDir dir;
  const fs::path gate = dir.path() / "gate";
  // The second line can't appear until the gate file exists, and only the callback creates it. If
  // output were held back until the child exits, the script would loop until its time limit.
  auto spec = shell("echo first; while [ ! -e '" + gate.string() + "' ]; do sleep 0.01; done; echo second; echo oops >&2");
  std::string seen;
  bool gate_opened_after_first = false;
  spec.on_stdout = [&](std::string_view bytes) {
    seen.append(bytes);
    if (seen == "first\n") {
      gate_opened_after_first = true;
      std::ofstream(gate) << "go";
    }
  };
  auto out = run(spec);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_TRUE(gate_opened_after_first);
  EXPECT_EQ(seen, "first\nsecond\n");
  // Bytes given to a callback aren't also collected, while standard error, which has none, keeps
  // its text.
  EXPECT_EQ(out->stdout, "");
  EXPECT_EQ(out->stderr, "oops\n");
}

TEST(Stream, KeepsDrainingWhateverTheCallbackDoes) {
  // 4 MB on each pipe, far beyond what a pipe buffers.
  auto spec = shell("head -c 4194304 /dev/zero; head -c 4194304 /dev/zero >&2; echo done >&2");
  std::size_t calls = 0;
  std::size_t err_bytes = 0;
  spec.on_stdout = [&](std::string_view) {
    // Only the first call throws. A count above one shows that later pieces still reach the
    // callback, and success shows that the child was never blocked on a full pipe.
    if (++calls == 1) throw std::runtime_error("stop reading");
  };
  spec.on_stderr = [&](std::string_view bytes) { err_bytes += bytes.size(); };
  spec.limit = 20s;
  auto out = run(spec);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_TRUE(out->success());
  EXPECT_GT(calls, 1u);
  // The 5 extra bytes are "done" and its newline.
  EXPECT_EQ(err_bytes, 4194304u + 5u);
}

TEST(Stream, TimeLimitStillKillsTheGroup) {
  TempDir dir;
  // exec replaces the shell, so the process id written to the file is that of the sleep itself.
  auto spec = shell("echo $$ > '" + (dir.path() / "pid").string() + "'; echo started; exec sleep 30");
  spec.limit = 300ms;
  std::string seen;
  spec.on_stdout = [&](std::string_view bytes) { seen.append(bytes); };
  auto out = run(spec);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, RunFailure::TimedOut);
  // Text already handed to the callback stays with the caller, although the run itself ends in an
  // error.
  EXPECT_EQ(seen, "started\n");
  EXPECT_TRUE(stops_running(read_pid(dir.path() / "pid")));
}

}  // namespace
}  // namespace quillmere::process
