// Terminals with real children in real pseudo-terminals.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <set>
#include <sstream>

#include "pty_test_support.h"
#include "quillmere/desktop/pty.h"
#include "quillmere/testing/sandbox.h"

namespace quillmere::desktop {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::OutputRecorder;

// Runs programs in pseudo-terminals through start_pty_terminal, mostly a helper program whose
// first argument picks its behaviour, and checks ids, output order, stopping, input limits, sizes
// and cursor answers. Output and the exit go to a recorder. A test usually waits for a text such
// as "ready", so that the child is known to be running, then writes, resizes or stops by id, and
// waits for the exit before it judges the result. Timing matters in several tests, because a
// terminal stays registered for a grace period after its process ends or is stopped.
PtyCommand child(std::vector<std::string> args) {
  PtyCommand command;
  command.program = QM_PTY_TEST_CHILD;
  command.args = std::move(args);
  command.cwd = "/";
  return command;
}

// Reports a failed start without ending the test and then answers 0, which no terminal has, as ids
// begin at 1. Rows come before columns here, the reverse of pty_resize.
std::uint32_t start(PtyManager& manager, PtyCommand command, OutputRecorder& recorder, std::uint16_t rows = 24,
                    std::uint16_t cols = 80) {
  auto id = start_pty_terminal(manager, std::move(command), rows, cols, recorder.handler());
  if (!id) ADD_FAILURE() << id.error();
  return id.value_or(0);
}

TEST(PtyTerminal, IdsCountUpAndAreNeverReused) {
  PtyManager manager;
  OutputRecorder first;
  EXPECT_EQ(start(manager, child({"exit", "0"}), first), 1u);
  ASSERT_TRUE(first.wait_for_exit());
  // The next start has to answer 2 although nothing is registered any more, so ids can't come from
  // the number of live terminals.
  ASSERT_TRUE(eventually([&] { return manager.size() == 0; }));
  OutputRecorder second;
  EXPECT_EQ(start(manager, child({"exit", "0"}), second), 2u);
  ASSERT_TRUE(second.wait_for_exit());
}

TEST(PtyTerminal, ConcurrentStartsGetDistinctIds) {
  PtyManager manager;
  // Sized once up front: the threads hold references to the elements, which growing the vector
  // would break.
  std::vector<OutputRecorder> recorders(8);
  std::vector<std::future<Result<std::uint32_t>>> starts;
  for (auto& recorder : recorders) {
    // launch::async gives each start its own thread; the default policy could run them one by one
    // inside get().
    starts.push_back(std::async(std::launch::async, [&] {
      return start_pty_terminal(manager, child({"exit", "0"}), 24, 80, recorder.handler());
    }));
  }
  std::set<std::uint32_t> ids;
  for (auto& started : starts) {
    auto id = started.get();
    ASSERT_TRUE(id) << id.error();
    ids.insert(*id);
  }
  // The set drops duplicates, so eight values from 1 to 8 prove both that no id came twice and
  // that none was skipped. Which start got which id is left open.
  EXPECT_EQ(ids, (std::set<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  for (auto& recorder : recorders) EXPECT_TRUE(recorder.wait_for_exit());
}

TEST(PtyTerminal, FailedStartsAnswerTheSystemTextAndTakeNothing) {
  struct Case {
    std::string name;
    PtyCommand command;
    std::string expected;
  };
  // Built with child() just for its folder; the program is replaced on the next line.
  PtyCommand no_program = child({});
  no_program.program = "/nonexistent/quillmere-no-such-program";
  PtyCommand bare_name = child({});
  bare_name.program = "quillmere-no-such-program";
  // The program itself is valid here, so the folder is the only thing that can fail.
  PtyCommand no_folder = child({"exit", "0"});
  no_folder.cwd = "/nonexistent/quillmere-no-such-folder";
  const std::vector<Case> cases = {
      {"missing path", no_program, "couldn't start /nonexistent/quillmere-no-such-program: No such file or directory"},
      {"bare name off PATH", bare_name, "couldn't start quillmere-no-such-program: No such file or directory"},
      {"missing folder", no_folder,
       "couldn't open the folder /nonexistent/quillmere-no-such-folder: No such file or directory"},
  };
  PtyManager manager;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool called = false;
    // The callback must stay silent on a failed start: the returned error is the only report.
    auto id = start_pty_terminal(manager, c.command, 24, 80, [&](const PtyOutput&) { called = true; });
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(), c.expected);
    EXPECT_EQ(manager.next_id.load(), 0u);
    EXPECT_EQ(manager.size(), 0u);
    EXPECT_FALSE(called);
  }
  OutputRecorder ok;
  // The failed starts before it took no id, so the first good one still gets 1.
  EXPECT_EQ(start(manager, child({"exit", "0"}), ok), 1u);
  ASSERT_TRUE(ok.wait_for_exit());
}

TEST(PtyTerminal, ExitCodeIsTheLastMessageAfterAllOutput) {
  PtyManager manager;
  OutputRecorder recorder;
  const auto id = start(manager, child({"exit", "3"}), recorder);
  auto exit = recorder.wait_for_exit();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 3u);
  EXPECT_NE(recorder.text().find("bye"), std::string::npos);
  auto outputs = recorder.outputs();
  EXPECT_TRUE(std::holds_alternative<PtyExit>(outputs.back()));
  // Together with the check on the last element this rules out a second exit message earlier in
  // the list.
  EXPECT_EQ(std::count_if(outputs.begin(), outputs.end(),
                          [](const PtyOutput& o) { return std::holds_alternative<PtyExit>(o); }),
            1);
  // Checked without polling, so the terminal must already be unregistered when the exit message
  // arrives.
  EXPECT_FALSE(manager.contains(id));
  EXPECT_EQ(pty_write(manager, id, "x").error(), "terminal closed");
  EXPECT_EQ(pty_resize(manager, id, 80, 24).error(), "terminal closed");
  // Stopping a terminal that is gone succeeds, unlike writing to it or resizing it, so a caller
  // need not check first.
  EXPECT_TRUE(pty_kill(manager, id));
}

TEST(PtyTerminal, KilledChildEndsWithCodeOneHalfASecondLaterAndNothingAfter) {
  PtyManager manager;
  OutputRecorder recorder;
  const auto id = start(manager, child({"flood"}), recorder);
  ASSERT_TRUE(recorder.wait_for_text("xxxx"));
  // Taken before the stop, so the measured time covers the whole grace period.
  const auto stopped = std::chrono::steady_clock::now();
  ASSERT_TRUE(pty_kill(manager, id));
  // Still registered while the watcher waits out the grace period.
  EXPECT_TRUE(manager.contains(id));
  auto exit = recorder.wait_for_exit();
  ASSERT_TRUE(exit);
  // A killed child has no exit code of its own and is reported as 1.
  EXPECT_EQ(exit->code, 1u);
  const auto after = recorder.exit_time() - stopped;
  // The lower bound lies a little under the half second and the upper one far above it, so a slow
  // machine doesn't fail the test.
  EXPECT_GE(after, 400ms);
  EXPECT_LT(after, 10s);
  // The flooding child wrote without pause, so any output still let through after the exit would
  // raise this count within 300 ms.
  const auto count = recorder.outputs().size();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(recorder.outputs().size(), count);
  EXPECT_FALSE(manager.contains(id));
  EXPECT_TRUE(pty_kill(manager, id));
}

// Whether the process is gone or only a zombie waiting for its new parent.
bool ended(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // No readable stat entry means that the process no longer exists.
  if (!std::getline(stat, line)) return true;
  // The line reads "pid (name) state ...". The name may itself hold spaces and brackets, so the
  // last ")" marks its end and the state letter stands two places further: in "12 (a) b) Z 1" the
  // letter found is Z.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(PtyTerminal, StopAfterTheFirstProcessEndedStillEndsTheRestOfItsGroup) {
  PtyManager manager;
  OutputRecorder recorder;
  const auto id = start(manager, child({"grandchild"}), recorder);
  // Waits for the line end and not just the first word, so both process ids are complete when
  // parsed.
  ASSERT_TRUE(recorder.wait_for_text("\n"));
  long grandchild = 0;
  long first = 0;
  std::string word;
  // Skips the 11 characters of "grandchild " and reads a number, a word and a second number: the
  // process left behind and the first one.
  std::istringstream(recorder.text().substr(recorder.text().find("grandchild ") + 11)) >> grandchild >> word >> first;
  ASSERT_GT(grandchild, 0);
  ASSERT_GT(first, 0);
  // The stop has to come after the first process has ended; otherwise the test would only show an
  // ordinary stop.
  ASSERT_TRUE(eventually([&] { return ended(first); }));
  ASSERT_TRUE(manager.contains(id)) << "still registered for the grace period after the first process's end";
  EXPECT_TRUE(pty_kill(manager, id));
  const bool gone = eventually([&] { return ended(grandchild); });
  EXPECT_TRUE(manager.contains(id)) << "the stop itself, not the terminal's removal, should end the group";
  // Cleans up if the stop failed, so that the process doesn't outlive the test run.
  if (!gone) ::kill(static_cast<pid_t>(grandchild), SIGKILL);
  EXPECT_TRUE(gone) << "a stop should reach the process left in the group, which ignores hang-ups";
  auto exit = recorder.wait_for_exit(5s);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0u) << "the first process's own code";
}

TEST(PtyTerminal, WhatIsLeftOfTheGroupEndsWhenTheTerminalGoes) {
  PtyManager manager;
  OutputRecorder recorder;
  // No stop is sent in this test: the first process ends by itself, and the removal of the
  // terminal alone has to end the rest of the group.
  start(manager, child({"grandchild"}), recorder);
  ASSERT_TRUE(recorder.wait_for_text("\n"));
  long grandchild = 0;
  std::istringstream(recorder.text().substr(recorder.text().find("grandchild ") + 11)) >> grandchild;
  ASSERT_GT(grandchild, 0);
  // The exit message marks the terminal's removal, so only from here on must the other process be
  // gone.
  ASSERT_TRUE(recorder.wait_for_exit(5s));
  const bool gone = eventually([&] { return ended(grandchild); });
  if (!gone) ::kill(static_cast<pid_t>(grandchild), SIGKILL);
  EXPECT_TRUE(gone) << "nothing of the terminal's process group should outlive it";
}

TEST(PtyTerminal, StopAllStopsEveryRegisteredTerminal) {
  PtyManager manager;
  OutputRecorder ended;
  OutputRecorder first;
  OutputRecorder second;
  start(manager, child({"exit", "0"}), ended);
  start(manager, child({"never-read"}), first);
  start(manager, child({"flood"}), second);
  ASSERT_TRUE(first.wait_for_text("ready"));
  // One child has ended but its terminal is still registered (the grace period).
  ASSERT_TRUE(ended.wait_for_text("bye"));
  // Long enough for the child to end after its last output, yet well within the half second for
  // which its terminal stays registered.
  std::this_thread::sleep_for(150ms);
  // Id 1 belongs to the first start, the child that ends by itself.
  ASSERT_TRUE(manager.contains(1));
  stop_all_terminals(manager);
  auto first_exit = first.wait_for_exit();
  auto second_exit = second.wait_for_exit();
  ASSERT_TRUE(first_exit);
  ASSERT_TRUE(second_exit);
  EXPECT_EQ(first_exit->code, 1u);
  EXPECT_EQ(second_exit->code, 1u);
  auto ended_exit = ended.wait_for_exit();
  ASSERT_TRUE(ended_exit);
  // Stopping a terminal whose child has already ended must not replace the child's own code with
  // the 1 of a killed one.
  EXPECT_EQ(ended_exit->code, 0u);
  EXPECT_TRUE(eventually([&] { return manager.size() == 0; }));
}

TEST(PtyTerminal, ChildGetsNoDescriptorOfTheApplication) {
  // A descriptor this process leaves open on purpose, without close-on-exec.
  const int leaked = ::open("/dev/null", O_RDONLY);
  // 0, 1 and 2 are the child's own standard streams, so a leaked descriptor with one of these
  // numbers would go unnoticed in the list.
  ASSERT_GE(leaked, 3);
  PtyManager manager;
  OutputRecorder other;
  start(manager, child({"never-read"}), other);  // its master is open here too
  ASSERT_TRUE(other.wait_for_text("ready"));
  OutputRecorder recorder;
  start(manager, child({"fds"}), recorder);
  ASSERT_TRUE(recorder.wait_for_exit());
  ::close(leaked);
  // Ends the never-reading terminal, which got id 1 as the first start on this manager.
  pty_kill(manager, 1);
  // The terminal turns the line feed into a carriage return and line feed. Matching it also proves
  // that no number follows the 2.
  EXPECT_NE(recorder.text().find("fds 0 1 2\r\n"), std::string::npos) << recorder.text();
  ASSERT_TRUE(other.wait_for_exit());
}

TEST(PtyTerminal, ChildInheritsTheEnvironmentWithThePairsAndWithoutRemovedNames) {
  ::setenv("QM_PTY_INHERITED", "kept", 1);
  ::setenv("QM_PTY_REMOVED", "secret", 1);
  PtyCommand command;
  command.program = "/bin/sh";
  // The form ${NAME-unset} prints "unset" only if the variable doesn't exist; one that was merely
  // emptied would print nothing.
  command.args = {"-c", "echo \"[$QM_PTY_INHERITED|${QM_PTY_REMOVED-unset}|$QM_PTY_ADDED|$TERM]\""};
  command.cwd = "/";
  // QM_PTY_ADDED appears twice on purpose: the later pair wins, so the child must print "second".
  command.env = {{"QM_PTY_ADDED", "first"}, {"TERM", "xterm-256color"}, {"QM_PTY_ADDED", "second"}};
  command.env_remove = {"QM_PTY_REMOVED"};
  PtyManager manager;
  OutputRecorder recorder;
  start(manager, command, recorder);
  ASSERT_TRUE(recorder.wait_for_exit());
  EXPECT_NE(recorder.text().find("[kept|unset|second|xterm-256color]"), std::string::npos) << recorder.text();
}

TEST(PtyTerminal, StartsInTheGivenFolder) {
  quillmere::testing::TempDir dir;
  PtyCommand command;
  command.program = "/bin/sh";
  command.args = {"-c", "pwd"};
  command.cwd = dir.path();
  PtyManager manager;
  OutputRecorder recorder;
  start(manager, command, recorder);
  ASSERT_TRUE(recorder.wait_for_exit());
  EXPECT_NE(recorder.text().find(dir.path().string()), std::string::npos);
}

TEST(PtyWrite, InputUpToTheLimitReachesTheChild) {
  quillmere::testing::TempDir dir;
  const auto file = dir / "input";
  PtyManager manager;
  OutputRecorder recorder;
  // The child gets the file to fill and the number of bytes to collect.
  const auto id = start(manager, child({"collect", file.string(), std::to_string(kMaxPtyInput)}), recorder);
  ASSERT_TRUE(recorder.wait_for_text("ready"));
  std::string input(kMaxPtyInput, '\0');
  // A repeating alphabet, so that lost or swapped bytes change the content and not just its
  // length.
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>('a' + i % 26);
  // One byte over the limit refuses the whole write. The file must later equal input exactly, so
  // no part of the refused text may have reached the child.
  EXPECT_EQ(pty_write(manager, id, input + "z").error(), "input too large");
  ASSERT_TRUE(pty_write(manager, id, input));
  auto exit = recorder.wait_for_exit();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0u);
  EXPECT_EQ(quillmere::testing::read_text(file), input);
}

TEST(PtyWrite, InputTheChildTakesLaterIsKeptInOrder) {
  quillmere::testing::TempDir dir;
  const auto file = dir / "input";
  // Three writes of the largest allowed size, since a single one this long would be refused.
  const std::size_t total = 3 * kMaxPtyInput;
  PtyManager manager;
  OutputRecorder recorder;
  const auto id = start(manager, child({"late-collect", file.string(), std::to_string(total)}), recorder);
  ASSERT_TRUE(recorder.wait_for_text("ready"));
  std::string input;
  // Steps of 7 through 26 letters, giving a, h, o, v, c and so on; 7 and 26 share no factor, so
  // all letters occur before the pattern repeats.
  for (std::size_t i = 0; i < total; ++i) input.push_back(static_cast<char>('a' + (i * 7) % 26));
  // The child reads nothing for a second: the writes are queued, not dropped.
  for (std::size_t at = 0; at < total; at += kMaxPtyInput) {
    ASSERT_TRUE(pty_write(manager, id, std::string_view(input).substr(at, kMaxPtyInput)));
  }
  auto exit = recorder.wait_for_exit();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0u);
  EXPECT_EQ(quillmere::testing::read_text(file), input) << "every byte, in the order written";
}

TEST(PtyWrite, ChildThatNeverReadsFillsABoundedQueueThenIsRefusedAndStillStops) {
  PtyManager manager;
  OutputRecorder recorder;
  const auto id = start(manager, child({"never-read"}), recorder);
  ASSERT_TRUE(recorder.wait_for_text("ready"));
  const std::string block(kMaxPtyInput, 'q');
  std::size_t accepted = 0;
  // Holds the result of the last write, so the refusal that ends the loop can be examined. The
  // limit of 64 accepted blocks ends the loop even if nothing is ever refused, and the assertion
  // then fails.
  Status written;
  while ((written = pty_write(manager, id, block)) && accepted < 64) ++accepted;
  ASSERT_FALSE(written) << "the queue should have a ceiling";
  EXPECT_EQ(written.error(), "terminal not reading input");
  // A block is refused only when it no longer fits, so less than one block of the queue can be
  // left free at that point.
  EXPECT_GE(accepted * kMaxPtyInput, kPtyInputQueue - kMaxPtyInput);
  EXPECT_LE(accepted * kMaxPtyInput, kPtyInputQueue + 2 * kMaxPtyInput)
      << "at most the queue plus what the terminal buffers";
  // A small write that still fits is taken.
  EXPECT_TRUE(pty_write(manager, id, "k"));
  // The queue is still full of unread input, which must not keep the stop from going through.
  ASSERT_TRUE(pty_kill(manager, id));
  auto exit = recorder.wait_for_exit();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 1u);
}

TEST(PtyResize, SizeHasAFloorOfTwoByTwo) {
  PtyManager manager;
  OutputRecorder recorder;
  // Starts with 0 rows and 0 columns to show that only a resize raises the size.
  const auto id = start(manager, child({"size"}), recorder, 0, 0);
  // Each line sent makes the child print its current size, so a resize is followed by another one.
  ASSERT_TRUE(pty_write(manager, id, "\n"));
  ASSERT_TRUE(recorder.wait_for_text("size 0 0"));  // a start applies no floor
  // Columns come first: 0 columns and 1 row are both raised to 2.
  ASSERT_TRUE(pty_resize(manager, id, 0, 1));
  ASSERT_TRUE(pty_write(manager, id, "\n"));
  ASSERT_TRUE(recorder.wait_for_text("size 2 2"));
  ASSERT_TRUE(pty_resize(manager, id, 132, 43));
  ASSERT_TRUE(pty_write(manager, id, "\n"));
  // The child prints rows before columns, so 132 columns by 43 rows reads as "43 132".
  ASSERT_TRUE(recorder.wait_for_text("size 43 132"));
  // An id that was never given out is answered like that of a closed terminal: write and resize
  // fail, a stop succeeds.
  EXPECT_EQ(pty_resize(manager, 999, 80, 24).error(), "terminal closed");
  EXPECT_EQ(pty_write(manager, 999, "x").error(), "terminal closed");
  EXPECT_TRUE(pty_kill(manager, 999));
  pty_kill(manager, id);
  ASSERT_TRUE(recorder.wait_for_exit());
}

// What the child read, one line of hex per read.
std::vector<std::string> reads_of(const std::filesystem::path& file) {
  std::vector<std::string> reads;
  std::istringstream in(quillmere::testing::read_text(file));
  // An empty file gives an empty list, which is what the cases without an answer expect.
  for (std::string line; std::getline(in, line);) reads.push_back(line);
  return reads;
}

constexpr std::string_view kAnswerHex = "1b5b313b3152";  // ESC [ 1 ; 1 R

TEST(CursorQueries, AnsweredOncePerQueryInOneWrite) {
  struct Case {
    std::string name;
    std::vector<std::string> pieces;  // written by the child one at a time
    bool answer;
    std::vector<std::string> expected_reads;
  };
  // Two answers joined into one entry: the child must get both in a single read, where two
  // separate writes could show up as two lines.
  const std::string two = std::string(kAnswerHex) + std::string(kAnswerHex);
  const std::vector<Case> cases = {
      {"two queries in one write", {"a\x1b[6nb\x1b[6n"}, true, {two}},
      {"query split after ESC [", {"x\x1b[", "6ny"}, true, {std::string(kAnswerHex)}},
      {"query split after ESC", {"\x1b", "[6n"}, true, {std::string(kAnswerHex)}},
      {"no queries", {"plain \x1b[6"}, true, {}},
      {"answers off", {"\x1b[6n"}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quillmere::testing::TempDir dir;
    const auto file = dir / "reads";
    std::size_t want = 0;
    // Two hex digits stand for one byte, so the 12 digits of one answer make 6 bytes and the
    // joined pair makes 12.
    for (const auto& read : c.expected_reads) want += read.size() / 2;
    // Asks for at least one byte even where no answer is due, so the child still reads and an
    // unwanted answer could show up in the file.
    std::vector<std::string> args = {"query", file.string(), std::to_string(std::max<std::size_t>(want, 1))};
    // Each piece becomes an argument of its own, which keeps the split between writes that the
    // query has to be recognised across.
    args.insert(args.end(), c.pieces.begin(), c.pieces.end());
    auto command = child(args);
    command.answer_cursor_queries = c.answer;
    PtyManager manager;
    OutputRecorder recorder;
    start(manager, command, recorder);
    auto exit = recorder.wait_for_exit();
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 0u);
    EXPECT_EQ(reads_of(file), c.expected_reads);
  }
}

}  // namespace
}  // namespace quillmere::desktop
