// Deep links among a launch's arguments (NUL-separated here), their log form
// and the browser sign-in's reading of them. The log never shows a query:
// the sign-in code travels in it.
#include "app/deep_link_handler.h"
#include "fuzz_support.h"
#include "quillmere/client/sign_in.h"
#include "quillmere/shell/deep_link.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmere;
  std::vector<std::string> args = {"/usr/bin/quillmere"};
  for (const auto part : fuzz::split(fuzz::as_text(data, size), '\0')) args.emplace_back(part);

  shell::DeepLinks links({"quillmere"}, args);
  std::vector<std::string> handed_over;
  links.listen([&](const std::vector<std::string>& got) { handed_over = got; });
  links.handle_cli_arguments(args);
  const auto current = links.current();
  FUZZ_CHECK(current.has_value() && *current == handed_over, "");

  for (const auto& link : *current) {
    FUZZ_CHECK(links.is_link(link), link);
    const std::string logged = desktop::deep_link_log_form(link);
    if (const auto code = client::read_sign_in_code(link)) {
      FUZZ_CHECK(code->size() == 43, *code);
      FUZZ_CHECK(logged.find(*code) == std::string::npos, link + " -> " + logged);
    }
  }
  return 0;
}
