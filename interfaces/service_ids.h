// Service identifiers and configuration node kinds. Identifiers are compared
// as whole texts, the terminating NUL included, with case counting.
#pragma once

namespace plexa_ids {
inline constexpr char kMessageService[] = "com.orvane.plexa.messageservice";
inline constexpr char kIoC[] = "com.orvane.plexa.IoC";
inline constexpr char kManager[] = "com.orvane.plexa.Manager";
inline constexpr char kNorvClient[] = "com.orvane.plexa.norvclient";
inline constexpr char kConfig[] = "com.orvane.plexa.config";
inline constexpr char kMessageFactory[] = "com.orvane.plexa.esbmessagefactory";
inline constexpr char kLog[] = "com.orvane.plexa.log";
inline constexpr char kPackService[] = "com.orvane.plexa.qxpacksvr";
inline constexpr char kSecurity[] = "com.orvane.plexa.security";

inline constexpr char kNodePlugin[] = "plugin";
inline constexpr char kNodePub[] = "pub";
}  // namespace plexa_ids
