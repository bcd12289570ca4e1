// Benchmarks report speed as ratios to a yardstick timed in the same run (memcpy of the same
// bytes, the portable twin, one thread), since the machines they run on are shared and noisy.
//
// A program declares its ratios while it registers its benchmarks, then lets BenchRatiosMain
// run them: after the runs it prints one line per ratio whose two runs both took place
// ("RATIO <label>: 2.31 (<numerator> / <denominator>)"), in declaration order. Run names are
// Google Benchmark's full names, arguments included ("CopyBytes/portable/1920").
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

// Declares numerator time / denominator time (real time per iteration), printed as label.
void DeclareTimeRatio(const std::string& label, const std::string& numeratorRun,
                      const std::string& denominatorRun);

// Runs the registered benchmarks with the usual command line ("-h" as "--help"), then prints the
// ratios.
int BenchRatiosMain(int argc, char** argv);
