#include "term/capture.h"

#include <algorithm>

#include "platform/dos.h"
#include "term/term.h"

CaptureStateRec Capture;

namespace {

constexpr uint8_t kCr = 0x0D, kLf = 0x0A, kFirstPrintable = 0x20;
const std::string kLineEnd = "\r\n";

// The open file and its output buffer; kept out of the header so that users
// of the flags need not know about files.
struct CaptureFileRec {
  platform::dos::File file;
  std::string buffer;  // pending bytes, at most kCaptureBufferSize
};
CaptureFileRec CaptureFile;

bool FlushCapture() {
  if (CaptureFile.buffer.empty()) return true;
  const bool ok = CaptureFile.file.Write(CaptureFile.buffer.data(), CaptureFile.buffer.size());
  // A failed write is reported and abandoned, never retried.
  CaptureFile.buffer.clear();
  return ok;
}

bool CaptureWrite(const char* data, size_t n) {
  bool ok = true;
  while (n > 0) {
    const size_t part = std::min(n, kCaptureBufferSize - CaptureFile.buffer.size());
    CaptureFile.buffer.append(data, part);
    data += part;
    n -= part;
    if (CaptureFile.buffer.size() >= kCaptureBufferSize) ok = FlushCapture() && ok;
  }
  return ok;
}

void PrinterFailed() {
  Capture.PrinterLogging = false;
  platform::dos::ClosePrinter();
  TermErrProc(kPrinterFailedText);
}

}  // namespace

void InitCapture() {
  Capture = CaptureStateRec();
  CaptureFile.buffer.clear();
  CaptureFile.file.Close();
}

bool LogsChars() { return Capture.PrinterLogging || (Capture.CaptureOpen && !Capture.CaptureSuspended); }

void LogChar(uint8_t c) { LogCell(c, c >= kFirstPrintable); }

void LogGlyph(uint8_t c) { LogCell(c, true); }

void LogCell(uint8_t c, bool printable) {
  if (Capture.PrinterLogging) {
    bool ok = true;
    if (printable) {
      // A long line wraps as on the screen, nothing is lost.
      std::string out;
      if (Capture.PrinterColumn >= kPrinterColumns) {
        Capture.PrinterColumn = 0;
        out = kLineEnd;
      }
      ++Capture.PrinterColumn;
      out.push_back(static_cast<char>(c));
      ok = platform::dos::PrinterWrite(out);
    } else if (c == kCr) {
      Capture.PrinterColumn = 0;
      ok = platform::dos::PrinterWrite(kLineEnd);
    }
    if (!ok) PrinterFailed();
  }
  if (Capture.CaptureOpen && !Capture.CaptureSuspended) {
    bool ok = true;
    if (printable) {
      const char ch = static_cast<char>(c);
      ok = CaptureWrite(&ch, 1);
    } else if (c == kCr) {
      const char crlf[2] = {static_cast<char>(kCr), static_cast<char>(kLf)};
      ok = CaptureWrite(crlf, 2);
    }
    if (!ok) {
      Capture.CaptureSuspended = true;
      TermErrProc(kCaptureFailedText);
    }
  }
}

void LogRun(const uint8_t* chars, size_t n) {
  // The printer counts its columns character by character.
  if (Capture.PrinterLogging) {
    for (size_t i = 0; i < n; ++i) LogChar(chars[i]);
    return;
  }
  if (!Capture.CaptureOpen || Capture.CaptureSuspended) return;
  if (!CaptureWrite(reinterpret_cast<const char*>(chars), n)) {
    Capture.CaptureSuspended = true;
    TermErrProc(kCaptureFailedText);
  }
}

bool OpenCapture(const std::string& name) {
  const std::string path = name.empty() ? Capture.CaptureName : name;
  if (path.empty()) return false;
  if (Capture.CaptureOpen) CloseCapture();
  platform::dos::File f;
  if (platform::dos::Exists(path)) {
    if (!f.Open(path, platform::dos::Mode::kWrite) || !f.SeekEnd()) return false;
  } else if (!f.Create(path)) {
    return false;
  }
  CaptureFile.file = std::move(f);
  CaptureFile.buffer.clear();
  CaptureFile.buffer.reserve(kCaptureBufferSize);
  Capture.CaptureOpen = true;
  if (!name.empty()) Capture.CaptureSuspended = false;
  // The whole path is kept, made absolute: the file is reopened after an
  // external program, and a transfer runs that in another directory.
  Capture.CaptureName = path[0] == '/' ? path : platform::dos::CurrentDir() + "/" + path;
  return true;
}

bool CloseCapture() {
  if (!Capture.CaptureOpen) return true;
  // What is still buffered goes out first; a failure there is a failed close.
  const bool flushed = FlushCapture();
  if (!flushed || !CaptureFile.file.Close()) return false;
  Capture.CaptureOpen = false;
  return true;
}

void SetCaptureSuspended(bool suspended) { Capture.CaptureSuspended = suspended; }

void SetPrinterLogging(bool on) {
  // The session end switches logging off whether or not it was on; without
  // this a user with no printer would get an error (and a user with one a
  // blank job) at the end of every session.
  if (!on && !Capture.PrinterLogging) {
    Capture.PrinterColumn = 0;
    return;
  }
  Capture.PrinterLogging = on;
  Capture.PrinterColumn = 0;
  bool ok = platform::dos::PrinterWrite(kLineEnd);
  // Switching off ends the print job, so what was logged gets printed now.
  if (ok && !on) ok = platform::dos::ClosePrinter();
  if (!ok) PrinterFailed();
}
