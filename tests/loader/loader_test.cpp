// The Windows loader: a module is loaded by its full path with its own folder
// searched for the DLLs it needs, wherever the host runs from, and a missing
// DLL is named. The probe runs from a folder without plexa_os.dll, as
// plexa-host may, so only the module's folder can supply it.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

std::wstring Wide(const std::string& text) {
    std::wstring wide;
    for (char c : text)
        wide.push_back(c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return wide;
}

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = Wide(PLEXA_LOADER_TMP);
        for (const wchar_t* folder : {L"", L"\\probe", L"\\module", L"\\elsewhere"}) {
            CreateDirectoryW((m_root + folder).c_str(), nullptr);
        }
        ASSERT_TRUE(Copy(PLEXA_PROBE_FILE, L"\\probe\\loader_probe.exe"));
        ASSERT_TRUE(Copy(PLEXA_MODULE_FILE, L"\\module\\qsv_norvclient.dll"));
        ASSERT_TRUE(Copy(PLEXA_OS_FILE, L"\\module\\plexa_os.dll"));
        DeleteFileW((m_root + L"\\probe\\plexa_os.dll").c_str());
    }

    bool Copy(const std::string& from, const std::wstring& to) {
        return CopyFileW(Wide(from).c_str(), (m_root + to).c_str(), FALSE) != 0;
    }

    // Runs the probe with `module` from the folder `cwd`; what it wrote.
    std::string Probe(const std::wstring& module, const std::wstring& cwd) {
        const std::wstring result = m_root + L"\\result.txt";
        DeleteFileW(result.c_str());
        std::wstring command =
            L"\"" + m_root + L"\\probe\\loader_probe.exe\" \"" + module + L"\" \"" + result + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, cwd.c_str(), &startup,
                            &process))
            return "probe not started";
        WaitForSingleObject(process.hProcess, 60000);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        std::ifstream file(result.c_str(), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }

    std::wstring m_root;
};

TEST_F(LoaderTest, TheModuleFolderSuppliesItsDllsWhereverTheHostRuns) {
    const std::string loaded = "loaded com.orvane.plexa.norvclient";
    EXPECT_EQ(Probe(m_root + L"\\module\\qsv_norvclient.dll", m_root + L"\\elsewhere"), loaded);
    // A relative path, from the folder above the module's.
    EXPECT_EQ(Probe(L"module\\qsv_norvclient.dll", m_root), loaded);
    EXPECT_EQ(Probe(L"..\\module\\qsv_norvclient.dll", m_root + L"\\elsewhere"), loaded);
}

TEST_F(LoaderTest, AMissingDllIsNamed) {
    ASSERT_TRUE(DeleteFileW((m_root + L"\\module\\plexa_os.dll").c_str()));
    const std::string result = Probe(m_root + L"\\module\\qsv_norvclient.dll", m_root + L"\\elsewhere");
    EXPECT_EQ(result.rfind("error cannot load the module ", 0), 0u) << result;
    EXPECT_NE(result.find("(plexa_os.dll, which it needs, is neither beside it nor on the DLL search path)"),
              std::string::npos)
        << result;
}

TEST_F(LoaderTest, AMissingModuleIsNotBlamedOnADll) {
    const std::string result = Probe(m_root + L"\\module\\no_such_module.dll", m_root + L"\\elsewhere");
    EXPECT_EQ(result.rfind("error cannot load the module ", 0), 0u) << result;
    EXPECT_EQ(result.find("which it needs"), std::string::npos) << result;
}

}  // namespace
