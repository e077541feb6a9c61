/*
 * Packs a management request through RecordPacker and turns an answer record into an aligned text
 * table. For the table, every name and value first passes through Printable, the results are
 * measured with DisplayWidth, and AppendLine pads them to the widest cell of their column.
 * Cleaning comes before measuring, so the widths are those of the text really printed.
 */
#include "host/pack/management_record.h"

#include <algorithm>

#include "host/pack/record_packer.h"
#include "host/pack/record_unpacker.h"

namespace plexa_host {
namespace {

bool IsWide(uint32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

// Columns on a terminal: one per UTF-8 character, two for East Asian wide
// ones, so that such names line up. Bytes that are not UTF-8 count one each.
size_t DisplayWidth(const std::string& text) {
    size_t width = 0;
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char first = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the sequence length; 0 marks a byte that cannot start
        // one, such as a stray continuation byte.
        const size_t length = first < 0x80           ? 1
                              : (first >> 5) == 0x6  ? 2
                              : (first >> 4) == 0xE  ? 3
                              : (first >> 3) == 0x1E ? 4
                                                     : 0;
        bool valid = length > 0 && i + length <= text.size();
        uint32_t code = length == 1   ? first
                        : length == 2 ? (first & 0x1F)
                        : length == 3 ? (first & 0x0F)
                                      : (first & 0x07);
        // Each continuation byte adds six bits: E4 B8 AD gives 0x4, then 0x138, then 0x4E2D, which
        // IsWide counts as two columns.
        for (size_t k = 1; valid && k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        // Only one byte is skipped, so a valid character right after a broken sequence is still
        // recognised.
        if (!valid) {
            ++width;
            ++i;
            continue;
        }
        width += IsWide(code) ? 2 : 1;
        i += length;
    }
    return width;
}

// Control characters, C1 ones in UTF-8 included, become '?'.
std::string Printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char u = static_cast<unsigned char>(text[i]);
        // C2 80 to C2 9F encode U+0080 to U+009F; both bytes become a single '?', as a lone C2
        // left behind would be broken UTF-8.
        if (u == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            out += '?';
            ++i;
        } else {
            // Bytes from 0x80 up pass unchanged, which keeps other multi-byte characters whole.
            out += (u < 0x20 || u == 0x7F) ? '?' : text[i];
        }
    }
    return out;
}

void AppendLine(const std::vector<std::string>& cells, const std::vector<size_t>& widths, std::string* out) {
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) line += "  ";
        line += cells[i];
        // widths[i] must be at least the cell's own display width, or the unsigned subtraction
        // wraps to a huge count. RenderTable ensures this by taking the maximum over all lines.
        // The last cell needs no padding.
        if (i + 1 < cells.size()) line.append(widths[i] - DisplayWidth(cells[i]), ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    *out += line;
    *out += '\n';
}

}  // namespace

std::vector<uint8_t> PackManagementRequest(int32_t function_id) {
    RecordPacker packer;
    packer.Begin();
    packer.DeclareField("function_id", 'I', 10, 0);
    packer.PutInt(function_id);
    packer.Finish();
    const uint8_t* bytes = static_cast<const uint8_t*>(packer.Data());
    // Copied out because the packer, which owns the bytes, ends with this function.
    return std::vector<uint8_t>(bytes, bytes + packer.Size());
}

int32_t MakeManagementRequest(int32_t function_id, RecordUnpacker* request) {
    const std::vector<uint8_t> bytes = PackManagementRequest(function_id);
    return request->Load(bytes.data(), bytes.size());
}

std::string RenderTable(const RecordUnpacker& record) {
    const size_t fields = record.FieldCount();
    // With no fields there is no header to print, so the result is empty rather than a blank line
    // and a rule.
    if (fields == 0) return std::string();
    std::vector<std::vector<std::string>> lines;
    lines.reserve(record.RowCount() + 1);
    std::vector<std::string> header;
    for (size_t f = 0; f < fields; ++f) header.push_back(Printable(record.FieldAt(f)->name));
    lines.push_back(std::move(header));
    for (size_t row = 0; row < record.RowCount(); ++row) {
        std::vector<std::string> cells;
        for (size_t f = 0; f < fields; ++f) cells.push_back(Printable(record.Text(row, f)));
        lines.push_back(std::move(cells));
    }
    // The header is lines[0] and is measured too, so a column is never narrower than its name:
    // "id" over the value 7 gives width 2.
    std::vector<size_t> widths(fields, 0);
    for (const auto& cells : lines) {
        for (size_t f = 0; f < fields; ++f) widths[f] = std::max(widths[f], DisplayWidth(cells[f]));
    }
    std::string out;
    AppendLine(lines[0], widths, &out);
    std::vector<std::string> rule;
    for (size_t f = 0; f < fields; ++f) rule.emplace_back(widths[f], '-');
    AppendLine(rule, widths, &out);
    for (size_t i = 1; i < lines.size(); ++i) AppendLine(lines[i], widths, &out);
    return out;
}

// On failure *table is left as it was; error may be null, table may not.
bool RenderAnswerTable(const void* data, size_t size, std::string* table, std::string* error) {
    RecordUnpacker record;
    if (record.Load(data, size) != 0) {
        if (error) *error = "malformed answer record (" + std::to_string(size) + " bytes)";
        return false;
    }
    *table = RenderTable(record);
    return true;
}

}  // namespace plexa_host
