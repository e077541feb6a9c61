// Figures written for people, the same way on the console, in the summary,
// in pictures and in the benchmark report.
#pragma once

#include <cstdint>
#include <string>

namespace plexa_host {

// A duration in nanoseconds: "850 ns", "12.3 us", "4.56 ms", "1.20 s".
std::string FormatLatency(uint64_t ns);

// A rate or a count with its unit letter: "950", "56.2 k", "1.52 M".
std::string FormatRate(double perSecond);

// A rate as a number a user gives: whole rates whole, fractions with up to
// three decimals ("20000", "0.5", "2.125"), no unit letter.
std::string FormatExactRate(double perSecond);

// A count for a progress line, in three or four figures whatever its size:
// "950", "56.2 k", "562 k", "1.52 M", "15.2 M", so that the line keeps its length.
std::string CompactCount(double count);

}  // namespace plexa_host
