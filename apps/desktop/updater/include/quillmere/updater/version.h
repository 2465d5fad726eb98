#pragma once
// Semantic versions (precedence as semver.org 2.0.0 defines it) and the
// publication dates of releases (RFC 3339 in, the updater's display form out).
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/async/result.h"

namespace quillmere::updater {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
  std::string build;                     // ignored by precedence
};

// "1.2.3", "1.2.3-beta.2+build.7"; the error names the text.
Result<SemVer> parse_semver(std::string_view text);

// Precedence: build metadata is ignored, a pre-release sorts before its
// release, numeric identifiers sort numerically and before alphanumeric ones.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

struct ReleaseDate {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::uint32_t nanosecond = 0;
  int offset_seconds = 0;  // east of UTC
};

// An RFC 3339 date-time ("2025-06-01T09:30:00Z", "2025-06-01T09:30:00.5-05:30").
Result<ReleaseDate> parse_release_date(std::string_view text);

// "2025-06-01 9:30:00.0 +00:00:00": the date, the hour without a leading zero,
// the fraction with its trailing zeros dropped (one digit kept), the offset
// with seconds. The wall-clock time stays in the release's own offset.
std::string format_release_date(const ReleaseDate& date);

}  // namespace quillmere::updater
