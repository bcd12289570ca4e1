// Loading XML texts of growing size and depth. The parser reads a text once, front to back:
// ten times the elements take about ten times as long, and a text nested far past the nesting
// limit takes no longer than a flat one of the same size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "common/BenchRatios.h"
#include "framework/xml/Xml.h"

namespace {

constexpr int64_t kFewElements = 10000;
constexpr int64_t kManyElements = 100000;

std::string Repeated(const char* piece, int64_t count) {
  std::string text;
  for (int64_t i = 0; i < count; ++i) text += piece;
  return text;
}

// Both shapes hold 7 bytes per element after the declaration.
std::string Siblings(int64_t elements) {
  return "<?xml version=\"1.0\"?><r>" + Repeated("<a></a>", elements - 1) + "</r>";
}

std::string Nested(int64_t elements) {
  return "<?xml version=\"1.0\"?>" + Repeated("<a>", elements) + Repeated("</a>", elements);
}

void Load(benchmark::State& state, std::string (*shape)(int64_t)) {
  const std::string text = shape(state.range(0));
  for (auto _ : state) {
    CXmlDoc document;
    document.LoadText(text.c_str());
    benchmark::DoNotOptimize(document.GetRoot());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// Medians of five runs: a machine shared with others slows single runs at random.
void Measure(benchmark::internal::Benchmark* benchmark) {
  benchmark->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
}

bool RegisterAll() {
  Measure(benchmark::RegisterBenchmark("XmlLoad/siblings", Load, Siblings)
              ->Arg(kFewElements)
              ->Arg(kManyElements));
  Measure(benchmark::RegisterBenchmark("XmlLoad/nested", Load, Nested)->Arg(kFewElements));
  DeclareTimeRatio("100000 siblings / 10000 siblings (bar: 12)",
                   "XmlLoad/siblings/100000/repeats:5", "XmlLoad/siblings/10000/repeats:5");
  DeclareTimeRatio("10000 nested / 10000 siblings, same size (bar: 1)",
                   "XmlLoad/nested/10000/repeats:5", "XmlLoad/siblings/10000/repeats:5");
  return true;
}

const bool registered = RegisterAll();

}  // namespace

int main(int argc, char** argv) { return BenchRatiosMain(argc, argv); }
