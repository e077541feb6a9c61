// Figures written for people, the same way on the console, in the summary,
// in pictures and in the benchmark report.
#pragma once

#include <cstdint>
#include <string>

namespace plexa_host {

// A duration in nanoseconds: "850 ns", "12.3 us", "4.56 ms", "1.20 s".
std::string FormatLatency(uint64_t ns);
// The same with the micro sign, "12.3 µs", for pictures and the report.
std::string FormatLatencyUtf8(uint64_t ns);

// A duration as an axis' tick says it, no more figures than it needs:
// "500 ns", "1 µs", "2.5 ms", "10 s".
std::string FormatLatencyTick(double ns);

// A rate as an axis' tick says it: "500/s", "5 k/s", "2.5 M/s".
std::string FormatPerSecondTick(double perSecond);

// A rate with its unit: "950/s", "56.2 k/s", "1.52 M/s".
std::string FormatPerSecond(double perSecond);

// A rate or a count with its unit letter: "950", "56.2 k", "1.52 M".
std::string FormatRate(double perSecond);

// A rate as a number a user gives: whole rates whole, fractions with up to
// three decimals ("20000", "0.5", "2.125"), no unit letter.
std::string FormatExactRate(double perSecond);

// A count for a progress line, in three or four figures whatever its size:
// "950", "56.2 k", "562 k", "1.52 M", "15.2 M", so that the line keeps its length.
std::string CompactCount(double count);

}  // namespace plexa_host
