// Parser throughput on a real encoder stream against copying the same bytes through the same
// reads; the final line gives the parser's cost as a multiple of the copy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "capture/au_parser.h"

namespace {

const std::string& Stream() {
  static const std::string kData = [] {
    std::ifstream in(AU_PARSER_STREAM, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  return kData;
}

// Hands out the stream in pieces no larger than a pipe read.
class ChunkReader : public base::Reader {
 public:
  ChunkReader(const std::string& data, size_t chunk) : data_(data), chunk_(chunk) {}
  base::Result<size_t> Read(char* buf, size_t size) override {
    if (pos_ == data_.size()) return base::kEndOfStream;
    const size_t n = std::min({size, chunk_, data_.size() - pos_});
    std::memcpy(buf, data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  const std::string& data_;
  size_t chunk_;
  size_t pos_ = 0;
};

constexpr size_t kPipeChunk = 65536;

void BM_CopyBaseline(benchmark::State& state) {
  const std::string& data = Stream();
  std::string sink(1 << 20, '\0');
  for (auto _ : state) {
    ChunkReader r(data, kPipeChunk);
    size_t total = 0;
    for (;;) {
      base::Result<size_t> n = r.Read(sink.data(), sink.size());
      if (!n.ok()) break;
      total += *n;
    }
    benchmark::DoNotOptimize(total);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_AuParser(benchmark::State& state) {
  const std::string& data = Stream();
  size_t units = 0;
  for (auto _ : state) {
    ChunkReader r(data, kPipeChunk);
    capture::AUParser p(r, 65536);
    units = 0;
    for (;;) {
      base::Result<std::string> u = p.Next();
      if (!u.ok()) break;
      benchmark::DoNotOptimize(u->data());
      ++units;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  state.counters["units"] = static_cast<double>(units);
}

BENCHMARK(BM_CopyBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AuParser)->Unit(benchmark::kMillisecond);

// Remembers each benchmark's time per iteration so the ratio can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration)
        times[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  if (Stream().empty()) {
    std::fprintf(stderr, "missing stream %s\n", AU_PARSER_STREAM);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double copy = reporter.times["BM_CopyBaseline"];
  const double parse = reporter.times["BM_AuParser"];
  if (copy > 0 && parse > 0) {
    std::printf("au_parser: %.1f MB stream, parser time / copy time = %.2f\n",
                static_cast<double>(Stream().size()) / 1e6, parse / copy);
  }
  benchmark::Shutdown();
  return 0;
}
