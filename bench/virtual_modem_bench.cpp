// Throughput of the virtual modem: the telnet layer alone, and received data
// from a loopback peer through the line-device interface.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "lines/telnet_link.h"
#include "lines/virtual_modem.h"

namespace {

// Telnet data with every 0xFF doubled, as a binary download arrives.
void BM_TelnetFromNet(benchmark::State& state) {
  std::string wire;
  uint32_t seed = 1;
  while (wire.size() < 64 * 1024) {
    // A linear congruential generator from a fixed seed, wrapping at 32 bits, so every run decodes
    // the same bytes. The top byte is taken because the low bits of such a generator repeat after
    // short periods.
    seed = seed * 1103515245u + 12345u;
    char c = char(seed >> 24);
    wire += c;
    if (uint8_t(c) == 0xFF) wire += c;
  }
  lines::modem::TelnetLink link;
  std::string to_net;
  link.Start(lines::modem::TelnetLink::Role::kAnswerer, to_net);
  std::string data;
  for (auto _ : state) {
    // Both strings are emptied each pass, or output would pile up from one pass to the next.
    data.clear();
    to_net.clear();
    link.FromNet(reinterpret_cast<const uint8_t*>(wire.data()), wire.size(), data, to_net);
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(wire.size()));
}
BENCHMARK(BM_TelnetFromNet);

// A peer streams data; the modem is pumped the way the driver's thread does.
void BM_ModemReceive(benchmark::State& state) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port was left at zero, so the system picks a free one; getsockname below reads it back for
  // the dial string.
  bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  listen(listener, 1);
  socklen_t len = sizeof sa;
  getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);

  std::string reason;
  auto modem = lines::MakeVirtualModem("", reason, [] { return uint64_t{0}; });
  modem->Open(reason);
  // E0 turns command echo off, DT dials, and the carriage return ends the command.
  std::string dial = "ATE0DT127.0.0.1:" + std::to_string(ntohs(sa.sin_port)) + "\r";
  modem->Write(reinterpret_cast<const uint8_t*>(dial.data()), dial.size());
  std::vector<pollfd> fds;
  uint8_t buf[8192];
  auto pass = [&] {
    fds.clear();
    int timeout = -1;
    modem->PollSet(fds, timeout, false);
    // Waits at most 50 ms: -1 (no limit) and 200 both become 50, while 10 stays 10. The loops that
    // call this thus get to test their conditions again.
    poll(fds.data(), fds.size(), timeout < 0 || timeout > 50 ? 50 : timeout);
    modem->Service(fds);
    size_t got = 0, n;
    while ((n = modem->Read(buf, sizeof buf)) > 0) got += n;
    return got;
  };
  // The modem advances only inside pass(), on this same thread, so the listener is polled without
  // waiting; a blocking accept here could stop the dialling it waits for.
  pollfd lp{listener, POLLIN, 0};
  while (poll(&lp, 1, 0) == 0) pass();
  int peer = accept(listener, nullptr, nullptr);
  while (!modem->Dcd()) pass();
  pass();

  std::atomic<bool> stop{false};
  std::thread writer([&] {
    std::string block(64 * 1024, 'x');
    while (!stop.load()) {
      if (send(peer, block.data(), block.size(), MSG_NOSIGNAL) <= 0) break;
    }
  });
  const size_t per_iteration = 1 << 20;
  for (auto _ : state) {
    size_t total = 0;
    while (total < per_iteration) total += pass();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(per_iteration));
  stop = true;
  // The writer may be blocked in send and not see the flag; shutdown makes that send return. The
  // socket is closed only after the join, while no thread uses it.
  shutdown(peer, SHUT_RDWR);
  writer.join();
  close(peer);
  close(listener);
}
BENCHMARK(BM_ModemReceive)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
