// Opening a module with the Windows loader: by its full path, with the
// module's own folder searched for the DLLs it depends on, and, when one of
// them cannot be found, saying which.
#include <windows.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "host/loader/module_file_check.h"
#include "host/loader/module_loader.h"
#include "host/text/system_error.h"

namespace plexa_host {

namespace {

// Paths arrive in the ANSI code page, as the C runtime hands main its arguments.
std::wstring Widen(const std::string& text) {
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

std::wstring FullPath(const std::wstring& path) {
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return path;
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), needed, &full[0], nullptr);
    if (length == 0 || length >= needed) return path;
    full.resize(length);
    return full;
}

bool FileExists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Reads `T` at `offset` of `image`; false when it does not lie inside.
template <typename T>
bool ReadAt(const std::vector<char>& image, uint64_t offset, T* out) {
    if (offset > image.size() || image.size() - offset < sizeof(T)) return false;
    std::memcpy(out, image.data() + offset, sizeof(T));
    return true;
}

// The file offset of a relative virtual address, through the section table.
bool RvaToOffset(const std::vector<char>& image, uint64_t sections, uint16_t count, uint32_t rva,
                 uint64_t* offset) {
    for (uint16_t i = 0; i < count; ++i) {
        IMAGE_SECTION_HEADER section;
        if (!ReadAt(image, sections + uint64_t{i} * sizeof(section), &section)) return false;
        const uint32_t size = section.Misc.VirtualSize > section.SizeOfRawData ? section.Misc.VirtualSize
                                                                               : section.SizeOfRawData;
        if (rva >= section.VirtualAddress && rva - section.VirtualAddress < size) {
            *offset = uint64_t{section.PointerToRawData} + (rva - section.VirtualAddress);
            return true;
        }
    }
    return false;
}

// The names of the DLLs that the PE file imports from, in table order;
// empty when the file cannot be read as one. Every offset is checked
// against the file before it is read.
std::vector<std::string> ImportedDllNames(const std::wstring& path) {
    std::vector<std::string> names;
    std::ifstream file(path.c_str(), std::ios::binary);
    if (!file) return names;
    const std::vector<char> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    IMAGE_DOS_HEADER dos;
    if (!ReadAt(image, 0, &dos) || dos.e_magic != IMAGE_DOS_SIGNATURE) return names;
    IMAGE_NT_HEADERS64 nt;
    const uint64_t ntOffset = static_cast<uint32_t>(dos.e_lfanew);
    if (!ReadAt(image, ntOffset, &nt) || nt.Signature != IMAGE_NT_SIGNATURE ||
        nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC ||
        nt.OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT)
        return names;
    const uint64_t sections =
        ntOffset + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) + nt.FileHeader.SizeOfOptionalHeader;
    const uint16_t count = nt.FileHeader.NumberOfSections;
    uint64_t descriptor = 0;
    const uint32_t importRva = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
    if (importRva == 0 || !RvaToOffset(image, sections, count, importRva, &descriptor)) return names;
    for (;; descriptor += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        IMAGE_IMPORT_DESCRIPTOR entry;
        if (!ReadAt(image, descriptor, &entry) || entry.Name == 0) break;
        uint64_t at = 0;
        if (!RvaToOffset(image, sections, count, entry.Name, &at) || at >= image.size()) break;
        const void* end = std::memchr(image.data() + at, '\0', image.size() - at);
        if (end == nullptr) break;
        names.emplace_back(image.data() + at, static_cast<const char*>(end));
    }
    return names;
}

// The first DLL that the module at `fullPath` imports and that is neither
// loaded, nor in the module's folder, nor on the search path; empty when
// each is somewhere (then one of theirs is missing).
std::string MissingDependency(const std::wstring& fullPath) {
    const size_t slash = fullPath.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? std::wstring() : fullPath.substr(0, slash + 1);
    for (const std::string& name : ImportedDllNames(fullPath)) {
        // Names of API sets are resolved by the system, not found as files.
        if (_strnicmp(name.c_str(), "api-ms-", 7) == 0 || _strnicmp(name.c_str(), "ext-ms-", 7) == 0)
            continue;
        const std::wstring wide = Widen(name);
        if (GetModuleHandleW(wide.c_str()) != nullptr || FileExists(folder + wide)) continue;
        wchar_t found[MAX_PATH];
        if (SearchPathW(nullptr, wide.c_str(), nullptr, MAX_PATH, found, nullptr) != 0) continue;
        return name;
    }
    return std::string();
}

}  // namespace

bool SharedLibrary::Open(const std::string& path, std::string* error) {
    Close();
    if (!CheckModuleFile(path, ModuleFormat::Pe, error)) return false;
    // The altered search path looks in the module's own folder first, and
    // needs the module named by its full path.
    const std::wstring full = FullPath(Widen(path));
    m_handle = LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (m_handle) return true;
    const DWORD code = GetLastError();
    *error = LastSystemErrorText();
    if (code == ERROR_MOD_NOT_FOUND && FileExists(full)) {
        const std::string missing = MissingDependency(full);
        *error += missing.empty()
                      ? " (a DLL that one of its DLLs needs is missing)"
                      : " (" + missing + ", which it needs, is neither beside it nor on the DLL search path)";
    }
    return false;
}

void* SharedLibrary::Symbol(const char* name) const {
    if (!m_handle) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m_handle), name));
}

void SharedLibrary::Close() {
    if (!m_handle) return;
    FreeLibrary(static_cast<HMODULE>(m_handle));
    m_handle = nullptr;
}

std::string DefaultModulePath() {
    constexpr char kModuleFileName[] = "qsv_norvclient.dll";
    char buffer[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    const std::string self(buffer, length);
    const size_t slash = self.find_last_of("\\/");
    if (slash == std::string::npos) return kModuleFileName;
    return self.substr(0, slash + 1) + kModuleFileName;
}

}  // namespace plexa_host
