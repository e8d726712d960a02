// Throughput of the serial driver over a pty, and what a 38400-baud stream
// costs the machine.
//
// cpu_ns_per_MB is the CPU of the process (main line and I/O thread) minus
// that of the thread playing the far end, per megabyte through the rings.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/headless.h"
#include "platform/pc.h"
#include "serial/serial.h"

namespace {

double CpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// COM2 on a fresh pty; the master is the far end.
struct PtyLine {
  int master = -1;
  PtyLine() {
    platform::InstallHeadless(/*real_time=*/true);
    master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    setenv("ORVANTEX_COM2", ptsname(master), 1);
    InitSerial();
    SelectPort(2);
    OpenPort();
    SetLine(38400, 8, 1, 0);
    SetHandshake(0);
  }
  ~PtyLine() {
    InitSerial();
    close(master);
  }
};

// The far end sends `bytes` as fast as the pty takes them, or paced at
// `bytes_per_second`; its own CPU is reported in far_cpu.
void FarSender(int fd, size_t bytes, int bytes_per_second, std::atomic<double>& far_cpu) {
  const double cpu0 = CpuSeconds(RUSAGE_THREAD);
  std::vector<char> chunk(bytes_per_second > 0 ? 16 : 8192, 'x');
  const auto start = std::chrono::steady_clock::now();
  for (size_t done = 0; done < bytes;) {
    if (bytes_per_second > 0) {
      // 16 bytes at a time, as a UART's FIFO would hand them over.
      std::this_thread::sleep_until(start + std::chrono::microseconds(done * 1000000 / bytes_per_second));
    }
    const ssize_t n = write(fd, chunk.data(), std::min(chunk.size(), bytes - done));
    if (n > 0) done += static_cast<size_t>(n);
  }
  far_cpu = CpuSeconds(RUSAGE_THREAD) - cpu0;
}

void FarReceiver(int fd, size_t bytes, std::atomic<double>& far_cpu) {
  const double cpu0 = CpuSeconds(RUSAGE_THREAD);
  std::vector<char> buf(8192);
  for (size_t done = 0; done < bytes;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) break;
    const ssize_t n = read(fd, buf.data(), buf.size());
    if (n > 0) done += static_cast<size_t>(n);
  }
  far_cpu = CpuSeconds(RUSAGE_THREAD) - cpu0;
}

void Report(benchmark::State& state, size_t total, double cpu) {
  state.SetBytesProcessed(static_cast<int64_t>(total));
  state.counters["cpu_ms_per_MB"] = cpu * 1000.0 / (static_cast<double>(total) / (1 << 20));
}

void BM_ReceiveOverPty(benchmark::State& state) {
  PtyLine line;
  const size_t bytes = 4 << 20;
  size_t total = 0;
  double cpu = 0;
  for (auto _ : state) {
    std::atomic<double> far_cpu{0};
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    std::thread far(FarSender, line.master, bytes, 0, std::ref(far_cpu));
    uint8_t b;
    size_t got = 0;
    while (got < bytes && ReceiveByte(b, 10)) ++got;
    far.join();
    cpu += CpuSeconds(RUSAGE_SELF) - cpu0 - far_cpu;
    total += got;
  }
  Report(state, total, cpu);
}
BENCHMARK(BM_ReceiveOverPty)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SendOverPty(benchmark::State& state) {
  PtyLine line;
  const size_t bytes = 4 << 20;
  std::vector<uint8_t> data(bytes, 'y');
  size_t total = 0;
  double cpu = 0;
  for (auto _ : state) {
    std::atomic<double> far_cpu{0};
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    std::thread far(FarReceiver, line.master, bytes, std::ref(far_cpu));
    for (size_t done = 0; done < bytes; done += 1024) SendBytes(data.data() + done, 1024);
    far.join();
    cpu += CpuSeconds(RUSAGE_SELF) - cpu0 - far_cpu;
    total += bytes;
  }
  Report(state, total, cpu);
}
BENCHMARK(BM_SendOverPty)->Unit(benchmark::kMillisecond)->UseRealTime();

// A session's loop on a 38400-baud stream for two seconds: drain the ring,
// then idle. cpu_percent is the share of one core the program used.
void BM_SessionLoopAt38400(benchmark::State& state) {
  PtyLine line;
  const int rate = 3840;  // 38400 baud, 10 bits a byte
  const size_t bytes = rate * 2;
  for (auto _ : state) {
    std::atomic<double> far_cpu{0};
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    const auto t0 = std::chrono::steady_clock::now();
    std::thread far(FarSender, line.master, bytes, rate, std::ref(far_cpu));
    uint8_t b;
    size_t got = 0;
    while (got < bytes) {
      while (ReceiveByte(b, 0)) ++got;
      platform::Idle();
    }
    far.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = CpuSeconds(RUSAGE_SELF) - cpu0 - far_cpu;
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
    state.counters["bytes_per_s"] = static_cast<double>(got) / wall;
  }
}
BENCHMARK(BM_SessionLoopAt38400)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
