#include "term/capture.h"

CaptureStateRec Capture;

void InitCapture() { Capture = CaptureStateRec(); }
void LogChar(uint8_t) {}
bool OpenCapture(const std::string&) { return false; }
bool CloseCapture() { return true; }
void SetCaptureSuspended(bool suspended) { Capture.CaptureSuspended = suspended; }
void SetPrinterLogging(bool on) { Capture.PrinterLogging = on; }
