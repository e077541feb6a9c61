#include "host/run/client_args.h"

#include <algorithm>

#include "common/config_number.h"

namespace plexa_host {

namespace {

constexpr int32_t kMostSenders = 100;  // the module's places per sender
constexpr int32_t kHighestFlag = 2;

}  // namespace

const std::vector<std::string>& ClientArgsKeys() {
    static const std::vector<std::string> keys = {
        "thread_num",     "max_waiting_messages", "max_delay_times", "send_flag", "sendthread_num",
        "send_num",       "transfer_num",         "wait_num",        "pack_size", "sleeptime",
        "synprint_count", "reg_wait_time"};
    return keys;
}

ClientArgs ReadClientArgs(pugi::xml_node plugin) {
    ClientArgs args;
    const pugi::xml_node node = plugin.child("args");
    if (!node) return args;
    args.present = true;
    args.element = node;
    for (const pugi::xml_attribute& a : node.attributes()) args.written.emplace_back(a.name(), a.value());
    auto number = [&node](const char* key, int32_t absent) {
        const pugi::xml_attribute attribute = node.attribute(key);
        return attribute ? PLEXA2::ParseConfigNumber(attribute.value()) : absent;
    };

    // The base part: a thread count of 0 runs one worker, a negative one none.
    const int32_t threads = number("thread_num", 1);
    args.workers = threads == 0 ? 1 : (threads < 0 ? 0 : threads);
    args.maxWaitingMessages = std::max(0, number("max_waiting_messages", 0));
    args.maxDelayTimes = std::max(0, number("max_delay_times", 0));

    // The client, in the order it reads and mends them.
    args.sendNum = number("send_num", 10000);
    args.transferNum = number("transfer_num", 10000);
    args.waitNum = number("wait_num", 10000);
    args.packSize = number("pack_size", 200);
    args.sleepTime = number("sleeptime", 1000);
    if (args.waitNum > args.transferNum) args.waitNum = args.transferNum;
    args.sendFlag = std::min(number("send_flag", 0), kHighestFlag);
    args.senders = std::min(number("sendthread_num", 1), kMostSenders);
    args.synprintCount = number("synprint_count", 1000);
    args.regWaitTime = number("reg_wait_time", 1000);
    if (args.sendFlag != 0 && args.synprintCount < 1) args.synprintCount = 1000;
    if (args.packSize < 0) args.packSize = 0;
    return args;
}

const char* ClientArgs::Mode() const {
    if (sendFlag == 0) return "async";
    if (sendFlag == 1) return "bench";
    return "sync";
}

std::string ClientArgs::Effect(const std::string& key, int32_t read) const {
    const bool async = sendFlag == 0;
    if (key == "sendthread_num") {
        if (read > kMostSenders) return "more than 100 senders: the module runs 100";
        if (read <= 0) return "the module starts no sender, so the test sends nothing";
    } else if (key == "thread_num") {
        if (read == 0) return "the module runs 1 worker thread";
        if (read < 0) return "the module starts no worker thread to take the answers";
    } else if (key == "max_waiting_messages" || key == "max_delay_times") {
        if (read < 0) return "below 0: the module uses 0";
    } else if (key == "send_flag") {
        if (read > kHighestFlag) return "above 2: the module reads it as 2, the synchronous test";
    } else if (key == "send_num") {
        if (async && read < 1) return "below 1: the asynchronous senders send nothing";
    } else if (key == "transfer_num") {
        if (async && read < 0)
            return "below 0: every sender waits after its first request and is never released";
    } else if (key == "wait_num") {
        if (async && read < 0 && transferNum >= 0)
            return "below 0: a sender that waits for its window is never released";
        if (async && read > transferNum)
            return "above transfer_num: the module lowers it to " + std::to_string(transferNum);
    } else if (key == "pack_size") {
        if (read < 0) return "below 0: the module uses 0";
    } else if (key == "synprint_count") {
        if (!async && read < 1) return "below 1: the module uses 1000";
    } else if (key == "sleeptime" || key == "reg_wait_time") {
        if (read < 0) return "below 0: the module does not wait";
    }
    return "";
}

}  // namespace plexa_host
