// The module as a host sees it: the built file loaded with dlopen (LoadLibrary on Windows), the
// exports found by name, and every operation called by its slot number
// through the raw virtual table. Nothing of the module's C++ classes is used
// here, so a moved slot shows up as a failure.
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "host/config/config_document.h"
#include "host/esb/esb_message.h"
#include "host/esb/message_factory.h"
#include "host/pack/management_record.h"
#include "host/pack/pack_service.h"
#include "host/pack/record_packer.h"
#include "host/pack/record_unpacker.h"
#include "interfaces/plugin_info.h"
#include "interfaces/service_ids.h"
#include "tests/core/core_fakes.h"
#include "tests/core/vtable_call.h"

#ifndef PLEXA_MODULE_PATH
#error "PLEXA_MODULE_PATH names the built module file"
#endif

// The platform's loader, as a host would call it.
namespace {
#if defined(_WIN32)
// The DLL sits next to the test program, where LoadLibrary looks first.
void* OpenModule() { return reinterpret_cast<void*>(LoadLibraryA("qsv_norvclient.dll")); }
// A missing name gives null here, as dlsym does below, and the export test relies on that. The
// function pointer goes out as void* so that both platforms share one signature and callers cast
// once.
void* ModuleSymbol(void* module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}
void CloseModule(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }
std::string LoaderError() { return "LoadLibrary error " + std::to_string(GetLastError()); }
#else
// RTLD_NOW resolves the module's undefined symbols while loading, so a missing one fails here with
// a loader message and not in the middle of a later call. RTLD_LOCAL keeps its names out of the
// global scope, which is why lookups need the handle.
void* OpenModule() { return dlopen(PLEXA_MODULE_PATH, RTLD_NOW | RTLD_LOCAL); }
void* ModuleSymbol(void* module, const char* name) { return dlsym(module, name); }
void CloseModule(void* module) { dlclose(module); }
// Call this only straight after a failed dlopen: dlerror hands out its text once and then returns
// null, which std::string cannot take. The stream after an ASSERT is evaluated only on failure, so
// the use in SetUpTestSuite meets this.
std::string LoaderError() { return dlerror(); }
#endif
}  // namespace

namespace {

using core_fakes::CallLogPacker;
using core_fakes::FixedRequest;
using core_fakes::RecordingNeighbour;
using core_fakes::TouchCountingMessage;
using vtable_call::Slot;

// IKnown
constexpr size_t kQueryInterface = 0, kAddRef = 1, kRelease = 2;
// IMessageService
constexpr size_t kDeliver = 3, kSetPrevious = 4, kSetNext = 5, kUnlink = 6, kGetName = 7, kSetName = 8,
                 kGetStatus = 9, kStatusHookA = 10, kStatusHookB = 11, kSetOtherDependency = 12,
                 kInitialise = 13, kStart = 14, kStop = 15, kHandleManagement = 18, kForward = 20;
// IIoC
constexpr size_t kSetConfigNode = 3, kSetDependency = 4;
// IManager
constexpr size_t kMgrHandleManagement = 3, kProbe = 4, kNotify = 5;

// "Mmm dd yyyy": English month, day in two places (a blank before a single
// digit), four-digit year.
bool IsCompilerDate(const std::string& date) {
    // The twelve names stand three letters apart, so a real month is found at a multiple of 3:
    // "Feb" at 3, "Dec" at 33. A piece that straddles two names, such as "anF" at 1, fails the
    // remainder test.
    static const std::string kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
    if (date.size() != 11 || date[3] != ' ' || date[6] != ' ') return false;
    const size_t month = kMonths.find(date.substr(0, 3));
    if (month == std::string::npos || month % 3 != 0) return false;
    // A single digit must come with the blank, so " 7" passes while "07" and " 0" do not.
    const bool blankDay = date[4] == ' ' && date[5] >= '1' && date[5] <= '9';
    // Covers 10 to 31: with a leading 3 the second digit may only be 0 or 1. The day is not
    // compared with the month's length, so "Feb 30" would pass.
    const bool twoDigitDay = date[4] >= '1' && date[4] <= '3' && date[5] >= '0' && date[5] <= '9' &&
                             (date[4] < '3' || date[5] <= '1');
    if (!blankDay && !twoDigitDay) return false;
    for (size_t i = 7; i < 11; ++i) {
        if (date[i] < '0' || date[i] > '9') return false;
    }
    return true;
}

// Loads the module once for the whole suite and looks the four entry points up again before each
// test. The tests share only the handle; services are created and released inside the test that
// uses them, while their code is still mapped.
class AbiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        handle = OpenModule();
        // A failed ASSERT leaves only this function, so SetUp checks the handle again before it
        // looks up names.
        ASSERT_NE(handle, nullptr) << LoaderError();
    }
    static void TearDownTestSuite() {
        // The null check covers a load that failed; dlclose must not be given a null handle.
        if (handle != nullptr) CloseModule(handle);
        handle = nullptr;
    }

    // A fatal failure here keeps the test body from running, so the tests can call the four
    // pointers without checking them again.
    void SetUp() override {
        ASSERT_NE(handle, nullptr);
        // The lookup returns a bare address and the cast is not checked: if an export's signature
        // changes, its PFN type must change with it, or the call passes wrong arguments without a
        // compile error.
        info = reinterpret_cast<PFN_GetNorvClientInfo>(ModuleSymbol(handle, "GetNorvClientInfo"));
        init = reinterpret_cast<PFN_GetNorvClientInit>(ModuleSymbol(handle, "GetNorvClientInit"));
        instance = reinterpret_cast<PFN_GetNorvClientInstance>(ModuleSymbol(handle, "GetNorvClientInstance"));
        depend = reinterpret_cast<PFN_GetNorvClientDependSvr>(ModuleSymbol(handle, "GetNorvClientDependSvr"));
        ASSERT_NE(info, nullptr);
        ASSERT_NE(init, nullptr);
        ASSERT_NE(instance, nullptr);
        ASSERT_NE(depend, nullptr);
    }

    // Calls slot 0 and returns what the module wrote. The out pointer starts as 0x1, so a refused
    // query passes the nullptr checks only if the module really clears it; leaving it untouched
    // would fail. Tests do not release the pointers they get from here.
    static void* Query(void* object, const char* id, int32_t* result) {
        void* out = reinterpret_cast<void*>(0x1);
        *result = Slot<int32_t>(object, kQueryInterface, id, &out);
        return out;
    }

    static void* handle;
    PFN_GetNorvClientInfo info = nullptr;
    PFN_GetNorvClientInit init = nullptr;
    PFN_GetNorvClientInstance instance = nullptr;
    PFN_GetNorvClientDependSvr depend = nullptr;
};

void* AbiTest::handle = nullptr;

// The names follow the Itanium C++ scheme: C1 and C2 are constructors, _ZTV is a virtual table. A
// toolchain with another scheme never produces them, so there the test passes whatever is
// exported.
TEST_F(AbiTest, OnlyTheEntryFunctionsAreExported) {
    // Mangled names of the core and client classes stay inside the module.
    for (const char* hidden :
         {"_ZN19CMessageServiceImplC2Ev", "_ZN19CMessageServiceImpl7ForwardEP11IEsbMessageP15IMessageService",
          "_ZN11CNorvClientC1Ev", "_ZTV19CMessageServiceImpl", "_ZTV11CNorvClient"}) {
        EXPECT_EQ(ModuleSymbol(handle, hidden), nullptr) << hidden;
    }
}

// The record is filled with 0xA5 first, so bytes the module leaves alone can be told from bytes it
// writes. Clearing the record or copying a whole structure over it would change bytes 12 to 15 and
// fail.
TEST_F(AbiTest, DescriptorAtIndexZero) {
    PluginInfo record;
    std::memset(&record, 0xA5, sizeof(record));
    ASSERT_EQ(info(0, &record), 1);
    EXPECT_STREQ(record.lpServiceId, "com.orvane.plexa.norvclient");
    EXPECT_EQ(record.nVersion, 20080124);
    // The same value as the decimal check above: 0x0132 is 306 and 0x65FC is 26108, and 306 *
    // 65536 + 26108 = 20080124.
    EXPECT_EQ(record.nVersion, 0x013265FC);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&record);
    for (int i = 12; i < 16; ++i) EXPECT_EQ(bytes[i], 0xA5) << "byte " << i << " is the caller's";
    // The descriptor must carry the very addresses of the exports, so a host reaches the same
    // functions whether it goes by name or through the record.
    EXPECT_EQ(reinterpret_cast<void*>(record.lpfnInit), ModuleSymbol(handle, "GetNorvClientInit"));
    EXPECT_EQ(reinterpret_cast<void*>(record.lpfnInstance), ModuleSymbol(handle, "GetNorvClientInstance"));
    EXPECT_EQ(reinterpret_cast<void*>(record.lpfnDependSvr), ModuleSymbol(handle, "GetNorvClientDependSvr"));
    ASSERT_NE(record.lpBuildDate, nullptr);
    EXPECT_TRUE(IsCompilerDate(record.lpBuildDate)) << record.lpBuildDate;
    // The same constant texts on every call.
    PluginInfo again{};
    ASSERT_EQ(info(0, &again), 1);
    // EXPECT_EQ on two char pointers compares addresses, unlike EXPECT_STREQ above, so a text
    // built anew for each call would fail here.
    EXPECT_EQ(again.lpServiceId, record.lpServiceId);
    EXPECT_EQ(again.lpBuildDate, record.lpBuildDate);

    // With no record to fill, the index alone decides the answer, so a host can ask whether an
    // index exists.
    EXPECT_EQ(info(0, nullptr), 1);
}

// Both out-of-range neighbours of 0 and the extremes of int32_t are tried. The reference copy is
// made with memcpy because plain assignment need not copy padding, and memcmp compares the padding
// too.
TEST_F(AbiTest, OtherIndexesAnswerZeroAndTouchNothing) {
    for (int32_t index : {1, -1, 2, INT_MIN, INT_MAX}) {
        SCOPED_TRACE("index " + std::to_string(index));
        PluginInfo record;
        std::memset(&record, 0x5A, sizeof(record));
        PluginInfo before;
        std::memcpy(&before, &record, sizeof(record));
        EXPECT_EQ(info(index, &record), 0);
        EXPECT_EQ(std::memcmp(&before, &record, sizeof(record)), 0);
        EXPECT_EQ(info(index, nullptr), 0);
    }
}

TEST_F(AbiTest, DependencyIsTheMessageFactoryAlways) {
    const char* first = depend();
    EXPECT_STREQ(first, "com.orvane.plexa.esbmessagefactory");
    // Address comparison again: the second call must return the same text object, not just equal
    // characters.
    EXPECT_EQ(depend(), first);
    // The init entry has to cope with four null arguments and still answer 0.
    EXPECT_EQ(init(nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(AbiTest, TwoServicesFromTheDescriptorAnswerQueriesBySlot) {
    PluginInfo record{};
    ASSERT_EQ(info(0, &record), 1);
    void* a = record.lpfnInstance();
    void* b = record.lpfnInstance();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The entry creates a new service per call, so two instances can live side by side.
    EXPECT_NE(a, b);
    for (void* service : {a, b}) {
        int32_t result = 0;
        // The message-service identifier and the service's own one both lead back to the pointer
        // that the instance entry returned.
        EXPECT_EQ(Query(service, "com.orvane.plexa.messageservice", &result), service);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(Query(service, record.lpServiceId, &result), service);
        EXPECT_EQ(result, 1);
        // Each facet has its own address and thus its own virtual table. Slot 3 is kDeliver on the
        // service, kSetConfigNode on this facet and kMgrHandleManagement on the manager, so a slot
        // number means something only together with the right pointer.
        void* ioc = Query(service, "com.orvane.plexa.IoC", &result);
        ASSERT_NE(ioc, nullptr);
        void* mgr = Query(service, "com.orvane.plexa.Manager", &result);
        ASSERT_NE(mgr, nullptr);
        EXPECT_NE(ioc, service);
        EXPECT_NE(mgr, service);
        EXPECT_NE(ioc, mgr);
        EXPECT_EQ(Query(service, "com.orvane.plexa.Managerx", &result), nullptr);
        EXPECT_EQ(result, 0);

        // A facet knows the service's own identifier and its own facet identifier. It knows
        // neither the other facet nor the message-service identifier, so a host has to go back
        // through the service to get from one facet to the other.
        EXPECT_EQ(Query(ioc, "com.orvane.plexa.norvclient", &result), service);
        EXPECT_EQ(Query(ioc, "com.orvane.plexa.IoC", &result), ioc);
        EXPECT_EQ(Query(ioc, "com.orvane.plexa.Manager", &result), nullptr);
        EXPECT_EQ(Query(ioc, "com.orvane.plexa.messageservice", &result), nullptr);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(Query(mgr, "com.orvane.plexa.norvclient", &result), service);
        EXPECT_EQ(Query(mgr, "com.orvane.plexa.Manager", &result), mgr);
        EXPECT_EQ(Query(mgr, "com.orvane.plexa.IoC", &result), nullptr);
        EXPECT_EQ(result, 0);
    }
    // The two services share nothing: facets are per service.
    int32_t result = 0;
    EXPECT_NE(Query(a, "com.orvane.plexa.IoC", &result), Query(b, "com.orvane.plexa.IoC", &result));
    // One Release ends the service although many queries succeeded: the queries leave no
    // references for the caller to give back.
    EXPECT_EQ(Slot<int32_t>(a, kRelease), 1);
    EXPECT_EQ(Slot<int32_t>(b, kRelease), 1);
}

TEST_F(AbiTest, ServiceOperationsBySlot) {
    void* service = instance();
    ASSERT_NE(service, nullptr);
    // AddRef answers 1 on a fresh service, and the single Release at the end of the test still
    // ends it, so the two are not a counted pair.
    EXPECT_EQ(Slot<int32_t>(service, kAddRef), 1);

    const char* name = Slot<const char*>(service, kSetName, "abi-service");
    EXPECT_STREQ(name, "abi-service");
    // GetName must return the same address that SetName returned, so this is the service's stored
    // text and not a copy.
    EXPECT_EQ(Slot<const char*>(service, kGetName), name);
    const std::string longName(300, 'q');
    // A name of 300 characters is cut to its first 261; the text is shortened, not refused.
    EXPECT_EQ(std::string(Slot<const char*>(service, kSetName, longName.c_str())), longName.substr(0, 261));

    EXPECT_EQ(Slot<int32_t>(service, kGetStatus), 0);
    EXPECT_EQ(Slot<int32_t>(service, kStatusHookA), 0);
    EXPECT_EQ(Slot<int32_t>(service, kStatusHookB), 0);
    EXPECT_EQ(Slot<int32_t>(service, kSetOtherDependency, "com.orvane.plexa.other", nullptr, nullptr), 0);

    // Not initialised: no worker set, so the message stays with the caller.
    TouchCountingMessage message;
    // The neighbours answer a delivery with the number given here, so the value that comes back
    // from kForward tells which of them got the message: 5 for previous, 7 for next.
    RecordingNeighbour previous(5);
    RecordingNeighbour next(7);
    // The casts hand over interface pointers, because a raw table call has no declared parameter
    // types to convert to. A nonzero answer means refused, and zero touches show that the refusal
    // did not release or read the message.
    EXPECT_NE(Slot<int32_t>(service, kDeliver, static_cast<IEsbMessage*>(&message),
                            static_cast<IMessageService*>(&previous)),
              0);
    EXPECT_EQ(message.touches, 0);

    EXPECT_EQ(Slot<int32_t>(service, kSetPrevious, static_cast<IMessageService*>(&previous)), 0);
    EXPECT_EQ(Slot<int32_t>(service, kSetNext, static_cast<IMessageService*>(&next)), 0);
    IEsbMessage* m = &message;
    // The last argument sets the direction. Null sends the message to the next neighbour (7), the
    // next neighbour sends it back to the previous one (5), and a service that is neither gives 1.
    // In both deliveries the service names itself as sender.
    EXPECT_EQ(Slot<int32_t>(service, kForward, m, static_cast<IMessageService*>(nullptr)), 7);
    ASSERT_EQ(next.deliveries.size(), 1u);
    EXPECT_EQ(next.deliveries[0].message, m);
    EXPECT_EQ(next.deliveries[0].sender, service);
    EXPECT_EQ(Slot<int32_t>(service, kForward, m, static_cast<IMessageService*>(&next)), 5);
    ASSERT_EQ(previous.deliveries.size(), 1u);
    EXPECT_EQ(previous.deliveries[0].sender, service);
    RecordingNeighbour stranger;
    EXPECT_EQ(Slot<int32_t>(service, kForward, m, static_cast<IMessageService*>(&stranger)), 1);
    EXPECT_EQ(message.touches, 0);

    // Unlinking joins the two neighbours: previous gets next as its new next, and next gets
    // previous as its new previous. The lists hold the calls made since construction, so a single
    // entry also shows that linking did not call back.
    EXPECT_EQ(Slot<int32_t>(service, kUnlink), 0);
    EXPECT_EQ(previous.nextCalls, std::vector<IMessageService*>{&next});
    EXPECT_EQ(next.previousCalls, std::vector<IMessageService*>{&previous});
    EXPECT_TRUE(previous.previousCalls.empty());
    EXPECT_TRUE(next.nextCalls.empty());

    // No nodes injected: the base part of Initialise reports both.
    testing::internal::CaptureStderr();
    Slot<int32_t>(service, kInitialise);
    const std::string reports = testing::internal::GetCapturedStderr();
    // Both reports are searched as one text, so they must follow each other directly and in this
    // order. Other output before or after them is allowed.
    EXPECT_NE(reports.find("Assertion failed: m_lpCoPub, file Class/service_impl, line 388\n"
                           "Assertion failed: m_lpConfig, file Class/service_impl, line 389\n"),
              std::string::npos)
        << reports;

    FixedRequest unknown(99);
    CallLogPacker untouched;
    EXPECT_EQ(Slot<int32_t>(service, kHandleManagement, static_cast<IRecordUnpacker*>(&unknown),
                            static_cast<IRecordPacker*>(&untouched), static_cast<void*>(nullptr)),
              -1);
    // An unknown function number is refused after reading function_id alone, and nothing is
    // written to the answer, not even a column definition.
    EXPECT_EQ(unknown.names, std::vector<std::string>{"function_id"});
    EXPECT_TRUE(untouched.log.empty());

    EXPECT_EQ(Slot<int32_t>(service, kRelease), 1);
}

TEST_F(AbiTest, FacetOperationsBySlot) {
    void* service = instance();
    ASSERT_NE(service, nullptr);
    int32_t result = 0;
    void* ioc = Query(service, "com.orvane.plexa.IoC", &result);
    void* mgr = Query(service, "com.orvane.plexa.Manager", &result);
    ASSERT_NE(ioc, nullptr);
    ASSERT_NE(mgr, nullptr);

    // Counting on a facet has no effect on the service's life: after this Release both the facet
    // and the service are used on.
    EXPECT_EQ(Slot<int32_t>(ioc, kAddRef), 1);
    EXPECT_EQ(Slot<int32_t>(ioc, kRelease), 1);
    plexa_host::ConfigDocument document;
    std::string error;
    ASSERT_TRUE(document.LoadText("<config><plugin/><other/></config>", "abi test", &error)) << error;
    plexa_host::ConfigNode* plugin = document.Find("config/plugin");
    plexa_host::ConfigNode* ignored = document.Find("config/other");
    EXPECT_EQ(Slot<int32_t>(ioc, kSetConfigNode, "plugin", static_cast<IConfigNode*>(plugin),
                            static_cast<void*>(nullptr)),
              1);
    EXPECT_EQ(plugin->RefCount(), 1);
    // The kind is compared with regard to case, so "Plugin" is not "plugin". The call still
    // answers 1, which makes the reference count the only sign that the node was ignored.
    EXPECT_EQ(Slot<int32_t>(ioc, kSetConfigNode, "Plugin", static_cast<IConfigNode*>(ignored),
                            static_cast<void*>(nullptr)),
              1);
    EXPECT_EQ(ignored->RefCount(), 0);
    EXPECT_EQ(Slot<int32_t>(ioc, kSetDependency, "com.orvane.plexa.unknown", static_cast<IKnown*>(nullptr),
                            static_cast<void*>(nullptr)),
              1);

    // The plug-in node is in, the public node is not: only 388 is reported.
    testing::internal::CaptureStderr();
    Slot<int32_t>(service, kInitialise);
    const std::string reports = testing::internal::GetCapturedStderr();
    EXPECT_NE(reports.find("line 388\n"), std::string::npos) << reports;
    EXPECT_EQ(reports.find("line 389\n"), std::string::npos) << reports;

    EXPECT_EQ(Slot<int32_t>(mgr, kAddRef), 1);
    EXPECT_EQ(Slot<int32_t>(mgr, kRelease), 1);
    EXPECT_EQ(Slot<int32_t>(mgr, kProbe), 1);
    // Events 1 and 2 are left out because they would start and stop the service. Known or not, an
    // event is answered with 1, so a host cannot tell from the answer whether anything ran.
    for (int32_t event : {0, 3, 4, 5, -1}) {
        EXPECT_EQ(
            Slot<int32_t>(mgr, kNotify, event, static_cast<void*>(nullptr), static_cast<void*>(nullptr)), 1);
    }
    FixedRequest unknown(-1);
    CallLogPacker untouched;
    EXPECT_EQ(Slot<int32_t>(mgr, kMgrHandleManagement, static_cast<IRecordUnpacker*>(&unknown),
                            static_cast<IRecordPacker*>(&untouched), static_cast<void*>(nullptr)),
              -1);
    EXPECT_TRUE(untouched.log.empty());

    // Function 0 answers the list of functions. The log starts with two column definitions (D),
    // followed by a number (I) and a name (T) per function: 2 + 3 * 2 = 8 entries.
    FixedRequest list(0);
    CallLogPacker answer;
    EXPECT_EQ(Slot<int32_t>(mgr, kMgrHandleManagement, static_cast<IRecordUnpacker*>(&list),
                            static_cast<IRecordPacker*>(&answer), static_cast<void*>(nullptr)),
              0);
    EXPECT_EQ(answer.log[0], "D function_id S 255 4");
    EXPECT_EQ(answer.log[1], "D function_name S 255 4");
    EXPECT_EQ(answer.log[2], "I 0");
    EXPECT_EQ(answer.log[3], "T mf_GetFuncList");
    EXPECT_EQ(answer.log[4], "I 1");
    EXPECT_EQ(answer.log[5], "T GetMsgsInQ");
    // The client's own function follows as number 2 (its name is the client's).
    ASSERT_EQ(answer.log.size(), 8u);
    EXPECT_EQ(answer.log[6], "I 2");
    // rfind with start position 0 can match only at the beginning, so this checks the prefix and
    // leaves the name open.
    EXPECT_EQ(answer.log[7].rfind("T ", 0), 0u);

    EXPECT_EQ(Slot<int32_t>(service, kRelease), 1);
}

// A whole life through the slots with the real host side: inject, name,
// link, initialise through the descriptor, deliver, start, ask, stop, end.
TEST_F(AbiTest, LifeCycleBySlot) {
    // The factory, the pack service and the document are locals that outlive the service, since it
    // is released explicitly before they go out of scope.
    plexa_host::CMessageFactory factory;
    plexa_host::PackService packService;
    plexa_host::ConfigDocument document;
    std::string error;
    ASSERT_TRUE(
        document.LoadText("<config><pub><AppInfo AppName='abi' AppID='0001' SvrName='svr' SvrID='0002'/>"
                          "</pub><plugin><args thread_num='2' send_flag='2' sendthread_num='1'/>"
                          "</plugin></config>",
                          "abi life", &error))
        << error;
    PluginInfo record{};
    ASSERT_EQ(info(0, &record), 1);
    void* service = record.lpfnInstance();
    ASSERT_NE(service, nullptr);
    int32_t result = 0;
    void* ioc = Query(service, "com.orvane.plexa.IoC", &result);
    void* mgr = Query(service, "com.orvane.plexa.Manager", &result);
    ASSERT_NE(ioc, nullptr);
    ASSERT_NE(mgr, nullptr);
    void* none = nullptr;
    EXPECT_EQ(Slot<int32_t>(ioc, kSetConfigNode, "pub",
                            static_cast<IConfigNode*>(document.Find("config/pub")), none),
              1);
    EXPECT_EQ(Slot<int32_t>(ioc, kSetConfigNode, "plugin",
                            static_cast<IConfigNode*>(document.Find("config/plugin")), none),
              1);
    // The identifier comes from the module itself: a host asks what the service depends on and
    // injects an object under exactly that text.
    EXPECT_EQ(
        Slot<int32_t>(ioc, kSetDependency, record.lpfnDependSvr(), static_cast<IKnown*>(&factory), none), 1);
    EXPECT_EQ(Slot<int32_t>(ioc, kSetDependency, "com.orvane.plexa.qxpacksvr",
                            static_cast<IKnown*>(&packService), none),
              1);
    // The name must be set before the workers run, because the end lines counted below begin with
    // it.
    Slot<const char*>(service, kSetName, "abi-life");
    RecordingNeighbour next(0);
    EXPECT_EQ(Slot<int32_t>(service, kSetNext, static_cast<IMessageService*>(&next)), 0);

    testing::internal::CaptureStderr();
    // The void pointer may be cast back because the instance entry returns the message-service
    // pointer itself. Both nodes are injected this time, so the reports seen in the other tests
    // must be absent.
    EXPECT_EQ(record.lpfnInit(static_cast<IMessageService*>(service), nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // Accepted before the workers run: it waits in queue 1, as the queue
    // figures (function 1) show.
    IEsbMessage* message = factory.NewMessage();
    ASSERT_NE(message, nullptr);
    message->Field(3)->PutInt(3, 0);  // an answer of no interest to the client
    // After initialising, the delivery is accepted with 0 and the message belongs to the service.
    // The test therefore never releases it; the live count at the end shows whether the service
    // did.
    EXPECT_EQ(Slot<int32_t>(service, kDeliver, message, static_cast<IMessageService*>(&next)), 0);
    plexa_host::RecordUnpacker request;
    ASSERT_EQ(plexa_host::MakeManagementRequest(1, &request), 0);
    plexa_host::RecordPacker answer;
    EXPECT_EQ(Slot<int32_t>(mgr, kMgrHandleManagement, static_cast<IRecordUnpacker*>(&request),
                            static_cast<IRecordPacker*>(&answer), none),
              0);
    plexa_host::RecordUnpacker figures;
    // The packed answer is loaded into a host unpacker to read it by row and column. Each row
    // stands for a queue: row 0 is empty and row 1 holds the one message delivered above.
    ASSERT_EQ(figures.Load(answer.Data(), static_cast<size_t>(answer.Size())), 0);
    ASSERT_EQ(figures.RowCount(), 2u);
    EXPECT_EQ(figures.Int(0, "MsgInQ"), 0);
    EXPECT_EQ(figures.Int(1, "MsgInQ"), 1);

    // The capture starts before the workers do and ends only after both stop calls, so their
    // output falls inside it.
    testing::internal::CaptureStdout();
    Slot<int32_t>(service, kStart);
    // The client registers itself down the chain when started.
    ASSERT_EQ(next.deliveries.size(), 1u);
    EXPECT_EQ(next.deliveries[0].sender, service);
    EXPECT_EQ(Slot<int32_t>(service, kStop), 0);
    // Event 2 asks for a stop a second time. It has to be harmless on a stopped service, and the
    // count of end lines must stay at two.
    EXPECT_EQ(Slot<int32_t>(mgr, kNotify, int32_t{2}, none, none), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string endLine = "abi-life CMessageServiceImpl::ThreadFunc end\n";
    size_t ends = 0;
    for (size_t at = out.find(endLine); at != std::string::npos; at = out.find(endLine, at + 1)) ++ends;
    EXPECT_EQ(ends, 2u) << out;

    // Without this Release the registration would still be alive in the factory, and the message
    // count below would be 1.
    next.deliveries[0].message->Release();  // the registration became ours
    EXPECT_EQ(Slot<int32_t>(service, kRelease), 1);
    // Checked only after the service is gone, when it must have given back the messages and queues
    // it took from the factory.
    EXPECT_EQ(factory.LiveMessageCount(), 0);
    EXPECT_EQ(factory.LiveQueueCount(), 0);
}

}  // namespace
