// The commit file of a copy in place (base/replace_file.h, step 5): its
// format and the file operations the redo step is made of. Within base/
// only; replace_file.h documents the protocol.
//
// Format: the new contents, then a trailer of 24 bytes: the magic
// "wkupred2", the contents' length (u64, little-endian) and a hash of the
// contents and of the magic and length (u64): ContentHash of each 64 KiB
// block of the contents, folded in turn, then of the 16 bytes before it.
// A commit file of the older magic "wkupredo", hashed by FNV-1a over the
// contents and then those 16 bytes, is still finished.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace wkup::commit_file {

// The trailer for contents, and for the size bytes of the open file fd
// (read back from the page cache); false when fd cannot be read.
std::string Trailer(std::string_view contents);
bool TrailerOf(int fd, off_t size, std::string& trailer);
// The contents a whole commit file holds; false for a torn one (cut
// before it was flushed).
bool Contents(std::string_view commit, std::string& contents);

// Why the commit file described by info cannot be one the redo step made
// for the NAME described by target: "" when it can.
std::string UntrustedReason(const struct stat& info, const struct stat& target);

// The whole file from its start; false on a read error.
bool ReadAll(int fd, std::string& out);
// Writes bytes at at, in as few calls as the kernel takes.
bool WriteAll(int fd, std::string_view bytes, off_t at = 0);
// Copies the first size bytes of from over the start of to.
bool CopyRange(int from, int to, off_t size);
// Marks the commit file done: removed, with the directory flushed, where
// this user may (in a sticky directory only its owner may); otherwise
// emptied and flushed.
void MarkDone(int dirFd, const std::string& commitName, int commitFd);

}  // namespace wkup::commit_file
