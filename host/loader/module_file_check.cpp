/*
 * Decides from a file's headers whether it is a shared library this host can load, and words the
 * reason when it is not. CheckModuleFile opens the file, tells ELF from PE by the first bytes and
 * hands over to CheckElf or CheckPe. These compare the processor and the kind of file, then walk
 * the header tables for the furthest byte they place and compare it with the file's size, which
 * finds a file that was cut short. The first check that fails fills `problem` and ends the run.
 */
#include "host/loader/module_file_check.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <vector>

namespace plexa_host {

namespace {

// The processor this host is built for, as the two formats number it (0: not
// checked); the build gives them from the target processor.
constexpr uint16_t kElfMachine = PLEXA_ELF_MACHINE;
constexpr uint16_t kPeMachine = PLEXA_PE_MACHINE;
// Taken from the pointer size of this build, not from the system it runs on.
constexpr bool kHost64 = sizeof(void*) == 8;

// Gives nullptr for a number not listed; MachineText then prints the number itself, such as
// "machine number 99".
const char* ElfMachineName(uint16_t machine) {
    switch (machine) {
        case 3:
            return "x86 (32-bit)";
        case 8:
            return "MIPS";
        case 20:
            return "PowerPC";
        case 21:
            return "PowerPC 64";
        case 22:
            return "S/390";
        case 40:
            return "ARM (32-bit)";
        case 62:
            return "x86-64";
        case 183:
            return "AArch64";
        case 243:
            return "RISC-V";
        default:
            return nullptr;
    }
}

const char* PeMachineName(uint16_t machine) {
    switch (machine) {
        case 0x14C:
            return "x86 (32-bit)";
        case 0x1C0:
        case 0x1C4:
            return "ARM (32-bit)";
        case 0x8664:
            return "x86-64";
        case 0xAA64:
            return "ARM64";
        default:
            return nullptr;
    }
}

std::string MachineText(const char* name, uint16_t number) {
    return name ? std::string(name) : "machine number " + std::to_string(number);
}

// The open file and its size; every read is checked against both.
class ModuleFile {
public:
    ~ModuleFile() {
        if (m_file) std::fclose(m_file);
    }
    bool Open(const std::string& path, std::string* problem) {
        m_file = std::fopen(path.c_str(), "rb");
        if (!m_file) {
            *problem = std::string("cannot open the file: ") + std::strerror(errno);
            return false;
        }
        // A directory opens on some systems; reading it fails.
        char probe;
        // An empty file passes here: nothing is read, but that is end of file and not an error.
        // The moved position does not matter, as Read seeks before it reads.
        if (std::fread(&probe, 1, 1, m_file) != 1 && std::ferror(m_file)) {
            *problem = std::string("cannot read the file: ") + std::strerror(errno);
            return false;
        }
        if (std::fseek(m_file, 0, SEEK_END) != 0) {
            *problem = "cannot find the size of the file";
            return false;
        }
        const long size = std::ftell(m_file);
        if (size < 0) {
            *problem = "cannot find the size of the file";
            return false;
        }
        m_size = static_cast<uint64_t>(size);
        return true;
    }
    uint64_t Size() const { return m_size; }
    // The bytes at [offset, offset + count), which must lie inside the file.
    bool Read(uint64_t offset, size_t count, std::vector<unsigned char>* bytes) {
        // Sized before the checks, so the buffer has `count` zeroed bytes even when the read is
        // refused.
        bytes->assign(count, 0);
        // Written as a subtraction because offset + count could wrap. With a size of 100 and an
        // offset of 90, a count of 10 passes and 11 does not.
        if (offset > m_size || count > m_size - offset) return false;
        if (std::fseek(m_file, static_cast<long>(offset), SEEK_SET) != 0) return false;
        return std::fread(bytes->data(), 1, count, m_file) == count;
    }

private:
    std::FILE* m_file = nullptr;
    uint64_t m_size = 0;
};

// Reads an unsigned number of `width` bytes, lowest byte first, whatever the host's own byte
// order: the bytes 34 12 (hex) give 0x1234. `at + width` must lie within `bytes`, as nothing
// checks it here.
uint64_t Little(const std::vector<unsigned char>& bytes, size_t at, int width) {
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes[at + static_cast<size_t>(i)];
    return value;
}

std::string Truncated(uint64_t end, uint64_t size) {
    return "the file is truncated: its headers place data up to byte " + std::to_string(end) +
           ", the file has " + std::to_string(size) + " bytes";
}

// A table of `count` entries of `entrySize` bytes at `offset`; for each, the
// part of the file it places (offset, size), which must lie inside it.
struct TableLayout {
    uint64_t offset;
    uint64_t count;
    uint64_t entrySize;
};

// `head` must hold 64 bytes, which CheckModuleFile sees to. The class is settled first because it
// decides where the later fields lie, and the byte order before any field is read with Little.
bool CheckElf(ModuleFile& file, const std::vector<unsigned char>& head, std::string* problem) {
    const bool is64 = head[4] == 2;
    if (head[4] != 1 && head[4] != 2) {
        *problem = "not a valid ELF file (unknown class " + std::to_string(head[4]) + ")";
        return false;
    }
    if (is64 != kHost64) {
        *problem = std::string("an ELF file of ") + (is64 ? "64" : "32") + "-bit class; this host is " +
                   (kHost64 ? "64" : "32") + "-bit";
        return false;
    }
    if (head[5] != 1) {
        *problem = "a big-endian ELF file; this host is little-endian";
        return false;
    }
    const size_t headerSize = is64 ? 64 : 52;
    if (file.Size() < headerSize) {
        *problem = Truncated(headerSize, file.Size());
        return false;
    }
    // Machine and type lie at the same offsets in both classes; the table fields further down do
    // not.
    const uint16_t machine = static_cast<uint16_t>(Little(head, 18, 2));
    if (kElfMachine != 0 && machine != kElfMachine) {
        *problem = "built for " + MachineText(ElfMachineName(machine), machine) + ", this host runs on " +
                   MachineText(ElfMachineName(kElfMachine), kElfMachine);
        return false;
    }
    const uint16_t type = static_cast<uint16_t>(Little(head, 16, 2));
    if (type != 3) {
        *problem = "an ELF file that is not a shared library (type " + std::to_string(type) + ")";
        return false;
    }
    // Offset, count and entry size of each table. The offset is 8 bytes wide in the 64-bit class
    // and 4 in the 32-bit one, which shifts the fields after it.
    const TableLayout segments{Little(head, is64 ? 32 : 28, is64 ? 8 : 4), Little(head, is64 ? 56 : 44, 2),
                               Little(head, is64 ? 54 : 42, 2)};
    const TableLayout sections{Little(head, is64 ? 40 : 32, is64 ? 8 : 4), Little(head, is64 ? 60 : 48, 2),
                               Little(head, is64 ? 58 : 46, 2)};
    const size_t segmentMin = is64 ? 56 : 32;
    const size_t sectionMin = is64 ? 64 : 40;
    std::vector<unsigned char> entry;
    uint64_t end = 0;
    for (const auto& [table, minimum, isSections] :
         {std::tuple<TableLayout, size_t, bool>{segments, segmentMin, false},
          std::tuple<TableLayout, size_t, bool>{sections, sectionMin, true}}) {
        // A file without a section table is accepted; its segments alone then set `end`.
        if (table.count == 0) continue;
        // Entries larger than the minimum are allowed: the loop steps by entrySize but reads just
        // the leading part it knows.
        if (table.entrySize < minimum) {
            *problem = "not a valid ELF file (header table entries of " + std::to_string(table.entrySize) +
                       " bytes)";
            return false;
        }
        const uint64_t tableEnd = table.offset + table.count * table.entrySize;
        if (tableEnd > file.Size()) {
            *problem = Truncated(tableEnd, file.Size());
            return false;
        }
        for (uint64_t i = 0; i < table.count; ++i) {
            if (!file.Read(table.offset + i * table.entrySize, minimum, &entry)) {
                *problem = std::string("cannot read the file: ") + std::strerror(errno);
                return false;
            }
            // The type is the first field of a segment entry but the second of a section entry,
            // after the name.
            const uint32_t kind = static_cast<uint32_t>(Little(entry, isSections ? 4 : 0, 4));
            // Empty entries and sections without bytes in the file (.bss) place nothing.
            if (kind == 0 || (isSections && kind == 8)) continue;
            const uint64_t offset = isSections ? Little(entry, is64 ? 24 : 16, is64 ? 8 : 4)
                                               : Little(entry, is64 ? 8 : 4, is64 ? 8 : 4);
            // For a segment this is its size in the file, not in memory, so memory filled with
            // zeros at load is not counted as missing data.
            const uint64_t size = isSections ? Little(entry, is64 ? 32 : 20, is64 ? 8 : 4)
                                             : Little(entry, is64 ? 32 : 16, is64 ? 8 : 4);
            // The 64-bit fields can hold any value; a sum that wrapped would look small and pass
            // the size check below.
            if (offset > UINT64_MAX - size) {
                *problem = "not a valid ELF file (a part ends beyond any file)";
                return false;
            }
            // Entries need not be in file order, so the largest end is kept: parts ending at 4096,
            // 9000 and 6000 leave 9000.
            if (offset + size > end) end = offset + size;
        }
    }
    if (end > file.Size()) {
        *problem = Truncated(end, file.Size());
        return false;
    }
    return true;
}

bool CheckPe(ModuleFile& file, const std::vector<unsigned char>& head, std::string* problem) {
    // The old MZ header holds the position of the PE header at 0x3C, so that header can lie
    // anywhere in the file.
    const uint64_t peAt = Little(head, 0x3C, 4);
    std::vector<unsigned char> coff;
    // 24 bytes are the 4 of the signature and the 20 of the COFF header; the offsets into `coff`
    // below count from the signature.
    if (!file.Read(peAt, 24, &coff)) {
        *problem = Truncated(peAt + 24, file.Size());
        return false;
    }
    // memcmp, because the signature includes its two zero bytes.
    if (std::memcmp(coff.data(), "PE\0\0", 4) != 0) {
        *problem = "not a valid PE file (no PE signature)";
        return false;
    }
    const uint16_t machine = static_cast<uint16_t>(Little(coff, 4, 2));
    if (kPeMachine != 0 && machine != kPeMachine) {
        *problem = "built for " + MachineText(PeMachineName(machine), machine) + ", this host runs on " +
                   MachineText(PeMachineName(kPeMachine), kPeMachine);
        return false;
    }
    // 0x2000 is the DLL flag among the header's characteristics.
    if ((Little(coff, 22, 2) & 0x2000) == 0) {
        *problem = "a PE file that is not a DLL";
        return false;
    }
    const uint64_t sectionCount = Little(coff, 6, 2);
    // The section table follows the optional header, whose size varies and is given at 20. With
    // peAt 128 and an optional header of 240 bytes it starts at 392.
    const uint64_t tableAt = peAt + 24 + Little(coff, 20, 2);
    std::vector<unsigned char> section;
    // Starts at the end of the table itself, so a file without section data is still measured;
    // five sections from 392 give 592.
    uint64_t end = tableAt + sectionCount * 40;
    for (uint64_t i = 0; i < sectionCount; ++i) {
        if (!file.Read(tableAt + i * 40, 40, &section)) {
            *problem = Truncated(tableAt + (i + 1) * 40, file.Size());
            return false;
        }
        // Both fields are 32 bits wide and added in 64, so the sum cannot wrap.
        const uint64_t sectionEnd = Little(section, 20, 4) + Little(section, 16, 4);
        // A section without bytes in the file places nothing, whatever its offset field says.
        if (Little(section, 16, 4) != 0 && sectionEnd > end) end = sectionEnd;
    }
    if (end > file.Size()) {
        *problem = Truncated(end, file.Size());
        return false;
    }
    return true;
}

}  // namespace

// True when the file passes every check for `format`; otherwise false, with the reason in
// `problem`, which is left untouched on success.
bool CheckModuleFile(const std::string& path, ModuleFormat format, std::string* problem) {
    ModuleFile file;
    if (!file.Open(path, problem)) return false;
    std::vector<unsigned char> head;
    // A shorter file is read whole, so that a text file of a few bytes is reported as no module
    // rather than as a read error.
    if (!file.Read(0, file.Size() < 64 ? static_cast<size_t>(file.Size()) : 64, &head)) {
        *problem = std::string("cannot read the file: ") + std::strerror(errno);
        return false;
    }
    // The literal is split because a hex escape takes every hex digit after it, and the E would be
    // read as part of \x7f.
    const bool elf = head.size() >= 4 && std::memcmp(head.data(),
                                                     "\x7f"
                                                     "ELF",
                                                     4) == 0;
    const bool pe = head.size() >= 2 && head[0] == 'M' && head[1] == 'Z';
    // The checks index `head` up to byte 63 without looking at its length, so a shorter file has
    // to stop here.
    if (head.size() < 64 && (elf || pe)) {
        *problem = Truncated(64, file.Size());
        return false;
    }
    const bool wantPe = format == ModuleFormat::Pe;
    if (elf && !wantPe) return CheckElf(file, head, problem);
    if (pe && wantPe) return CheckPe(file, head, problem);
    // A module in the other format gets its own message, apart from a file that is no module at
    // all.
    if (elf || pe) {
        *problem = std::string("a ") + (elf ? "ELF" : "PE") + " file; this host loads " +
                   (wantPe ? "PE DLLs" : "ELF shared libraries");
        return false;
    }
    *problem = std::string("not a module file: no ") + (wantPe ? "PE" : "ELF") + " header";
    return false;
}

// Loaders such as dlopen search the library directories for a name without a slash. The prefix
// ties it to the current directory: "mod.so" becomes "./mod.so", while "lib/mod.so" stays as it
// is.
std::string ModuleLoadPath(const std::string& path) {
    if (path.find('/') != std::string::npos) return path;
    return "./" + path;
}

}  // namespace plexa_host
