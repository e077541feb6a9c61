// Histogram logs read back and merged: a histogram decoded is the one
// encoded, a histogram that is not what this host writes is refused by its
// fault, and logs of runs side by side merge second by second on one clock.
#include "host/results/hdr_log_merge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/results/hdr_log.h"
#include "host/results/run_series.h"

using plexa_host::CLatencyHistogram;
using Buckets = std::vector<CLatencyHistogram::BucketCount>;

namespace {

void PutBig(std::string* out, uint64_t v, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) out->push_back(static_cast<char>(v >> shift));
}

std::string ToBase64(const std::string& data) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < data.size(); i += 3) {
        uint32_t v = static_cast<unsigned char>(data[i]) << 16;
        if (i + 1 < data.size()) v |= static_cast<unsigned char>(data[i + 1]) << 8;
        if (i + 2 < data.size()) v |= static_cast<unsigned char>(data[i + 2]);
        out.push_back(kDigits[(v >> 18) & 63]);
        out.push_back(kDigits[(v >> 12) & 63]);
        out.push_back(i + 1 < data.size() ? kDigits[(v >> 6) & 63] : '=');
        out.push_back(i + 2 < data.size() ? kDigits[v & 63] : '=');
    }
    return out;
}

uint32_t Adler(const std::string& data) {
    uint32_t a = 1, b = 0;
    for (unsigned char c : data) a = (a + c) % 65521, b = (b + a) % 65521;
    return (b << 16) | a;
}

// A histogram of the given V2 counts bytes, framed as EncodeHdrHistogram
// frames one; `blockHead` is the deflate block's first byte (1: the last
// stored block) and `adlerDelta` spoils the checksum.
std::string Framed(const std::string& counts, char blockHead = 1, uint32_t adlerDelta = 0) {
    std::string v2;
    PutBig(&v2, 0x1c849303u | 0x10u, 4);
    PutBig(&v2, counts.size(), 4);
    PutBig(&v2, 0, 4);
    PutBig(&v2, 2, 4);
    PutBig(&v2, 1, 8);
    PutBig(&v2, uint64_t{1} << 44, 8);
    const double one = 1.0;
    uint64_t bits = 0;
    std::memcpy(&bits, &one, sizeof bits);
    PutBig(&v2, bits, 8);
    v2 += counts;
    std::string zlib = "\x78\x01";
    zlib.push_back(blockHead);
    PutBig(&zlib, ((v2.size() & 0xff) << 8) | (v2.size() >> 8), 2);  // little-endian length
    const size_t inverse = ~v2.size() & 0xffff;
    PutBig(&zlib, ((inverse & 0xff) << 8) | (inverse >> 8), 2);
    zlib += v2;
    PutBig(&zlib, Adler(v2) + adlerDelta, 4);
    std::string out;
    PutBig(&out, 0x1c849304u | 0x10u, 4);
    PutBig(&out, zlib.size(), 4);
    return ToBase64(out + zlib);
}

// A second's record for HdrLogText, with its histogram's buckets.
plexa_host::SeriesRecord Second(double start, double seconds, const std::vector<uint64_t>& values) {
    CLatencyHistogram h;
    for (uint64_t v : values) h.Record(v);
    plexa_host::SeriesRecord r;
    r.startSeconds = start;
    r.seconds = seconds;
    r.maxNs = h.Max();
    r.histogramLog = plexa_host::EncodeHdrHistogram(h.ExportBuckets());
    return r;
}

uint64_t Total(const Buckets& buckets) {
    uint64_t total = 0;
    for (const auto& b : buckets) total += b.count;
    return total;
}

}  // namespace

TEST(HdrLogMerge, AHistogramDecodedIsTheOneEncoded) {
    CLatencyHistogram h;
    // The exact low values, the first bucket of two powers, values far up and the top that clamps.
    for (uint64_t v : {0ull, 1ull, 255ull, 256ull, 257ull, 1000ull, 123456ull, 98765432ull, 1ull << 43})
        h.RecordMany(v, v % 7 + 1);
    const Buckets encoded = h.ExportBuckets();
    Buckets decoded;
    std::string error;
    ASSERT_TRUE(plexa_host::DecodeHdrHistogram(plexa_host::EncodeHdrHistogram(encoded), &decoded, &error))
        << error;
    ASSERT_EQ(decoded.size(), encoded.size());
    for (size_t i = 0; i < encoded.size(); ++i) {
        EXPECT_EQ(decoded[i].lowNs, encoded[i].lowNs) << i;
        EXPECT_EQ(decoded[i].count, encoded[i].count) << i;
    }
    ASSERT_TRUE(plexa_host::DecodeHdrHistogram(plexa_host::EncodeHdrHistogram({}), &decoded, &error))
        << error;
    EXPECT_TRUE(decoded.empty());
}

TEST(HdrLogMerge, AHistogramThatIsNotOursIsRefusedByItsFault) {
    const std::string good = plexa_host::EncodeHdrHistogram({{1000, 5}});
    const struct {
        const char* what;
        std::string text;
        const char* said;
    } cases[] = {
        {"the framing alone", Framed(std::string("\x0a", 1)), nullptr},  // count 5 at index 0
        {"no base64", "!" + good.substr(1), "not base64"},
        {"cut short", good.substr(0, good.size() - 4), "of the length it says"},
        {"a compressed deflate block", Framed("\x0a", 3), "only the stored blocks"},
        {"a checksum that does not hold", Framed("\x0a", 1, 1), "checksum"},
        // ZigZag -9000: a run of 9000 empty buckets, past the highest value.
        {"a run of empty buckets past the top", Framed("\xcf\x8c\x01"), "past its highest value"},
        {"a count that never ends", Framed("\x80\x80"), "past the histogram's end"},
        // Two buckets of 2^53 each: more than a reader of doubles keeps.
        {"counts beyond 2^53",
         Framed(std::string("\x80\x80\x80\x80\x80\x80\x80\x20\x80\x80\x80\x80\x80\x80\x80\x20", 16)),
         "more than 2^53"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Buckets buckets;
        std::string error;
        const bool read = plexa_host::DecodeHdrHistogram(c.text, &buckets, &error);
        if (c.said == nullptr) {
            EXPECT_TRUE(read) << error;
            ASSERT_EQ(buckets.size(), 1u);
            EXPECT_EQ(buckets[0].lowNs, 0u);
            EXPECT_EQ(buckets[0].count, 5u);
            continue;
        }
        EXPECT_FALSE(read);
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
    }
}

TEST(HdrLogMerge, LogsOfRunsSideBySideMergeSecondBySecondOnOneClock) {
    // Run a starts at 1000.000 s on its clock; run b at 2000.020 s on a clock 1000.01 s ahead of a's,
    // so 10 ms after a on a's clock. Each leaves out its first second.
    const std::string a = plexa_host::HdrLogText(
        {Second(1, 1, {1000, 2000}), Second(2, 1, {3000}), Second(3, 0.4, {4000})}, 1000.0, "a", 1);
    const std::string b =
        plexa_host::HdrLogText({Second(1, 1, {5000}), Second(2, 1.3, {6000, 7000, 8000})}, 2000.02, "b", 1);
    plexa_host::HdrLog logA, logB;
    std::string error;
    ASSERT_TRUE(plexa_host::ReadHdrLog(a, &logA, &error)) << error;
    ASSERT_TRUE(plexa_host::ReadHdrLog(b, &logB, &error)) << error;
    EXPECT_EQ(logA.startEpochSeconds, 1000.0);
    ASSERT_EQ(logB.intervals.size(), 2u);
    EXPECT_EQ(plexa_host::CountOf(logA) + plexa_host::CountOf(logB), 8u);

    plexa_host::HdrLog merged;
    ASSERT_TRUE(
        plexa_host::ReadHdrLog(plexa_host::MergeHdrLogs({logA, logB}, {0, -1000.01}, 1), &merged, &error))
        << error;
    EXPECT_NEAR(merged.startEpochSeconds, 1000.0, 1e-9) << "the earliest start";
    ASSERT_EQ(merged.intervals.size(), 3u);
    const uint64_t counts[] = {3, 4, 1};
    const double starts[] = {1, 2, 3}, lengths[] = {1.01, 1.31, 0.4};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Total(merged.intervals[i].buckets), counts[i]);
        EXPECT_NEAR(merged.intervals[i].startSeconds, starts[i], 0.0015);
        EXPECT_NEAR(merged.intervals[i].seconds, lengths[i], 0.0015);
    }
    EXPECT_NEAR(static_cast<double>(merged.intervals[1].maxNs), 8000, 80) << "the largest of the second's";
}

TEST(HdrLogMerge, ALogWithoutItsStartOrWithALineNotOfTheFormIsRefusedByLine) {
    const std::string good = plexa_host::HdrLogText({Second(0, 1, {1000})}, 1000.0, "a", 0);
    const struct {
        const char* what;
        std::string text;
        const char* said;
    } cases[] = {
        {"no StartTime", good.substr(good.find('\n', good.find("StartTime")) + 1), "no StartTime"},
        {"a line of three fields", good + "1.000,1.000,0.001\n", "line 7: expected start,length,max"},
        {"a negative length", good + "1.000,-1.000,0.001," + plexa_host::EncodeHdrHistogram({}) + "\n",
         "line 7: its start, length and maximum"},
        {"a histogram that is not one", good + "1.000,1.000,0.001,AAAA\n", "line 7: the histogram"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        plexa_host::HdrLog log;
        std::string error;
        EXPECT_FALSE(plexa_host::ReadHdrLog(c.text, &log, &error));
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
    }
}
