// The serial port driver: one line (COM1..COM4) at a time, an 8192-byte
// receive ring and a transmit ring of TxBufferSize bytes, XON/XOFF and RTS/CTS
// flow control both ways, the carrier, BREAK and a transmit time-out.
//
// A background I/O thread stands in for the UART interrupt. It sleeps in
// poll() on the line device and runs the handler: store received bytes, obey
// XON/XOFF and CTS, follow DCD, feed the transmitter. The handler always runs
// with the driver's lock held, which plays the part of "interrupts disabled";
// the main line takes the same lock around the receive count and around the
// test-and-start of an idle transmitter. Each ring index is written by one
// side only. Before the main line looks at an empty receive ring or at the
// carrier it runs the handler once itself, so whatever the far end did before
// a call is seen by that call, however the thread happens to be scheduled.
//
// COM1..COM4 are the devices named by ORVANTEX_COM1..4 (lines::ComSetting).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lines/line_device.h"

constexpr int kSerialPorts = 4;
constexpr uint32_t kRxRingSize = 8192;
constexpr uint16_t kTxRingMax = 1024;
constexpr uint16_t kTxRingMin = 2;  // one usable byte: one slot always stays free
// Receive flow control: stop the remote at three quarters of the ring, release
// it at one quarter. Equality tests on a count that moves by one, so each
// crossing acts once.
constexpr uint32_t kRxStopCount = 6144;
constexpr uint32_t kRxReleaseCount = 2048;
constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;
// A full transmit ring is given up after this long; keys count after the grace.
constexpr uint16_t kTxTimeoutSeconds = 60;
constexpr uint16_t kTxKeyGraceTenths = 20;
constexpr uint16_t kCarrierLostTenths = 25;

// The line settings, readable everywhere, written only by the driver.
extern const uint16_t& PortNumber;    // 1..4
extern const uint16_t& LineSpeed;     // as requested: 1275 and 7512 kept (0: not set)
extern const uint16_t& LineDataBits;  // 7 or 8
extern const uint16_t& LineStopBits;  // 1 or 2
extern const uint8_t& LineParity;     // 0 none, 1 odd, 3 even
extern const uint8_t& LineHandshake;  // 0 none, 1 XON/XOFF, 2 RTS/CTS
extern const uint16_t& TxBufferSize;  // 2..1024

// A port that cannot be opened is reported here with the device's name and
// the system's reason; the start-up installs the error box. Empty: not shown.
extern std::function<void(const std::string&)> SerialErrorProc;

// Makes the device of a port's setting. The program puts in the kinds of line
// it has (orvantex every kind, through lines::MakeLineDevice); until then only
// device paths are lines (lines::MakeTtyLine), so a program that needs no
// network line links none.
using PortDeviceMaker =
    std::function<std::unique_ptr<lines::LineDevice>(const std::string& setting, std::string& reason)>;
extern PortDeviceMaker MakePortDevice;

// Module initialisation: port 1, handshake 2, TxBufferSize 1024, CTS gate and
// carrier watch off, close at exit on; closes a port left open; registers the
// exit action that closes the port.
void InitSerial();

// ClosePort, then take port 1..4 (another number leaves the previous one).
void SelectPort(int port);
// Opens the selected port with reset (DTR and RTS dropped first).
void OpenPort();
// Opens without reset: after an external program had the port.
void ReopenPort();
// Stops the handler, clears the transmit time-out, drops DTR and RTS, closes
// the device.
void ClosePort();
// Hands the open port back to whoever set it up (a program that lent it):
// waits up to drain_ms for the transmit ring to empty, stops the handler and
// closes the device with DTR and RTS left as they are.
void ReleasePort(int drain_ms);
// Whether the selected port is open.
bool SerialOpen();

void SetLine(uint16_t speed, uint16_t data_bits, uint16_t stop_bits, uint8_t parity);
void SetHandshake(uint8_t handshake);
// Free bytes in the transmit ring (SendBytes of that many does not wait);
// with the port closed, the ring's size.
size_t TxRoom();
// Queues bytes for sending; waits while the ring is full (see serial.cpp).
void SendBytes(const uint8_t* buf, size_t len);
void SendBytes(std::string_view bytes);
// One byte from the receive ring, waiting up to waits x 100 ms. A received NUL
// is delivered as 0 with the result true.
bool ReceiveByte(uint8_t& byte, int waits);
// Received bytes in one go, at most max, without waiting: the run the ring
// holds (one lock for all of it). After the carrier fell only the bytes that
// came before the fall are given (what follows is the modem's NO CARRIER).
size_t ReceiveRun(uint8_t* out, size_t max);
// Stays on after the line's carrier fell until the bytes received before the
// fall have been read, so that a remote's last words are not cut off.
bool Carrier();
// After the carrier fell: how many unread bytes still came before the fall
// (what follows is the modem's own NO CARRIER). -1 while the carrier is on.
int BytesBeforeCarrierLoss();
// True when the carrier stayed off for 2.5 s (the caller is blocked that long).
bool CarrierLost();
// The caller's network address on an answered network call ("" on a serial
// line or without a call).
std::string PeerAddress();
// How many times the carrier has fallen since the program started. A carrier
// that comes back is another call, so a call is over once this has moved.
uint32_t CarrierFalls();
void SendBreak(int tenths);
// Recovers from a false XOFF ("Break Link Lock-up").
void ResumeTransmit();
// The next idle wait ends when the transmitter has sent something (the
// caller has keys waiting for room in the ring).
void WakeWhenTxMoves();
void SetTxBufferSize(int size);
void SetCarrierWatch(bool on);
bool TakeTxTimeout();
// The open line is a network link (the virtual modem, tcp:): nothing paces
// its output but the link itself.
bool NetworkLine();
void SetCtsGate(bool on);
void SetCloseAtExit(bool on);

// ---- the port lent to a child program ----
// While an external program runs, the open port is lent to it as a pty whose
// slave path is `pty_path`: the I/O thread pumps bytes untouched both ways
// (no XON/XOFF, no ring), unread received bytes go to the child first and
// queued sent bytes go out before the child's. A carrier that falls while
// lent hangs the pty up, unless hang_up_at_carrier_loss is false: then the
// borrower decides when the pty is hung up and calls HangUpLentPort. Either
// way the fall ends the call's traffic: a carrier that comes back is another
// call, whose bytes the child never gets, and what the child writes after the
// fall goes nowhere (the modem would take it as commands). False (with
// `reason`) when the port is not open or no pty can be made.
bool LendPortToChild(std::string& pty_path, std::string& reason, bool hang_up_at_carrier_loss = true);
// Hangs up the lent pty now: its child sees the call end.
void HangUpLentPort();
// After the child ended: what it wrote goes out, what it left unread comes
// back to the receive ring ahead of newer bytes; nothing lost or doubled.
void TakeBackPort();
bool PortLent();
