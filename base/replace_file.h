// Replacing a file whole: write beside it, then rename (or, where a rename
// is not allowed, copy in place by a redo step).
//
// A FileReplacement replaces the file NAME of a directory so that every
// reader, and the disk after a crash or a power cut, sees either the old
// file or the new one, byte for byte, never a mixture. The protocol:
//
//  1. Begin: a leftover temporary file TEMP (NAME's fixed temporary name, or
//     a name of this process's own) is removed, then TEMP is created anew
//     with O_CREAT | O_EXCL | O_NOFOLLOW, mode 0600. A file or a symbolic
//     link that somebody planted under TEMP is therefore never written
//     through. (With a spare, the file an earlier replacement replaced is
//     renamed to TEMP instead, where it is a plain file of this user with
//     one name, and emptied, keeping its mode until step 3; step 3 then
//     keeps the file replaced as the spare instead of removing it.)
//  2. The caller writes the new contents through Fd() (or Write).
//  3. Commit: the contents are flushed to disk (fsync); TEMP gets, through
//     its descriptor, the mode bits, the group and, where this process may
//     set it, the owner of the NAME it replaces (a new NAME gets newMode);
//     Commit checks that the name TEMP is still the file it wrote, gives
//     that file a second name of this process's own (from the descriptor;
//     such names left in the directory by killed processes are removed at
//     the first commit there of each process), removes TEMP,
//     renames the second name over NAME (an exchange, checked afterwards
//     and undone when another process swapped the file meanwhile) and
//     flushes the directory. Another process that keeps swapping TEMP
//     therefore never gets its file renamed over NAME, and TEMP never
//     names the same file as NAME.
//  4. A failure at any step, or destruction without Commit, removes TEMP
//     (only while the name is still the file written) and leaves NAME as
//     it was.
//
//  5. Redo, for the copy in place. In a sticky directory (the shared data
//     directory) only NAME's owner may rename over it; for another user
//     who may write NAME, step 3 ends instead with a copy of the new
//     contents into NAME, which keeps its owner, group and mode. Before the
//     copy touches NAME the contents are made durable in NAME's commit file
//     (CommitFileName: NAME.redo), followed by a trailer (magic, length, a
//     hash of all of it; base/commit_file.h), and flushed with the
//     directory. Where the refusal is known at Begin (NAME another user's,
//     the directory not this user's either, the user not root), no TEMP is
//     made: an unfinished copy in place is finished (step 6), and the
//     caller writes straight into the commit file, which is torn (no
//     trailer) until Commit seals it; a NAME that is gone by then is made
//     by steps 1 and 3 after all.
//     Then NAME is written and flushed, then the commit file is marked done:
//     removed, with the directory flushed, where this user may, otherwise
//     truncated to length 0 and flushed. (A cut before that flush leaves it
//     whole beside the new NAME, and finishing it copies the same bytes.)
//     The commit file is created O_EXCL | O_NOFOLLOW with mode 0660
//     and NAME's group, so that every user who may write NAME may finish
//     and mark it; in a sticky directory another user's leftover cannot be
//     removed, so an empty one means nothing to do and is reused. One that
//     is a link, not a plain file, has more than one name, is writable by
//     every user or is of another group than NAME (unless root's or this
//     user's) was not made here: the copy in place refuses it with that
//     reason, and readers ignore it (no copy ever started from it).
//  6. Roll forward. A kill or a power cut during the copy leaves NAME torn
//     and the commit file whole: FinishReplacement copies it into NAME
//     again (idempotent) and marks it done. A torn commit file (cut before
//     its flush) leaves NAME as it was and is marked done. Commit does this
//     first (Begin too, where it writes the commit file), and so must whoever reads
//     NAME, under a lock that keeps other replacements of NAME out, before
//     it uses NAME: readers see the old file or the new one, byte for byte.
//     A copy in place that fails (a full disk) is reported, and the next
//     roll forward finishes it.
//
// NAME and TEMP are never followed as symbolic links: a NAME that is a link
// is refused with its reason. Failures are Failures of kind Io naming the
// file.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace wkup {

class FileReplacement {
 public:
  // Replaces path (a file name, with a directory or without). tempName is
  // the temporary file's name, relative to path's directory (or absolute,
  // on the same file system); empty: a hidden name of this process's own
  // beside path.
  explicit FileReplacement(const std::string& path, const std::string& tempName = "", mode_t newMode = 0644);
  // The same, with the file replaced kept as spareName (as tempName is
  // named) for the next replacement of the same spareName to write, in
  // place of a new TEMP, where it is still a plain file of this user with
  // one name: it is renamed to TEMP (a file there is replaced, never
  // written through), checked to be the one renamed, and emptied. For a
  // process that replaces many files of one directory in turn (the
  // dialer's jobs), where making and removing a file each time costs.
  FileReplacement(const std::string& path, const std::string& tempName, mode_t newMode, std::string spareName);
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  int Fd() const { return fd_; }
  // Writes all of bytes at the end of what was written.
  void Write(std::string_view bytes);
  // Steps 3 and 4 above. After Commit the descriptor is closed.
  // RenameFlush::Skip leaves out the directory's flush after the rename
  // (not after a copy in place): a power cut may then leave NAME as it
  // was, whole, instead of the new file; for a caller to whom the older
  // file is as good (a state written again later).
  enum class RenameFlush { Flush, Skip };
  void Commit(RenameFlush flush = RenameFlush::Flush);
  // Ends without replacing: TEMP is removed.
  void Abandon();

 private:
  void RemoveTemp();
  bool IsWritten(const std::string& name) const;
  std::string ChangedReason() const;
  void RemoveLeftovers() const;
  std::string LinkOwnName() const;
  void MoveIntoPlace(const std::string& from);
  bool InStickyDirectory() const;
  bool RenameRefused(struct stat& target) const;
  void Open(const std::string& path);
  void CreateTemp();
  bool ReuseSpare();
  bool CommitInPlace();
  void CopyFileIntoPlace(const std::string& from);
  void SealCommit(int commit, off_t size);
  void CopyFromCommit(int commit, off_t size);
  int OpenCommitFile(const struct stat& target) const;
  int dirFd_ = -1;
  int fd_ = -1;
  bool inPlace_ = false;  // fd_ is NAME's commit file, not TEMP
  bool sealed_ = false;   // its trailer is written and flushed
  std::string dirName_;
  std::string name_;
  std::string tempName_;
  std::string spareName_;  // "" for none
  mode_t newMode_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// NAME's commit file (step 5), in NAME's directory.
std::string CommitFileName(const std::string& name);
// Whether path has a commit file that may hold an unfinished copy in place
// (a plain, non-empty file this module could have made): cheap, for a
// reader to decide whether to take the lock FinishReplacement needs.
bool ReplacementUnfinished(const std::string& path);
// Step 6: finishes a copy in place of path left unfinished; true when it
// copied. The caller holds what keeps other replacements of path out.
bool FinishReplacement(const std::string& path);

// Replaces path with bytes by the protocol above.
void ReplaceFileContents(const std::string& path, std::string_view bytes, mode_t newMode = 0644);

// Flushes a directory's entries to disk (after a file was made, renamed or
// removed in it).
void SyncDirectory(const std::string& dir);

}  // namespace wkup
