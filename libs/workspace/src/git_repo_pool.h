#pragma once
// Repositories kept open between the checkpoint operations of one process.
//
// Opening a repository reads the configuration of every level and lists the
// packs, a tenth of a small checkpoint, and a checkpoint cycle opens it
// twice. A repository released by an operation is kept for the next one on
// the same folder, and handed out again only while every file it read when
// opened (the configuration of each level, by the paths libgit2 searches)
// and its folders are as they were; the stamps taken must predate the open
// by the clock's granularity, so a change made while it was opening is never
// missed. The index it held is detached and its attribute and ignore rules
// are dropped, so those are read afresh as before. A configuration with
// include directives is never kept.
#include <git2.h>

#include <cstdint>
#include <filesystem>

namespace quillmere::workspace::detail {

// A kept repository for `folder` that is still current (detached from any
// index, its attribute rules dropped), or null.
git_repository* take_kept_repository(const std::filesystem::path& folder);

// Starts tracking `repo`, just opened for `folder` at `opened_at_ns` (the
// realtime clock before the open), so that its release can keep it.
void track_repository(git_repository* repo, const std::filesystem::path& folder, std::int64_t opened_at_ns);

// Keeps a tracked repository for the next operation on its folder, or frees it.
void release_repository(git_repository* repo);

// Frees every kept repository (tests use it to compare with fresh opens).
void clear_kept_repositories();

}  // namespace quillmere::workspace::detail
