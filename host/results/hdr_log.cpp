#include "host/results/hdr_log.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "host/results/output_paths.h"

namespace plexa_host {

namespace {

// The V2 encoding with LEB128 counts, and its compressed form.
constexpr uint32_t kEncodingCookie = 0x1c849303u | 0x10u;
constexpr uint32_t kCompressedCookie = 0x1c849304u | 0x10u;
constexpr int kSignificantDigits = 2;
// Two significant digits: 256 sub-buckets, of which the upper half are a
// power of two's 128 steps (LatencyBuckets::kSub).
constexpr int kHalfCountMagnitude = 7;
constexpr uint64_t kSubBucketMask = 255;
constexpr uint64_t kHighestTrackable = 1ull << LatencyBuckets::kTopExponent;

static_assert(LatencyBuckets::kSubBits == kHalfCountMagnitude, "the buckets must be the log's");

void PutU32(std::string* out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>((v >> shift) & 0xff));
}

void PutU64(std::string* out, uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8) out->push_back(static_cast<char>((v >> shift) & 0xff));
}

// ZigZag, then 7 bits a byte, lowest first; the ninth byte carries 8 bits.
void PutZigZag(std::string* out, int64_t value) {
    uint64_t v = (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
    for (int i = 0; i < 8; ++i) {
        if (v < 0x80) {
            out->push_back(static_cast<char>(v));
            return;
        }
        out->push_back(static_cast<char>((v & 0x7f) | 0x80));
        v >>= 7;
    }
    out->push_back(static_cast<char>(v & 0xff));
}

size_t CountsIndex(uint64_t value) {
    const int bucket = 56 - __builtin_clzll(value | kSubBucketMask);
    const uint64_t sub = value >> bucket;
    return (static_cast<size_t>(bucket + 1) << kHalfCountMagnitude) + static_cast<size_t>(sub - 128);
}

uint32_t Adler32(const std::string& data) {
    uint32_t a = 1, b = 0;
    for (unsigned char c : data) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

// A zlib stream of stored (uncompressed) blocks: what every inflater reads,
// without a compressor of our own.
std::string ZlibStored(const std::string& data) {
    std::string out = "\x78\x01";
    size_t at = 0;
    do {
        const size_t length = std::min<size_t>(data.size() - at, 65535);
        const bool last = at + length == data.size();
        out.push_back(last ? '\x01' : '\x00');
        out.push_back(static_cast<char>(length & 0xff));
        out.push_back(static_cast<char>(length >> 8));
        out.push_back(static_cast<char>(~length & 0xff));
        out.push_back(static_cast<char>((~length >> 8) & 0xff));
        out.append(data, at, length);
        at += length;
    } while (at < data.size());
    PutU32(&out, Adler32(data));
    return out;
}

std::string Base64(const std::string& data) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        const uint32_t v = (static_cast<unsigned char>(data[i]) << 16) |
                           (static_cast<unsigned char>(data[i + 1]) << 8) |
                           static_cast<unsigned char>(data[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kDigits[(v >> shift) & 63]);
    }
    if (i < data.size()) {
        uint32_t v = static_cast<unsigned char>(data[i]) << 16;
        if (i + 1 < data.size()) v |= static_cast<unsigned char>(data[i + 1]) << 8;
        out.push_back(kDigits[(v >> 18) & 63]);
        out.push_back(kDigits[(v >> 12) & 63]);
        out.push_back(i + 1 < data.size() ? kDigits[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

}  // namespace

std::string EncodeHdrHistogram(const std::vector<CLatencyHistogram::BucketCount>& buckets) {
    std::vector<uint64_t> counts;
    for (const auto& bucket : buckets) {
        // Our bucket's lowest value lies in the log's bucket of the same bounds.
        const uint64_t value = bucket.lowNs < kHighestTrackable ? bucket.lowNs : kHighestTrackable;
        const size_t index = CountsIndex(value);
        if (counts.size() <= index) counts.resize(index + 1, 0);
        counts[index] += bucket.count;
    }
    std::string payload;
    for (size_t i = 0; i < counts.size();) {
        if (counts[i] != 0) {
            PutZigZag(&payload, static_cast<int64_t>(counts[i++]));
            continue;
        }
        size_t zeros = 0;
        while (i < counts.size() && counts[i] == 0) ++zeros, ++i;
        PutZigZag(&payload, zeros > 1 ? -static_cast<int64_t>(zeros) : 0);
    }
    std::string encoded;
    PutU32(&encoded, kEncodingCookie);
    PutU32(&encoded, static_cast<uint32_t>(payload.size()));
    PutU32(&encoded, 0);  // normalizing index offset
    PutU32(&encoded, kSignificantDigits);
    PutU64(&encoded, 1);  // lowest discernible value
    PutU64(&encoded, kHighestTrackable);
    const double ratio = 1.0;  // integer to double conversion
    uint64_t ratioBits = 0;
    std::memcpy(&ratioBits, &ratio, sizeof ratioBits);
    PutU64(&encoded, ratioBits);
    encoded += payload;

    const std::string compressed = ZlibStored(encoded);
    std::string out;
    PutU32(&out, kCompressedCookie);
    PutU32(&out, static_cast<uint32_t>(compressed.size()));
    return Base64(out + compressed);
}

std::string HdrLogText(const std::vector<SeriesRecord>& records, double startEpochSeconds,
                       const std::string& startUtc, double warmupSeconds) {
    char line[256];
    std::string out = "#[Histogram log format version 1.3]\n";
    std::snprintf(line, sizeof line, "#[StartTime: %.3f (seconds since epoch), %s]\n", startEpochSeconds,
                  startUtc.c_str());
    out += line;
    std::snprintf(line, sizeof line, "#[BaseTime: %.3f (seconds since epoch)]\n", startEpochSeconds);
    out += line;
    if (warmupSeconds > 0) {
        std::snprintf(line, sizeof line, "#[plexa-host: values in ns; the first %.3f s (warm-up) left out]\n",
                      warmupSeconds);
        out += line;
    } else {
        out += "#[plexa-host: values in ns]\n";
    }
    out += "\"StartTimestamp\",\"Interval_Length\",\"Interval_Max\",\"Interval_Compressed_Histogram\"\n";
    for (const SeriesRecord& r : records) {
        if (r.warmup) continue;
        // The maximum column is in milliseconds (the format's unit ratio of 10^6 for ns).
        std::snprintf(line, sizeof line, "%.3f,%.3f,%.3f,", r.startSeconds, r.seconds, r.maxNs / 1e6);
        out += line + EncodeHdrHistogram(r.lifetimes) + "\n";
    }
    return out;
}

bool WriteHdrLog(const std::string& text, const std::string& path, std::string* error) {
    return WriteOutputFile(path, text, error);
}

}  // namespace plexa_host
