#pragma once

#include <cstdint>
#include <cstdio>

// The client's console texts. The Chinese ones are GBK bytes, as the host's
// console expects them; each line is written with one call so that lines of
// several threads never mix.
namespace norv_console {

// 异步测试！！！
inline constexpr char kAsyncTestStart[] = "\xd2\xec\xb2\xbd\xb2\xe2\xca\xd4\xa3\xa1\xa3\xa1\xa3\xa1\n";
// EsbMessage 测试开始………………
inline constexpr char kEsbTestStart[] =
    "EsbMessage \xb2\xe2\xca\xd4\xbf\xaa\xca\xbc\xa1\xad\xa1\xad\xa1\xad\xa1\xad\xa1\xad\xa1\xad\n";
// 同步测试开始………………
inline constexpr char kSyncTestStart[] =
    "\xcd\xac\xb2\xbd\xb2\xe2\xca\xd4\xbf\xaa\xca\xbc\xa1\xad\xa1\xad\xa1\xad\xa1\xad\xa1\xad\xa1\xad\n";
// 线程：%d开始发送
inline constexpr char kRoundStart[] = "\xcf\xdf\xb3\xcc\xa3\xba%d\xbf\xaa\xca\xbc\xb7\xa2\xcb\xcd\n";
// 线程号：%d，时间间隔：%d  Speed:%lld
inline constexpr char kRoundEnd[] =
    "\xcf\xdf\xb3\xcc\xba\xc5\xa3\xba%d\xa3\xac\xca\xb1\xbc\xe4\xbc\xe4\xb8\xf4\xa3\xba%d  Speed:%lld\n";
inline constexpr char kTransferErr[] = "TransferMsg err\n";
inline constexpr char kRoundOverflow[] = "err\n";
inline constexpr char kSyncReport[] = "Thread:%d  Tick:%d  Packet:%d speed:%lld\n";
// Esb测试结果：线程号：%d  次数：%d   时间间隔：%d ms  速度：%lld个/s
inline constexpr char kEsbReport[] =
    "Esb\xb2\xe2\xca\xd4\xbd\xe1\xb9\xfb\xa3\xba\xcf\xdf\xb3\xcc\xba\xc5\xa3\xba%d  "
    "\xb4\xce\xca\xfd\xa3\xba%d   "
    "\xca\xb1\xbc\xe4\xbc\xe4\xb8\xf4\xa3\xba%d ms  \xcb\xd9\xb6\xc8\xa3\xba%lld\xb8\xf6/s  \n";
// 获取IESBQ最大个数
inline constexpr char kQueueFunctionName[] = "\xbb\xf1\xc8\xa1IESBQ\xd7\xee\xb4\xf3\xb8\xf6\xca\xfd";

// Formats one line and writes it with a single call, then flushes.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void Print(FILE* out, const char* format, ...);

// Speed of `count` items in `intervalMs`: the true rate, rounded down.
inline long long Speed(int64_t count, uint32_t intervalMs) {
    return static_cast<long long>(count * 1000 / static_cast<int64_t>(intervalMs));
}

// The interval between two clock readings, 1 when they are equal.
inline uint32_t Interval(uint32_t now, uint32_t start) {
    uint32_t interval = now - start;
    return interval == 0 ? 1 : interval;
}

}  // namespace norv_console
