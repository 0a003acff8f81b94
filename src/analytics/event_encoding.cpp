/*
 * Turns recorded events into the JSON text of a PostHog batch, and failures into the properties of
 * an exception event. encode_batch runs encode_event on each event, which lays the event's own
 * properties over library_properties and adds a timestamp and an id. No state is shared between
 * threads: the one thing kept from call to call, the random engine, is per thread.
 */
#include "analytics/event_encoding.h"

#include <cstdio>
#include <ctime>
#include <random>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>
#include <cstdlib>
#include <memory>
#endif

#ifndef KAVRIVPN_VERSION
#define KAVRIVPN_VERSION "0.0.0"
#endif

namespace kavri::analytics {

std::string iso8601_utc(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto since_epoch = duration_cast<milliseconds>(time.time_since_epoch());
    auto secs = duration_cast<seconds>(since_epoch);
    long long millis = (since_epoch - secs).count();
    // Duration casts round toward zero, so a time before 1970 leaves a negative remainder. For -1
    // ms, secs is 0 and millis is -1; borrowing a second gives -1 s and 999 ms, printed as
    // 23:59:59.999.
    if (millis < 0) {
        millis += 1000;
        secs -= seconds(1);
    }
    const std::time_t t = static_cast<std::time_t>(secs.count());
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    return text;
}

std::string uuid_v4() {
    // Seeded once per thread, on its first call; an engine per thread needs no lock.
    static thread_local std::mt19937_64 engine{[] {
        std::random_device rd;
        std::seed_seq seed{rd(), rd(), rd(), rd()};
        return std::mt19937_64(seed);
    }()};
    unsigned char bytes[16];
    for (int i = 0; i < 16; i += 8) {
        const auto r = engine();
        for (int j = 0; j < 8; ++j) bytes[i + j] = static_cast<unsigned char>(r >> (8 * j));
    }
    // The masks keep the low four bits of byte 6 and the low six of byte 8: 0xFF becomes 0x4F and
    // 0xBF.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static const char* const kHex = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 split the 32 digits into groups of 8-4-4-4-12, 36
        // characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0x0F];
    }
    return text;
}

Json library_properties() {
    Json p = Json::object();
    p["$lib"] = "kavrivpn-desktop";
    p["$lib_version"] = KAVRIVPN_VERSION;
#ifdef _WIN32
    p["$os"] = "Windows";
#else
    p["$os"] = "Linux";
#endif
    return p;
}

Json encode_event(const RecordedEvent& event, const std::string& distinct_id) {
    Json properties = library_properties();
    // An event's property replaces a library property of the same key; distinct_id is written
    // after the loop, so no event can override it.
    for (auto it = event.properties.begin(); it != event.properties.end(); ++it) {
        properties[it.key()] = it.value();
    }
    properties["distinct_id"] = distinct_id;
    Json e = Json::object();
    e["event"] = event.name;
    e["distinct_id"] = distinct_id;
    e["properties"] = std::move(properties);
    e["timestamp"] = iso8601_utc(event.time);
    // Drawn anew on each call, so encoding the same event twice gives two different ids.
    e["uuid"] = uuid_v4();
    e["type"] = "capture";
    return e;
}

std::string encode_batch(const std::vector<RecordedEvent>& events, const std::string& api_key,
                         const std::string& distinct_id) {
    Json batch = Json::array();
    for (const auto& event : events) batch.push_back(encode_event(event, distinct_id));
    Json body = Json::object();
    body["api_key"] = api_key;
    body["batch"] = std::move(batch);
    body["sent_at"] = iso8601_utc(std::chrono::system_clock::now());
    // Event names and properties come from our own code but may carry text
    // that isn't valid UTF-8 (paths, core output): replace rather than throw.
    return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json exception_properties(std::string_view type, std::string_view message, bool handled) {
    Json mechanism = Json::object();
    mechanism["handled"] = handled;
    mechanism["synthetic"] = false;
    mechanism["type"] = handled ? "generic" : "terminate";
    Json entry = Json::object();
    entry["type"] = std::string(type);
    entry["value"] = std::string(message);
    entry["mechanism"] = std::move(mechanism);
    Json p = Json::object();
    p["$exception_list"] = Json::array({std::move(entry)});
    p["$exception_type"] = std::string(type);
    p["$exception_message"] = std::string(message);
    p["$exception_level"] = handled ? "error" : "fatal";
    return p;
}

std::string failure_type_name(const std::exception& failure) {
    const char* raw = typeid(failure).name();
#if defined(__GNUG__)
    int status = 0;
    // __cxa_demangle returns a malloc'd buffer, hence std::free as the deleter; if it fails, the
    // raw name is used below.
    std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(raw, nullptr, nullptr, &status),
                                                    std::free);
    if (status == 0 && readable) return readable.get();
#endif
    std::string name = raw;
    // MSVC: "class std::runtime_error"
    for (const char* prefix : {"class ", "struct "}) {
        // rfind from position 0 matches only at the start, so "class std::runtime_error" loses its
        // first 6 characters.
        if (name.rfind(prefix, 0) == 0) return name.substr(std::char_traits<char>::length(prefix));
    }
    return name;
}

}  // namespace kavri::analytics
