// Files of fixed-size records without a header (the user file, the message
// index). A record is read by its place, a walk reads the file in blocks,
// a changed record is written in place and an added one at the end. Each
// write goes first to a one-record journal beside the file (synced before the
// file is touched), so a crash at any instant leaves the record whole, old or
// new: the next access replays a whole journal and drops a torn one.
//
// Every operation opens and closes the file under the file's lock
// (platform/file_lock.h), so copies of the program sharing the file see each
// write whole; a caller that reads, decides and writes holds a FileLock on
// Path() around all of it. Failures set the DOS result (platform/dos.h) that
// the error texts read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

class RecordFile {
 public:
  // owner_only: the file is created, and kept, readable by its owner only.
  RecordFile(std::string path, size_t record_size, bool owner_only = false);

  // Whole records (a short tail is not one); 0 for a missing file, -1 when
  // the file cannot be looked at.
  long Count();
  // Record `position` (1-based) into out (record_size bytes).
  bool Read(long position, void* out);
  // Up to `count` whole records from `first` on, into out; how many, -1 on a
  // failure.
  long ReadBlock(long first, long count, void* out);
  // Writes record `position` over the one there.
  bool Write(long position, const void* record);
  // Adds a record after the last whole one (a short tail is overwritten);
  // creates the file when it is missing.
  bool Append(const void* record);
  // Removes record `position`, the later ones moving down, through a
  // temporary file and a rename (the file may become empty).
  bool Remove(long position);
  // Erases the file (a missing one is no failure).
  bool Erase();

  const std::string& Path() const { return path_; }
  size_t RecordSize() const { return size_; }

 private:
  std::string Resolved() const;
  bool Recover(const std::string& target);
  bool Put(long offset_records, const void* record, bool append);

  std::string path_;
  size_t size_;
  bool owner_only_;
};

// A walk over a record file in either direction, reading a block of records
// at a time; a write through any RecordFile makes it read again.
class RecordWalk {
 public:
  explicit RecordWalk(RecordFile& file, long block_records = 0);
  // The record at position (1-based), or nullptr when there is none or the
  // read failed (Failed tells). step: the direction the walk goes next.
  const uint8_t* At(long position, int step = 1);
  bool Failed() const { return failed_; }

 private:
  RecordFile& file_;
  long block_;
  std::vector<uint8_t> buf_;
  long first_ = 0, count_ = 0;
  uint64_t generation_ = 0;
  bool failed_ = false;
};

// Counters for tests: read calls on record files, writes since start.
uint64_t RecordFileReads();
uint64_t RecordFileGeneration();
// Test fault: the next writes stop, as if the program died, once this many
// bytes (journal and file together) have been written; -1 turns it off.
// The stopped write answers false and leaves the journal behind.
void SetRecordWriteBudget(long bytes);

}  // namespace platform
