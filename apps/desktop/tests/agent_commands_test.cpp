// The agent commands' checks and the commands that reach a running turn.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "commands/agent_commands.h"
#include "dispatch_fixture.h"
#include "quillmere/agent/approvals.h"
#include "quillmere/text/base64.h"

namespace quillmere::desktop {
namespace {

using workspace::Attachment;
using workspace::AttachmentKind;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of a png";
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "rest of a jpeg";
const std::string kGif = "GIF89a and more";
// The length is given because the literal holds NUL bytes, which would end it early. These 13
// bytes are one more than the 12-byte header, which is refused when it stands alone.
const std::string kWebp("RIFF\x10\x00\x00\x00WEBPV", 13);

std::string b64(const std::string& bytes) { return text::base64_encode(bytes); }

// Declares image/png whatever the bytes are, so a different type in a result must have come from
// the content.
Attachment image(std::string name, std::string data, std::optional<std::string> preview = std::nullopt) {
  return Attachment{std::move(name), AttachmentKind::Image, "image/png", std::move(data), std::move(preview), {}};
}
// Carries a made-up type and a picture preview, both of which the check has to replace or drop for
// a text file.
Attachment text_file(std::string name, std::string data) {
  return Attachment{std::move(name), AttachmentKind::Text, "application/x-whatever", std::move(data), b64(kPng), {}};
}

// Each list breaks one rule, and the sentence must name the file by its cleaned name:
// "C:\docs\notes.txt" is reported as "notes.txt".
TEST(CheckAttachments, RefusalsNameTheCleanedFile) {
  struct Case {
    const char* what;
    std::vector<Attachment> list;
    std::string error;
  };
  // The sizes are one byte over their limits. For the encoding, "ab" is "YWI=": cutting it to
  // "YWI" loses the padding, and "YWJ=" decodes to the same two bytes but leaves a leftover bit
  // set. The BMP with an unreadable preview shows that the picture's type is judged before its
  // preview, and the last list shows that checking stops at the first bad file.
  const std::vector<Case> cases = {
      {"seven valid files", std::vector<Attachment>(7, image("a.png", b64(kPng))),
       "Attach at most 6 files per message."},
      {"text too large",
       {text_file("C:\\docs\\notes.txt", std::string(200'001, 'a'))},
       "notes.txt is larger than 200 KB."},
      {"text with NUL", {text_file("a/b.txt", std::string("x\0y", 3))}, "b.txt isn't a text file."},
      {"not base64", {image("p.png", "###")}, "p.png couldn't be read."},
      {"line break inside", {image("p.png", b64(kPng).insert(8, "\n"))}, "p.png couldn't be read."},
      {"non-canonical padding", {image("p.png", b64("ab").substr(0, 3))}, "p.png couldn't be read."},
      {"non-zero unused bits", {image("p.png", "YWJ=")}, "p.png couldn't be read."},
      {"picture too large",
       {image("big.png", b64(kPng + std::string(MAX_IMAGE_BYTES + 1 - kPng.size(), 'x')))},
       "big.png is larger than 5 MB."},
      {"a BMP", {image("x.bmp", b64("BM and the rest"))}, "x.bmp isn't a PNG, JPEG, GIF or WebP image."},
      {"a 12-byte WebP", {image("w.webp", b64(kWebp.substr(0, 12)))}, "w.webp isn't a PNG, JPEG, GIF or WebP image."},
      {"a GIF of another version",
       {image("g.gif", b64("GIF88a and more"))},
       "g.gif isn't a PNG, JPEG, GIF or WebP image."},
      {"type before preview", {image("x.bmp", b64("BM"), "###")}, "x.bmp isn't a PNG, JPEG, GIF or WebP image."},
      {"preview unreadable", {image("p.png", b64(kPng), "YW=J")}, "p.png couldn't be read."},
      {"preview too large",
       {image("p.png", b64(kPng), b64(kPng + std::string(MAX_PREVIEW_BYTES + 1 - kPng.size(), 'x')))},
       "p.png's preview is too large."},
      {"preview a PDF", {image("p.png", b64(kPng), b64("%PDF-1.7"))}, "p.png's preview isn't an image."},
      {"the first refusal wins",
       {image("ok.png", b64(kPng)), image("a/bad.png", "!"), image("c.png", "!")},
       "bad.png couldn't be read."},
  };
  for (const auto& c : cases) {
    auto checked = check_attachments(c.list);
    ASSERT_FALSE(checked) << c.what;
    EXPECT_EQ(checked.error(), c.error) << c.what;
  }
}

TEST(CheckAttachments, AcceptedFilesAreCleanedTypedAndCanonical) {
  // Exactly MAX_IMAGE_BYTES long, the largest picture that passes; the refusals above use one byte
  // more.
  const std::string big_png = kPng + std::string(MAX_IMAGE_BYTES - kPng.size(), 'x');
  // The first picture has blanks and line breaks around its base64, which are trimmed, while a
  // line break inside the data is refused. Its name uses both kinds of slash: the last part is
  // ".hidden.jpg", and the leading dot goes too.
  std::vector<Attachment> list = {
      image("..\\dir/.hidden.jpg", "  \r\n" + b64(kJpeg) + "\n ", b64(kGif)),
      text_file("notes.txt", " keep  me\n"),
      image("exact.png", b64(big_png)),
      image("w.webp", b64(kWebp), b64(kWebp)),
      text_file("full.txt", std::string(MAX_TEXT_ATTACHMENT_BYTES, 'a')),
      image("g.gif", b64(kGif)),
  };
  auto checked = check_attachments(list);
  ASSERT_TRUE(checked) << checked.error();
  ASSERT_EQ(checked->size(), 6u);
  const auto& jpeg = (*checked)[0];
  EXPECT_EQ(jpeg.name, "hidden.jpg");
  EXPECT_EQ(jpeg.mime, "image/jpeg");  // sent as image/png
  // The data comes back in plain canonical base64, without the surrounding blanks it was sent
  // with.
  EXPECT_EQ(jpeg.data, b64(kJpeg));
  EXPECT_EQ(jpeg.preview, b64(kGif));
  EXPECT_EQ(jpeg.preview_mime, "image/gif");
  const auto& text = (*checked)[1];
  EXPECT_EQ(text.mime, "text/plain");
  // Text isn't trimmed, since blanks and the final line break are part of the file's content.
  EXPECT_EQ(text.data, " keep  me\n");
  // The preview that text_file attached has been dropped.
  EXPECT_FALSE(text.preview);
  EXPECT_EQ((*checked)[2].data.size(), b64(big_png).size());
  EXPECT_EQ((*checked)[3].mime, "image/webp");
  EXPECT_EQ((*checked)[3].preview_mime, "image/webp");
  // A message without attachments is valid.
  EXPECT_TRUE(check_attachments({}));
}

// A name is cut to the part after the last slash of either kind, loses quotes, angle brackets,
// backticks and control characters, then outer blanks and leading dots, and is limited to 100
// characters. When nothing is left, as with "folder/" or "...", it becomes "attachment". Other
// characters beyond ASCII stay.
TEST(CheckAttachments, NamesAreCleaned) {
  // The literal with the control characters is split after \x7f because the hex escape would
  // otherwise take in the letter f that follows.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\Users\\me\\photo.png", "photo.png"},
      {"a/b/c.txt", "c.txt"},
      {"folder/", "attachment"},
      {"   ", "attachment"},
      {"...", "attachment"},
      {"..hidden", "hidden"},
      {"a\"b<c>d`e\x01\x7f"
       "f\u0085g.txt",
       "abcdefg.txt"},
      {std::string(150, 'n'), std::string(100, 'n')},
      {"  spaced name  ", "spaced name"},
      {"caf\u00e9 \u2603.png", "caf\u00e9 \u2603.png"},
  };
  for (const auto& [name, cleaned] : cases) EXPECT_EQ(clean_attachment_name(name), cleaned) << name;
}

// The limit includes the ellipsis: 60 characters stay as they are, while 61 become the first 59
// and the ellipsis.
TEST(ChatTitle, FirstNonBlankLineCutTo60Characters) {
  const std::string sixty(60, 't');
  const std::string sixty_one(61, 'u');
  // Of these 70 characters the 59th is a space. The cut keeps 59, the space at its end is trimmed,
  // and the title is 58 letters and the ellipsis.
  const std::string space_59th = std::string(58, 'v') + " w" + std::string(10, 'x');
  // The first letter takes two bytes, so a cut by bytes would keep one character fewer than the
  // expected 59.
  const std::string wide = std::string(70, 'a').replace(0, 1, "\u00e9");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\n\n   \n  make the header blue  \nand more", "make the header blue"},
      {sixty, sixty},
      {sixty_one, std::string(59, 'u') + "\u2026"},
      {space_59th, std::string(58, 'v') + "\u2026"},
      {"See the attached files.", "See the attached files."},
      {wide, "\u00e9" + std::string(58, 'a') + "\u2026"},
  };
  for (const auto& [prompt, title] : cases) EXPECT_EQ(chat_title_from_prompt(prompt), title) << prompt;
}

// The check looks at one project's slot and takes nothing itself, so it can be asked again after
// the slot is released.
TEST(EnsureTurnIdle, RefusesOnlyTheBusyProject) {
  RunningTurns running;
  ASSERT_TRUE(running.insert("p1"));
  EXPECT_EQ(ensure_turn_idle(running, "p1").error(), "Wait for the agent to finish this turn.");
  EXPECT_TRUE(ensure_turn_idle(running, "p2"));
  running.remove("p1");
  EXPECT_TRUE(ensure_turn_idle(running, "p1"));
}

// The tables of a running turn, without a turn: tests fill them by hand and then call the
// commands. app is declared first because the two pointers below are read from it.
struct TurnCommands : ::testing::Test {
  DispatchApp app;
  std::shared_ptr<AiSessions> sessions = app.app->state<AiSessions>();
  std::shared_ptr<agent::PendingApprovals> approvals = app.app->state<agent::PendingApprovals>();

  // Registers what the commands look for in a running turn: a stop flag that isn't set and an open
  // inbox.
  std::shared_ptr<agent::SteeringInbox> open_turn(const std::string& project) {
    auto inbox = std::make_shared<agent::SteeringInbox>();
    sessions->stop_flags[project] = std::make_shared<std::atomic<bool>>(false);
    sessions->inboxes[project] = inbox;
    return inbox;
  }
};

TEST_F(TurnCommands, SteeringReachesOnlyAnOpenInbox) {
  auto inbox = open_turn("p1");
  app.within([&] {
    struct Case {
      std::string project;
      std::string text;
      bool taken;
    };
    // Blank text is refused even with an open inbox, and p2 has no inbox at all. Long text is
    // shortened rather than refused: of 5,000 characters the first 4,000 arrive.
    const std::vector<Case> cases = {
        {"p1", " \n\t \n", false},
        {"p2", "make it blue", false},
        {"p1", "  make it blue \n", true},
        {"p1", std::string(5'000, 'k'), true},
    };
    for (const auto& c : cases)
      EXPECT_EQ(app.call("agent_steer", {{"projectId", c.project}, {"text", c.text}}).value, Json(c.taken)) << c.text;
    // The inbox hands over the two accepted texts in the order they were sent, already trimmed.
    EXPECT_EQ(inbox->take_all(), (std::vector<std::string>{"make it blue", std::string(4'000, 'k')}));
    // The turn has closed its inbox on its way out.
    inbox->close();
    // The inbox is still in the table here, so the false comes from its being closed, not from its
    // being missing.
    EXPECT_EQ(app.call("agent_steer", {{"projectId", "p1"}, {"text", "too late"}}).value, Json(false));
  });
}

TEST_F(TurnCommands, InterruptStopsOneProjectAndReleasesOnlyItsRequests) {
  open_turn("p1");
  open_turn("p2");
  auto first = agent::open_pending_answer(*approvals, "p1");
  auto second = agent::open_pending_answer(*approvals, "p2");
  app.within([&] {
    EXPECT_EQ(app.call("agent_interrupt", {{"projectId", "p1"}}).value, Json(nullptr));
    EXPECT_TRUE(sessions->stop_flags["p1"]->load());
    EXPECT_FALSE(sessions->stop_flags["p2"]->load());
    EXPECT_FALSE(first.receiver.recv());  // closed: counts as refused
    auto answer = app.call("agent_approve", {{"requestId", first.request_id}, {"decision", "allow"}});
    EXPECT_FALSE(answer.ok);
    // The interrupt took the request out of the table, so a late click gets the same sentence as a
    // second answer.
    EXPECT_EQ(answer.value, "This request was already answered.");
    EXPECT_EQ(app.call("agent_approve", {{"requestId", second.request_id}, {"decision", "allow"}}).value,
              Json(nullptr));
    // The other project's request survived the interrupt and still delivers its decision.
    EXPECT_EQ(second.receiver.recv(), protocol::Decision::allow());
    // No turn at all: still answered.
    EXPECT_EQ(app.call("agent_interrupt", {{"projectId", "nobody"}}).value, Json(nullptr));
  });
}

// The flag is set before the waiting calls are released: a call that wakes
// from the interrupt already sees the Stop, and asks nothing more.
TEST_F(TurnCommands, AWaitReleasedByTheInterruptAlreadySeesTheStop) {
  open_turn("p1");
  auto pending = agent::open_pending_answer(*approvals, "p1");
  // The pointer is copied before the thread starts, so the waiter reads an atomic flag and never
  // the unlocked map.
  const auto flag = sessions->stop_flags["p1"];
  // Stays -1 until the waiter has been released, which keeps "never woke" apart from "woke before
  // the flag was set".
  std::atomic<int> seen{-1};
  std::thread waiter([&] {
    (void)pending.receiver.recv();
    seen = flag->load() ? 1 : 0;
  });
  app.within([&] { EXPECT_EQ(app.call("agent_interrupt", {{"projectId", "p1"}}).value, Json(nullptr)); });
  waiter.join();
  EXPECT_EQ(seen, 1) << "the released call should find the stop flag already set";
}

// An answer consumes its request: the first one reaches the waiting call and any repeat is
// refused.
TEST_F(TurnCommands, ApprovalsAreAnsweredOnce) {
  struct Case {
    Json decision;
    protocol::Decision expected;
  };
  // A decision comes either as a plain word or as an object with one key. "allow" and {"allow":
  // null} mean the same, while a typed answer needs the object to carry its text.
  const std::vector<Case> cases = {
      {"allow", protocol::Decision::allow()},
      {"deny", protocol::Decision::deny()},
      {{{"answer", "the blue one"}}, protocol::Decision::typed("the blue one")},
      {{{"allow", nullptr}}, protocol::Decision::allow()},
      {{{"deny", nullptr}}, protocol::Decision::deny()},
  };
  app.within([&] {
    for (const auto& c : cases) {
      auto pending = agent::open_pending_answer(*approvals, "p1");
      Json args = {{"requestId", pending.request_id}, {"decision", c.decision}};
      EXPECT_EQ(app.call("agent_approve", args).value, Json(nullptr)) << c.decision.dump();
      // The answer was sent before this wait begins, so the channel has to keep it until it is
      // read.
      EXPECT_EQ(pending.receiver.recv(), c.expected) << c.decision.dump();
      auto again = app.call("agent_approve", args);
      EXPECT_EQ(again.value, "This request was already answered.");
    }
    EXPECT_EQ(app.call("agent_approve", {{"requestId", "ai-never"}, {"decision", "deny"}}).value,
              "This request was already answered.");

    // The waiting call has gone: the answer fails and leaves nothing behind.
    auto gone = agent::open_pending_answer(*approvals, "p1");
    // Replacing the receiver drops the waiting end, as when the turn has ended before the merchant
    // clicks.
    gone.receiver = {};
    EXPECT_EQ(app.call("agent_approve", {{"requestId", gone.request_id}, {"decision", "allow"}}).value,
              "The agent stopped before this was answered.");
    EXPECT_FALSE(approvals->contains(gone.request_id));

    // A malformed decision is the shell's argument error, before the table is touched.
    auto kept = agent::open_pending_answer(*approvals, "p1");
    auto bad = app.call("agent_approve", {{"requestId", kept.request_id}, {"decision", {{"answer", 3}}}});
    EXPECT_FALSE(bad.ok);
    // rfind with position 0 tests for a prefix; the rest of the sentence isn't pinned.
    EXPECT_EQ(bad.value.get<std::string>().rfind("invalid args `decision` for command `agent_approve`", 0), 0u);
    // The request can still be answered properly after the malformed attempt.
    EXPECT_TRUE(approvals->contains(kept.request_id));
  });
}

}  // namespace
}  // namespace quillmere::desktop
