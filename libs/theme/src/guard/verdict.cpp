// The verdict: what risk a change adds, named in one clause.
#include "quillmere/theme/guard/verdict.h"

#include <algorithm>
#include <vector>

namespace quillmere::theme::guard {

namespace {

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

// Hosts outside ALLOWED_HOSTS named by the added findings, once each.
std::vector<std::string> foreign_hosts(const std::vector<std::string>& added, std::string_view store_domain) {
  // Hosts stay in the order they first turn up in `added`, which sets their order in the clause.
  std::vector<std::string> hosts;
  auto keep = [&hosts, store_domain](const std::string& host) {
    if (!is_allowed_host(host, store_domain) && std::find(hosts.begin(), hosts.end(), host) == hosts.end()) {
      hosts.push_back(host);
    }
  };
  for (const auto& finding : added) {
    // The detail is the text after the first colon, so the kind in front isn't searched for hosts.
    // Without a colon, find gives npos, npos + 1 wraps to 0 and the whole finding is used.
    const std::string_view detail = std::string_view(finding).substr(finding.find(':') + 1);
    for (const auto& host : hosts_in_text(detail)) keep(host);
    if (auto host = url_host(detail)) keep(*host);
  }
  return hosts;
}

}  // namespace

std::optional<std::string> code_guard_verdict(const CodeFindings& old_findings, const CodeFindings& new_findings,
                                              std::string_view store_domain) {
  std::vector<std::string> added;
  // set_difference needs both collections in ascending string order. It leaves what is only in the
  // new findings, so a risk the old text already had doesn't count against the change.
  std::set_difference(new_findings.begin(), new_findings.end(), old_findings.begin(), old_findings.end(),
                      std::back_inserter(added));
  if (added.empty()) return std::nullopt;
  auto starts = [&added](std::string_view kind) {
    return std::any_of(added.begin(), added.end(), [kind](const std::string& f) { return f.starts_with(kind); });
  };
  // Added JavaScript settles the verdict before any host is looked at.
  if (starts("js:")) return std::string(kVerdictJavaScript);
  const auto hosts = foreign_hosts(added, store_domain);
  if (hosts.empty()) return std::string(kVerdictRiskyCode);
  // One added `url:` finding is enough for this wording, and the list then names the foreign hosts
  // of all added findings, other kinds included.
  if (starts("url:")) {
    return "it points a setting at another website (" + join(hosts, ", ") +
           "), which theme code could load from or send shoppers' data to";
  }
  return "it adds code that loads from or sends data to " + join(hosts, ", ");
}

std::optional<std::string> guard_code_change(std::string_view path, std::string_view old_text,
                                             std::string_view new_text, std::string_view store_domain) {
  // Both texts are scanned with the same path and store domain, so only a difference in text can
  // add a finding.
  return code_guard_verdict(scan_code_risks(path, old_text, store_domain), scan_code_risks(path, new_text, store_domain),
                            store_domain);
}

}  // namespace quillmere::theme::guard
