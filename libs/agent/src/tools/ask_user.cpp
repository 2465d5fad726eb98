/*
 * Puts one question to the merchant and waits for the reply. parse_ask_user checks and trims the
 * arguments, then ask_merchant registers a pending answer, emits the question event with its
 * request id and blocks until there is a decision or the wait ends. The stop flag is read both
 * before the event goes out and after the wait.
 */
#include "quillmere/agent/tools/ask_user.h"

#include "quillmere/agent/approvals.h"
#include "quillmere/text/unicode.h"
#include "quillmere/text/utf8.h"

namespace quillmere::agent::tools {
namespace {

// Trimmed before the cut, so leading blanks don't use up the limit.
std::string trimmed_cut(std::string_view s, std::size_t max_chars) {
  return std::string(text::take_chars(text::trim(s), max_chars));
}

// An element becomes an option when it is an object with a label that isn't
// empty after trimming.
std::optional<AskOption> read_option(const nlohmann::json& element) {
  if (!element.is_object()) return std::nullopt;
  const auto label = element.find("label");
  if (label == element.end() || !label->is_string()) return std::nullopt;
  AskOption option;
  option.label = trimmed_cut(label->get_ref<const std::string&>(), ASK_LABEL_CHARS);
  if (option.label.empty()) return std::nullopt;
  const auto description = element.find("description");
  // A missing or non-string description doesn't disqualify the option; it just stays unset.
  if (description != element.end() && description->is_string()) {
    option.description = trimmed_cut(description->get_ref<const std::string&>(), ASK_DESCRIPTION_CHARS);
  }
  return option;
}

}  // namespace

Result<AskQuestion> parse_ask_user(const nlohmann::json& arguments) {
  const auto question = arguments.is_object() ? arguments.find("question") : arguments.end();
  if (!arguments.is_object() || question == arguments.end() || !question->is_string()) {
    return fail("missing “question”");
  }
  const auto trimmed = text::trim(question->get_ref<const std::string&>());
  if (trimmed.empty()) return fail("Give a question");

  AskQuestion out;
  const auto options = arguments.find("options");
  if (options != arguments.end() && options->is_array()) {
    for (const auto& element : *options) {
      if (auto option = read_option(element)) out.options.push_back(std::move(*option));
    }
  }
  // Counts the options that survived read_option, not the elements sent: five elements of which
  // two have no label leave three and pass.
  if (out.options.size() < ASK_MIN_OPTIONS || out.options.size() > ASK_MAX_OPTIONS) {
    return fail("Offer 2 to 4 options, each with a label");
  }
  out.question = std::string(text::take_chars(trimmed, ASK_QUESTION_CHARS));
  return out;
}

ToolOutput ask_merchant(const nlohmann::json& arguments, PendingApprovals& approvals, std::string_view project_id,
                        protocol::EventSink& sink, const std::atomic<bool>* stop) {
  auto question = parse_ask_user(arguments);
  if (!question) return failed_tool_output(question.error());
  // Registered before the event goes out, so an answer can't arrive first,
  // and before the flag is read, so a Stop can't slip in between.
  PendingAnswer pending = open_pending_answer(approvals, project_id);
  // The request is already registered here, so it is taken back out before leaving.
  if (stop_requested(stop)) {
    (void)approvals.take(pending.request_id);
    return failed_tool_output(STOPPED_TEXT);
  }
  protocol::QuestionEvent event{pending.request_id, question->question, {}};
  for (const auto& option : question->options) event.options.push_back({option.label, option.description});
  sink.emit(event);
  const auto decision = wait_for_answer(approvals, pending, stop);
  // A decision that did arrive is still used, even if a stop was requested meanwhile.
  if (stop_requested(stop) && !decision) return failed_tool_output(STOPPED_TEXT);
  if (decision && decision->kind == protocol::Decision::Kind::answer) {
    const auto answer = text::trim(decision->answer);
    if (!answer.empty()) {
      return tool_output_text("The merchant answered: " + std::string(text::take_chars(answer, ASK_ANSWER_CHARS)));
    }
  }
  // Reached on a blank answer, on another kind of decision and on a wait that ended without one.
  // It is returned as a normal result, not a failed one.
  return tool_output_text(NO_ANSWER_TEXT);
}

}  // namespace quillmere::agent::tools
