// Host mode on the fake PC with a scripted caller in place of the serial line.
#pragma once

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/orvantex.h"
#include "host/display.h"
#include "host/host_call.h"
#include "host/host_io.h"
#include "platform/pc.h"
#include "screen/window.h"
#include "settings/config.h"
#include "support/fake_pc.h"

// A caller who types `input` and hangs up once it has nothing more to say
// (after the program has looked for input that many times in vain).
class ScriptedCaller : public CallerLine {
 public:
  std::string input;
  size_t pos = 0;
  std::string output;
  bool carrier = true;
  bool frozen = false;
  int patience = 200;  // empty looks before the caller hangs up
  int empty_looks = 0;
  std::vector<std::pair<size_t, int>> pauses;  // (input position, looks to wait)
  std::vector<std::pair<size_t, uint64_t>> timed;  // (input position, when it comes)

  void Send(std::string_view bytes) override { output += bytes; }
  // The caller says nothing while the program looks for input `looks` times
  // (through a listing, say), then types text.
  void TypeAfter(int looks, const std::string& text) {
    pauses.emplace_back(input.size(), looks);
    input += text;
  }
  // The caller says nothing for ms on the program's clock, then types text.
  void TypeLater(uint64_t ms, const std::string& text) {
    timed.emplace_back(input.size(), platform::NowMs() + ms);
    input += text;
  }
  bool Receive(uint8_t& c) override {
    for (auto& [at, looks] : pauses)
      if (at == pos && looks > 0) {
        --looks;
        return false;
      }
    for (const auto& [at, when] : timed)
      if (at == pos && platform::NowMs() < when) return false;
    if (pos < input.size()) {
      c = static_cast<uint8_t>(input[pos++]);
      return true;
    }
    ++empty_looks;
    return false;
  }
  bool CarrierLost() override { return !carrier || empty_looks > patience; }
  bool TxFrozen() override { return std::exchange(frozen, false); }
  // What was typed up to now goes; text typed after a pause is still to come.
  void DiscardInput() override {
    size_t next = input.size();
    for (const auto& [at, looks] : pauses)
      if (at >= pos && looks > 0) next = std::min(next, at);
    for (const auto& [at, when] : timed)
      if (at >= pos && platform::NowMs() < when) next = std::min(next, at);
    pos = next;
  }
};

class HostTest : public FakePcTest {
 protected:
  void SetUp() override {
    FakePcTest::SetUp();
    InitModules();
    SetHomeDirectory(TempDir());
    SetConfigDefaults();
    InitHostCall();
    InitHostIo();
    InitHostDisplay();
    auto c = std::make_unique<ScriptedCaller>();
    caller = c.get();
    HostIo.Line = std::move(c);
    HostFiles.MainPath = TempDir();
    HostFiles.StartDir = TempDir();
    HostFiles.Users = TempDir() + "/USER.HST";
    HostCall.HostWindow = DefineWindow(1, 1, 80, 24, 7, 0, 7, 0, "", "", true, false);
    OpenWindow(HostCall.HostWindow);
    // A dialogue that waits for input nobody will give fails instead of hanging.
    StallAfter(30 * 60 * 1000);
    fe().on_wait = [this] {
      if (platform::NowMs() > stall_at_ms_)
        throw std::runtime_error("the program waits for input that never comes");
    };
  }
  void StallAfter(uint64_t ms) { stall_at_ms_ = platform::NowMs() + ms; }
  void TearDown() override {
    fe().on_wait = nullptr;
    HostIo.Line.reset();
    if (HostCall.HostWindow) DisposeWindow(HostCall.HostWindow);
    FakePcTest::TearDown();
  }
  // Runs f as a call does: true when it returned, false when the call ended.
  template <typename F>
  bool RunCall(F f, CallEnded* ended = nullptr) {
    HostCallStarts();
    try {
      f();
      return true;
    } catch (const CallEnded& e) {
      if (ended) *ended = e;
      return false;
    }
  }
  void Types(const std::string& text) { caller->input += text; }
  void WriteFile(const std::string& name, const std::string& data) {
    platform::dos::WriteFileAtomic(TempDir() + "/" + name, data);
  }
  ScriptedCaller* caller = nullptr;

 private:
  uint64_t stall_at_ms_ = 0;
};
