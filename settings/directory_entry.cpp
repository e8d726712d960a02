/*
 * Converts a directory entry to and from its packed record through one field list, VisitEntry, and
 * builds blank and default entries. Blank entries are decoded from zeros and comparison works on
 * encoded bytes, so both follow that list. Charset lies outside it and needs separate handling.
 */
#include "settings/directory_entry.h"

#include "settings/record_io.h"

namespace {

// The file layout, one row per field: offset, field.
template <class Io, class Entry>
void VisitEntry(Io& io, Entry& e) {
  io.At(0, e.Name);
  io.At(31, e.Number);
  io.At(47, e.Password);
  io.At(64, e.Script);
  io.At(77, e.Macro);
  io.At(90, e.Prefix);
  io.At(92, e.BaudRate);
  io.At(94, e.DataBits);
  io.At(96, e.Parity);
  io.At(97, e.StopBits);
  io.At(99, e.Handshake);
  io.At(100, e.Terminal);
  io.At(101, e.Protocol);
  io.At(102, e.StripBit7);
  io.At(103, e.LocalEcho);
  io.At(104, e.AddLF);
  io.At(105, e.DestBS);
  io.At(106, e.Backspace);
  io.At(107, e.DialTime);
  io.At(109, e.CharDelay);
  io.At(111, e.LineDelay);
  io.At(113, e.LastDate);
  io.At(122, e.LastTime);
  io.At(133, e.Minutes);
  io.At(135, e.Calls);
  // Catches rows missing at the end: Calls at 135 plus 2 bytes gives 137.
  if (io.Position() != kDirectoryEntrySize) platform::Fatal("DirectoryEntry layout error");
}

}  // namespace

// Bytes after a text's NUL count too, so entries that display alike can still compare unequal.
bool DirectoryEntry::operator==(const DirectoryEntry& o) const {
  return EncodeEntry(*this) == EncodeEntry(o) && Charset == o.Charset;
}

DirectoryEntry BlankEntry() {
  uint8_t zero[kDirectoryEntrySize] = {};
  return DecodeEntry(zero);
}

DirectoryEntry DefaultDirectoryEntry() {
  // Starting from zeros leaves the texts, dates and counters empty.
  DirectoryEntry e = BlankEntry();
  e.Prefix = 1;
  e.BaudRate = 1200;
  e.DataBits = 8;
  e.Parity = 0;
  e.StopBits = 1;
  e.Handshake = 1;
  e.Terminal = kTerminalAnsi;
  e.Protocol = 0;
  e.StripBit7 = 0;
  e.LocalEcho = 0;
  e.AddLF = 0;
  e.DestBS = 1;
  e.Backspace = 1;
  e.DialTime = 50;
  e.CharDelay = 0;
  e.LineDelay = 0;
  return e;
}

DirectoryEntry DecodeEntry(const uint8_t* bytes) {
  return record_io::Decode<DirectoryEntry>(bytes, kDirectoryEntrySize,
                                           [](auto& io, auto& e) { VisitEntry(io, e); });
}

// The caller's buffer must have room for 137 bytes; Charset is not written.
void EncodeEntry(const DirectoryEntry& e, uint8_t* bytes) {
  record_io::Writer w(bytes, kDirectoryEntrySize);
  VisitEntry(w, e);
}

std::string EncodeEntry(const DirectoryEntry& e) {
  std::string out(kDirectoryEntrySize, '\0');
  EncodeEntry(e, reinterpret_cast<uint8_t*>(out.data()));
  return out;
}
