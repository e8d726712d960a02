// Byte-exact little-endian reading and writing of the program's fixed-layout
// file records.
//
// A record's codec is one list of its fields in file order, each with its
// offset, walked by a Reader or a Writer. The offset of every step is checked
// against the running position, so the list reads (and is reviewed) like the
// layout table, and a field of the wrong size stops the program at the first
// use instead of shifting every later field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/pc.h"

namespace record_io {

class Cursor {
 protected:
  explicit Cursor(size_t size) : size_(size) {}
  size_t Take(size_t offset, size_t n) {
    if (offset != pos_ || offset + n > size_) {
      platform::Fatal("Record layout error at offset " + std::to_string(offset));
    }
    pos_ = offset + n;
    return offset;
  }

 public:
  // Bytes walked so far; equals the record size once every field was visited.
  size_t Position() const { return pos_; }

 private:
  size_t pos_ = 0;
  size_t size_;
};

class Reader : public Cursor {
 public:
  Reader(const uint8_t* bytes, size_t size) : Cursor(size), p_(bytes) {}
  void At(size_t offset, uint16_t& v) {
    Take(offset, 2);
    v = static_cast<uint16_t>(p_[offset] | p_[offset + 1] << 8);
  }
  void At(size_t offset, uint32_t& v) {
    Take(offset, 4);
    v = static_cast<uint32_t>(p_[offset]) | static_cast<uint32_t>(p_[offset + 1]) << 8 |
        static_cast<uint32_t>(p_[offset + 2]) << 16 | static_cast<uint32_t>(p_[offset + 3]) << 24;
  }
  void At(size_t offset, uint8_t& v) { v = p_[Take(offset, 1)]; }
  void At(size_t offset, char& v) { v = static_cast<char>(p_[Take(offset, 1)]); }
  template <size_t N>
  void At(size_t offset, char (&a)[N]) {
    memcpy(a, p_ + Take(offset, N), N);
  }
  template <size_t N>
  void At(size_t offset, uint8_t (&a)[N]) {
    memcpy(a, p_ + Take(offset, N), N);
  }
  const uint8_t* Span(size_t offset, size_t n) { return p_ + Take(offset, n); }

 private:
  const uint8_t* p_;
};

class Writer : public Cursor {
 public:
  Writer(uint8_t* bytes, size_t size) : Cursor(size), p_(bytes) {}
  void At(size_t offset, const uint16_t& v) {
    Take(offset, 2);
    p_[offset] = static_cast<uint8_t>(v & 0xFF);
    p_[offset + 1] = static_cast<uint8_t>(v >> 8);
  }
  void At(size_t offset, const uint32_t& v) {
    Take(offset, 4);
    for (int i = 0; i < 4; ++i) p_[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  }
  void At(size_t offset, const uint8_t& v) { p_[Take(offset, 1)] = v; }
  void At(size_t offset, const char& v) { p_[Take(offset, 1)] = static_cast<uint8_t>(v); }
  template <size_t N>
  void At(size_t offset, const char (&a)[N]) {
    memcpy(p_ + Take(offset, N), a, N);
  }
  template <size_t N>
  void At(size_t offset, const uint8_t (&a)[N]) {
    memcpy(p_ + Take(offset, N), a, N);
  }
  uint8_t* Span(size_t offset, size_t n) { return p_ + Take(offset, n); }

 private:
  uint8_t* p_;
};

// A whole record read or written by its field list, visit(io, record).
template <class Record, class Visit>
Record Decode(const uint8_t* bytes, size_t size, Visit visit) {
  Record r;
  Reader io(bytes, size);
  visit(io, r);
  return r;
}

template <class Record, class Visit>
std::string Encode(const Record& r, size_t size, Visit visit) {
  std::string out(size, '\0');
  Writer io(reinterpret_cast<uint8_t*>(out.data()), size);
  visit(io, r);
  return out;
}

}  // namespace record_io
