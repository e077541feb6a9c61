/*
 * Converts latency buckets to and from the base64 text of a V2 HdrHistogram, and lays out the
 * interval log that carries such texts. Encoding goes through layers: counts by index, ZigZag
 * numbers with runs of zeros folded, a fixed header, a zlib stream of stored blocks, an outer
 * frame and base64. Decoding peels the same layers in reverse and accepts only the header that the
 * encoder writes, so a change to one side must be made in the other. HdrLogText does not encode;
 * it copies the histogram text that each record already holds.
 */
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
// Opens the outer frame around the zlib stream; the other cookie opens the histogram inside it.
// The decoder checks both.
constexpr uint32_t kCompressedCookie = 0x1c849304u | 0x10u;
constexpr int kSignificantDigits = 2;
// Two significant digits: 256 sub-buckets, of which the upper half are a
// power of two's 128 steps (LatencyBuckets::kSub).
constexpr int kHalfCountMagnitude = 7;
// Values up to this one have a bucket each; above it a bucket covers 2, 4, 8 and so on values.
constexpr uint64_t kSubBucketMask = 255;
constexpr uint64_t kHighestTrackable = 1ull << LatencyBuckets::kTopExponent;

// With another number of steps per power of two, one of our buckets could span several of the
// log's, and adding its whole count at one index would misplace values.
static_assert(LatencyBuckets::kSubBits == kHalfCountMagnitude, "the buckets must be the log's");
// Beyond this a count no longer survives a reader that keeps numbers as doubles.
constexpr uint64_t kMostCount = uint64_t{1} << 53;

// Highest byte first, the order that GetU32 reads back.
void PutU32(std::string* out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>((v >> shift) & 0xff));
}

void PutU64(std::string* out, uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8) out->push_back(static_cast<char>((v >> shift) & 0xff));
}

// ZigZag, then 7 bits a byte, lowest first; the ninth byte carries 8 bits.
void PutZigZag(std::string* out, int64_t value) {
    // Folds the sign into the lowest bit so that small numbers of either sign stay short: 0, -1,
    // 1, -2 become 0, 1, 2, 3. A count of 100 becomes 200 and is written as the bytes c8 01.
    uint64_t v = (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
    for (int i = 0; i < 8; ++i) {
        if (v < 0x80) {
            out->push_back(static_cast<char>(v));
            return;
        }
        out->push_back(static_cast<char>((v & 0x7f) | 0x80));
        v >>= 7;
    }
    // Eight rounds have taken 56 bits, so the last 8 fit whole and need no continuation bit. The
    // decoder treats its ninth byte the same way.
    out->push_back(static_cast<char>(v & 0xff));
}

size_t CountsIndex(uint64_t value) {
    // Or-ing in the mask puts all values up to 255 in bucket 0 and keeps zero away from the
    // builtin, which is undefined for it. For 300 the bucket is 1, `sub` is 150 and the index 256
    // + 22 = 278.
    const int bucket = 56 - __builtin_clzll(value | kSubBucketMask);
    const uint64_t sub = value >> bucket;
    // In bucket 0 `sub` may be below 128. The unsigned difference then wraps and the sum wraps
    // back, so the index equals the value.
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
    // The body runs once even for empty data, because the stream needs a block marked as last. A
    // block's length has 16 bits, so 70000 bytes become blocks of 65535 and 4465.
    do {
        const size_t length = std::min<size_t>(data.size() - at, 65535);
        const bool last = at + length == data.size();
        out.push_back(last ? '\x01' : '\x00');
        // The length goes lowest byte first, followed by its complement; the checksum at the end
        // goes highest byte first.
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
    // One byte left over gives two digits and "==", two bytes give three digits and "=".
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

int Base64Digit(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// An empty text is accepted and gives no bytes. On false `out` may hold the part decoded so far.
bool FromBase64(const std::string& text, std::string* out) {
    if (text.size() % 4 != 0) return false;
    out->clear();
    for (size_t i = 0; i < text.size(); i += 4) {
        uint32_t v = 0;
        int padding = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // Padding only at the end, in its last one or two places.
            if (c == '=' && i + 4 == text.size() && k >= 2 && (k == 3 || text[i + 3] == '=')) {
                ++padding;
                // Padding shifts in zeros, so the bytes stand at the same places in `v` whether
                // the group is full or not; the count of padding then decides how many are kept.
                v <<= 6;
                continue;
            }
            const int digit = Base64Digit(c);
            if (digit < 0 || padding > 0) return false;
            v = (v << 6) | static_cast<uint32_t>(digit);
        }
        out->push_back(static_cast<char>(v >> 16));
        if (padding < 2) out->push_back(static_cast<char>((v >> 8) & 0xff));
        if (padding < 1) out->push_back(static_cast<char>(v & 0xff));
    }
    return true;
}

// Big-endian reads within `data`, from *at; false past its end.
bool GetU32(const std::string& data, size_t* at, uint32_t* v) {
    // The size is tested first, since the subtraction would wrap for fewer than 4 bytes. A refused
    // read leaves *at where it was.
    if (data.size() < 4 || *at > data.size() - 4) return false;
    *v = 0;
    for (int i = 0; i < 4; ++i) *v = (*v << 8) | static_cast<unsigned char>(data[(*at)++]);
    return true;
}

bool GetU64(const std::string& data, size_t* at, uint64_t* v) {
    uint32_t high = 0, low = 0;
    if (!GetU32(data, at, &high) || !GetU32(data, at, &low)) return false;
    *v = (static_cast<uint64_t>(high) << 32) | low;
    return true;
}

// The zlib stream's stored blocks joined; false with *error for any other form.
bool InflateStored(const std::string& zlib, std::string* out, std::string* error) {
    if (zlib.size() < 6) {
        *error = "the zlib stream is shorter than its frame";
        return false;
    }
    const auto cmf = static_cast<unsigned char>(zlib[0]), flg = static_cast<unsigned char>(zlib[1]);
    // Asks for the deflate method, a window size within the format's limit, a header divisible by
    // 31 and no preset dictionary.
    if ((cmf & 0x0f) != 8 || (cmf >> 4) > 7 || (cmf * 256 + flg) % 31 != 0 || (flg & 0x20) != 0) {
        *error = "no zlib stream header";
        return false;
    }
    out->clear();
    size_t at = 2;
    for (bool last = false; !last;) {
        if (at + 5 > zlib.size()) {
            *error = "a stored block runs past the stream's end";
            return false;
        }
        const auto head = static_cast<unsigned char>(zlib[at]);
        last = (head & 1) != 0;
        if ((head & 0x06) != 0 || (head >> 3) != 0) {
            *error = "a compressed block: only the stored blocks that plexa-host writes are read";
            return false;
        }
        const size_t length = static_cast<unsigned char>(zlib[at + 1]) |
                              (static_cast<size_t>(static_cast<unsigned char>(zlib[at + 2])) << 8);
        const size_t inverse = static_cast<unsigned char>(zlib[at + 3]) |
                               (static_cast<size_t>(static_cast<unsigned char>(zlib[at + 4])) << 8);
        at += 5;
        // The complement must match within 16 bits, and the length is compared with what is left,
        // so the append cannot come up short.
        if ((length ^ 0xffff) != inverse || length > zlib.size() - at) {
            *error = "a stored block's length does not hold";
            return false;
        }
        out->append(zlib, at, length);
        at += length;
    }
    uint32_t adler = 0;
    // The checksum must be the last thing in the stream; bytes after it are refused too.
    if (!GetU32(zlib, &at, &adler) || at != zlib.size() || adler != Adler32(*out)) {
        *error = "the zlib stream's checksum does not hold";
        return false;
    }
    return true;
}

// The lowest value of the log's counts index `index` (CountsIndex's inverse).
uint64_t ValueAt(size_t index) {
    // Index 278 gives bucket 1 and step 22, so (22 + 128) << 1 = 300, the lower of the two values,
    // 300 and 301, that share it.
    if (index <= kSubBucketMask) return index;
    const int bucket = static_cast<int>(index >> kHalfCountMagnitude) - 1;
    return ((index & 127) + 128) << bucket;
}

}  // namespace

bool DecodeHdrHistogram(const std::string& base64, std::vector<CLatencyHistogram::BucketCount>* buckets,
                        std::string* error) {
    // Buckets are added as they are read, so after a false the list may hold some of them and must
    // not be used.
    buckets->clear();
    std::string framed, encoded;
    size_t at = 0;
    uint32_t cookie = 0, length = 0;
    if (!FromBase64(base64, &framed)) {
        *error = "the histogram is not base64";
        return false;
    }
    if (!GetU32(framed, &at, &cookie) || !GetU32(framed, &at, &length) || cookie != kCompressedCookie ||
        length != framed.size() - at) {
        *error = "the histogram is not a compressed V2 histogram of the length it says";
        return false;
    }
    if (!InflateStored(framed.substr(at), &encoded, error)) return false;
    at = 0;
    uint32_t payload = 0, offset = 0, digits = 0;
    uint64_t lowest = 0, highest = 0, ratioBits = 0, one = 0;
    const double ratio = 1.0;
    // The ratio is compared by its bits, exactly as the encoder stores 1.0.
    std::memcpy(&one, &ratio, sizeof one);
    if (!GetU32(encoded, &at, &cookie) || !GetU32(encoded, &at, &payload) || !GetU32(encoded, &at, &offset) ||
        !GetU32(encoded, &at, &digits) || !GetU64(encoded, &at, &lowest) || !GetU64(encoded, &at, &highest) ||
        !GetU64(encoded, &at, &ratioBits) || cookie != kEncodingCookie || payload != encoded.size() - at ||
        offset != 0 || digits != kSignificantDigits || lowest != 1 || highest != kHighestTrackable ||
        ratioBits != one) {
        *error = "the histogram's header is not the one plexa-host writes (V2, 2 digits, 1 ns to 2^44 ns)";
        return false;
    }
    // The last index allowed, 4864 for 2^44. It bounds the walk below, so a long run of empty
    // buckets cannot carry the index past it.
    const size_t mostIndex = CountsIndex(kHighestTrackable);
    uint64_t total = 0;
    size_t index = 0;
    while (at < encoded.size()) {
        uint64_t v = 0;
        for (int i = 0;; ++i) {
            if (at >= encoded.size()) {
                *error = "a count runs past the histogram's end";
                return false;
            }
            const auto byte = static_cast<unsigned char>(encoded[at++]);
            if (i == 8) {
                v |= static_cast<uint64_t>(byte) << 56;
                break;
            }
            v |= static_cast<uint64_t>(byte & 0x7f) << (7 * i);
            if ((byte & 0x80) == 0) break;
        }
        // Undoes the ZigZag: 5 gives 2 ^ -1 = -3, three empty buckets. The step adds 1 before
        // negating, because the lowest 64-bit number has no positive counterpart. A plain 0 stands
        // for one empty bucket.
        const int64_t value = static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1);
        // A negative value is a run of empty buckets; the rest is one bucket's count.
        const uint64_t step = value < 0 ? static_cast<uint64_t>(-(value + 1)) + 1 : 1;
        // The index is tested first; otherwise the subtraction could wrap once the last bucket has
        // been read.
        if (index > mostIndex || step > mostIndex + 1 - index) {
            *error = "the histogram's counts run past its highest value";
            return false;
        }
        if (value > 0) {
            // The total never exceeds the limit, so the difference cannot wrap, and the sum is
            // checked before it is made.
            if (static_cast<uint64_t>(value) > kMostCount - total) {
                *error = "the histogram counts more than 2^53 values";
                return false;
            }
            total += static_cast<uint64_t>(value);
            buckets->push_back({ValueAt(index), static_cast<uint64_t>(value)});
        }
        index += step;
    }
    return true;
}

std::string EncodeHdrHistogram(const std::vector<CLatencyHistogram::BucketCount>& buckets) {
    std::vector<uint64_t> counts;
    // The buckets may come in any order, and those that fall on the same index are added up.
    // Values from the highest trackable one upwards are counted in its bucket.
    for (const auto& bucket : buckets) {
        // Our bucket's lowest value lies in the log's bucket of the same bounds.
        const uint64_t value = bucket.lowNs < kHighestTrackable ? bucket.lowNs : kHighestTrackable;
        const size_t index = CountsIndex(value);
        if (counts.size() <= index) counts.resize(index + 1, 0);
        counts[index] += bucket.count;
    }
    std::string payload;
    // Counts of 5, 0, 0, 0, 7 are written as 5, -3, 7, in the bytes 0a 05 0e. A single empty
    // bucket is written as 0. Without buckets the payload is empty and the header stands alone.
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
    // The length counts the payload only, not the 40 bytes of header before it; the decoder
    // compares it with what follows the header.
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
    // Holds only the short parts of a line; snprintf cuts what does not fit. The histogram text
    // can be far longer, so it is appended as a string.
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
        // Left-out records do not shift the others: each keeps its own start, so the first line
        // after a warm-up of 5 s can start at 5.000 and not at 0.
        if (r.warmup) continue;
        // The maximum column is in milliseconds (the format's unit ratio of 10^6 for ns).
        std::snprintf(line, sizeof line, "%.3f,%.3f,%.3f,", r.startSeconds, r.seconds, r.maxNs / 1e6);
        out += line + r.histogramLog + "\n";
    }
    return out;
}

bool WriteHdrLog(const std::string& text, const std::string& path, std::string* error) {
    return WriteOutputFile(path, text, error);
}

}  // namespace plexa_host
