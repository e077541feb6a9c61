// What plexa-host refuses before it runs anything: module files it can tell
// are damaged, chain files that would be half-read, and inputs past their
// size limit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/run/chain_file.h"
#include "host/loader/module_file_check.h"
#include "host/loader/module_loader.h"
#include "host/text/input_file.h"

namespace {

// Only joins the names and creates nothing, so the folder must already exist. Two tests that pass
// the same name share one file, and the later write replaces the earlier.
std::string Tmp(const std::string& name) { return std::string(PLEXA_TEST_TMP) + "/" + name; }

// A file that can't be opened gives an empty string, not an error, so a caller that needs real
// bytes has to check the size.
std::string ReadAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = Tmp(name);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before anyone opens the returned path.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// The built module with `bytes` written over it at `offset`.
std::string Patched(const std::string& module, size_t offset, const std::string& bytes) {
    std::string copy = module;
    // As many bytes go out as come in, so a patch that ends inside the module keeps its size and
    // every later offset. A patched case therefore can't be refused merely for being short.
    copy.replace(offset, bytes.size(), bytes);
    return copy;
}

}  // namespace

TEST(ModuleFileCheck, DamagedModulesAreNamedBeforeLoading) {
    const std::string module = ReadAll(PLEXA_MODULE_FILE);
    // The cases below cut and patch at fixed header offsets. An unreadable module would arrive
    // here as an empty string, and patching it at offset 18 would throw instead of failing with a
    // clear message.
    ASSERT_GT(module.size(), 4096u);
    struct Case {
        const char* name;
        std::string bytes;
        const char* says;
    };
    // The patches hit ELF header fields: byte 4 is the class, byte 5 the byte order, bytes 16-17
    // the file type and 18-19 the machine, low byte first, so b7 00 reads as 0x00B7, AArch64.
    // Two-byte patches give their length explicitly because a plain literal would stop at the zero
    // byte. Ten bytes of the module still start with the ELF mark and count as truncated, while an
    // empty file has no mark at all.
    const std::vector<Case> cases = {
        {"half.so", module.substr(0, module.size() / 2), "truncated"},
        {"most.so", module.substr(0, module.size() - 1), "truncated"},
        {"headers_only.so", module.substr(0, 100), "truncated"},
        {"ten_bytes.so", module.substr(0, 10), "truncated"},
        {"empty.so", "", "no ELF header"},
        {"text.so", "not a library at all\n", "no ELF header"},
        {"aarch64.so", Patched(module, 18, std::string("\xb7\x00", 2)),
         "built for AArch64, this host runs on"},
        {"riscv.so", Patched(module, 18, std::string("\xf3\x00", 2)), "built for RISC-V"},
        {"class32.so", Patched(module, 4, "\x01"), "32-bit class"},
        {"bigendian.so", Patched(module, 5, "\x02"), "big-endian"},
        {"executable.so", Patched(module, 16, std::string("\x02\x00", 2)), "not a shared library"},
        {"pe.so", "MZ" + std::string(200, '\0'), "this host loads ELF shared libraries"},
    };
    for (const Case& c : cases) {
        const std::string path = Write(c.name, c.bytes);
        std::string problem;
        EXPECT_FALSE(plexa_host::CheckModuleFile(path, plexa_host::ModuleFormat::Elf, &problem)) << c.name;
        EXPECT_NE(problem.find(c.says), std::string::npos) << c.name << ": " << problem;
        // The loader refuses it with the same reason and does not touch the file's pages.
        plexa_host::NorvClientModule loaded;
        std::string error;
        EXPECT_FALSE(loaded.Load(path, &error)) << c.name;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
    }

    std::string problem;
    // The untouched module must pass, otherwise a checker that refused everything would satisfy
    // all the cases above.
    EXPECT_TRUE(plexa_host::CheckModuleFile(PLEXA_MODULE_FILE, plexa_host::ModuleFormat::Elf, &problem))
        << problem;
    // A missing file and a folder are reported in the system's own error words, so they can't be
    // mistaken for a damaged module.
    EXPECT_FALSE(plexa_host::CheckModuleFile(Tmp("absent.so"), plexa_host::ModuleFormat::Elf, &problem));
    EXPECT_NE(problem.find("No such file or directory"), std::string::npos) << problem;
    EXPECT_FALSE(plexa_host::CheckModuleFile(PLEXA_TEST_TMP, plexa_host::ModuleFormat::Elf, &problem));
    EXPECT_NE(problem.find("Is a directory"), std::string::npos) << problem;
}

TEST(ModuleFileCheck, PeHeadersAreCheckedTheSameWay) {
    // A minimal PE DLL header: the PE signature at 0x40, x86-64, one section.
    std::string pe(0x200, '\0');
    pe[0] = 'M';
    pe[1] = 'Z';
    // The little-endian value at 0x3C is the offset of the PE signature. The string starts as
    // zeros, so setting the low byte alone gives 0x40.
    pe[0x3C] = 0x40;
    pe.replace(0x40, 4, std::string("PE\0\0", 4));
    // The file header follows the four signature bytes, at 0x44. Its first field is the machine,
    // low byte first: 64 86 reads as 0x8664.
    pe[0x44] = '\x64';
    pe[0x45] = '\x86';
    pe[0x46] = 1;  // one section
    // With an optional header of size zero the section table starts right after the 20-byte file
    // header: 0x44 + 20 = 0x58.
    pe[0x54] = 0;  // no optional header
    pe[0x56] = 0;
    pe[0x57] = 0x20;  // IMAGE_FILE_DLL
    // Section table at 0x58: raw data of 0x100 bytes at 0x100.
    pe[0x58 + 16 + 1] = 0x01;
    // Setting the second byte to 1 makes each field 0x0100, so the section ends at 0x100 + 0x100 =
    // 0x200, exactly the size of the file.
    pe[0x58 + 20 + 1] = 0x01;
    std::string problem;
    EXPECT_TRUE(plexa_host::CheckModuleFile(Write("good.dll", pe), plexa_host::ModuleFormat::Pe, &problem))
        << problem;
    // At 0x180 bytes all headers are still whole, but the section's data runs to 0x200, so only a
    // check of the section extents can notice the cut.
    EXPECT_FALSE(plexa_host::CheckModuleFile(Write("cut.dll", pe.substr(0, 0x180)),
                                             plexa_host::ModuleFormat::Pe, &problem));
    EXPECT_NE(problem.find("truncated"), std::string::npos) << problem;
    std::string arm = pe;
    arm[0x44] = '\x64';
    arm[0x45] = '\xAA';
    EXPECT_FALSE(plexa_host::CheckModuleFile(Write("arm.dll", arm), plexa_host::ModuleFormat::Pe, &problem));
    EXPECT_NE(problem.find("built for ARM64"), std::string::npos) << problem;
    // The caller chooses the format and it is not detected from the file, so a sound ELF module is
    // refused when PE is asked for.
    EXPECT_FALSE(plexa_host::CheckModuleFile(PLEXA_MODULE_FILE, plexa_host::ModuleFormat::Pe, &problem));
    EXPECT_NE(problem.find("this host loads PE DLLs"), std::string::npos) << problem;
}

TEST(ModuleFileCheck, ABareNameIsAFileInTheCurrentFolder) {
    // Only a name without a slash gets the prefix, because dlopen searches its library path for
    // such names and takes any name with a slash as a path.
    EXPECT_EQ(plexa_host::ModuleLoadPath("half.so"), "./half.so");
    EXPECT_EQ(plexa_host::ModuleLoadPath("./half.so"), "./half.so");
    EXPECT_EQ(plexa_host::ModuleLoadPath("/opt/m/q.so"), "/opt/m/q.so");
    EXPECT_EQ(plexa_host::ModuleLoadPath("lib/q.so"), "lib/q.so");

    // A system library's bare name is not looked up on the library path.
    char here[4096];
    // The working folder belongs to the whole process. It is saved here and restored at the end,
    // and the checks in between are EXPECT so that a failing one doesn't return early and leave
    // later tests in the wrong folder.
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(PLEXA_TEST_TMP), 0);
    plexa_host::NorvClientModule system, local;
    std::string error;
    EXPECT_FALSE(system.Load("libc.so.6", &error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    // The module is read after the change of folder, so PLEXA_MODULE_FILE must be an absolute
    // path; a relative one would produce an empty copy.
    std::ofstream("bare_module.so", std::ios::binary) << ReadAll(PLEXA_MODULE_FILE);
    EXPECT_TRUE(local.Load("bare_module.so", &error)) << error;
    ASSERT_EQ(chdir(here), 0);
}

namespace {

// The first argument lands inside <plugin>, the second after it as a child of <chain>, so a case
// picks the level at which its repeated element or attribute appears.
std::string ChainText(const std::string& argsAndMore, const std::string& rootTail = "") {
    return R"(<chain service="norvclient"><pub><AppInfo AppName="a" AppID="1" SvrName="s" SvrID="2"/></pub>)"
           "<plugin>" +
           argsAndMore + "</plugin>" + rootTail + "</chain>";
}

}  // namespace

TEST(ChainRefusals, WhatWouldBeHalfReadIsRefused) {
    struct Case {
        const char* name;
        std::string text;
        const char* says;
    };
    // In each case a lookup by name could return just one of two values, such as 10 or 20 for
    // send_num, and silently drop the other.
    const std::vector<Case> cases = {
        {"duplicate_arg", ChainText(R"(<args send_num="10" send_num="20"/>)"),
         "<chain>/<plugin>/<args> has the attribute 'send_num' more than once"},
        {"duplicate_in_sub", ChainText(R"(<args/><sub id="1" id="2"/>)"), "<sub> has the attribute 'id'"},
        {"duplicate_root", R"(<chain service="a" service="b"><pub><AppInfo/></pub><plugin/></chain>)",
         "<chain> has the attribute 'service' more than once"},
        {"duplicate_answer", ChainText("<args/>", R"(<answer workers="1" workers="2"/>)"),
         "<answer> has the attribute 'workers'"},
        {"two_args", ChainText(R"(<args send_num="10"/><args send_num="20"/>)"),
         "<plugin> has more than one <args> element"},
        {"two_bridges", ChainText("<args/>", R"(<bridge subject="a"/><bridge subject="b"/>)"),
         "<chain> has more than one <bridge> element"},
    };
    for (const Case& c : cases) {
        plexa_host::Chain chain;
        std::string error;
        const std::string path = Write(std::string(c.name) + ".xml", c.text);
        EXPECT_FALSE(plexa_host::LoadChain(path, {}, {}, &chain, &error)) << c.name;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find(path), std::string::npos) << c.name << ": " << error;
    }
    // The same shapes once each load.
    plexa_host::Chain chain;
    std::string error;
    EXPECT_TRUE(plexa_host::LoadChain(
        Write("once.xml", ChainText(R"(<args send_num="10"/><sub id="1"/>)", R"(<bridge subject="a"/>)")), {},
        {}, &chain, &error))
        << error;
}

TEST(InputLimits, EndlessAndHugeInputsAreRefusedAtTheLimit) {
    std::string text, error;
    // /dev/zero never ends and reports no useful size, so the limit has to be applied while
    // reading. Without a fourth argument it is 16 MiB.
    EXPECT_FALSE(plexa_host::ReadInputFile("/dev/zero", &text, &error));
    EXPECT_NE(error.find("larger than the limit of 16 MiB"), std::string::npos) << error;
    EXPECT_TRUE(text.empty());

    // At the limit it is read; one byte more is refused.
    const std::string limitFile = Write("limit.bin", std::string(1000, 'x'));
    EXPECT_TRUE(plexa_host::ReadInputFile(limitFile, &text, &error, 1000)) << error;
    EXPECT_EQ(text.size(), 1000u);
    EXPECT_FALSE(plexa_host::ReadInputFile(limitFile, &text, &error, 999));

    plexa_host::Chain chain;
    // The chain loader is held to the same limit and puts its own prefix and the path before the
    // reason.
    EXPECT_FALSE(plexa_host::LoadChain("/dev/zero", {}, {}, &chain, &error));
    EXPECT_NE(error.find("chain file /dev/zero: larger than the limit"), std::string::npos) << error;
}
