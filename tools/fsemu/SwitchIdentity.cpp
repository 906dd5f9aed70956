/*
 * Produces the time stamps and random UUIDs the emulated switch puts into events and requests.
 * EventStamp::Now reads the clock once and formats that one instant three ways, adding a
 * process-wide sequence number. NewUuid draws 16 bytes from a shared generator under a mutex and
 * formats them as a version 4 UUID.
 */
#include "fsemu/SwitchIdentity.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>

namespace fsemu {

EventStamp EventStamp::Now() {
  // Atomic, so concurrent calls each get a distinct number; numbering starts at 1.
  static std::atomic<unsigned> sequence{1};
  const auto now = std::chrono::system_clock::now();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  // Every field derives from this one reading, so the local date, GMT date and microsecond
  // timestamp always describe the same instant.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  std::tm gmt{};
  localtime_r(&seconds, &local);
  gmtime_r(&seconds, &gmt);
  char text[64];
  EventStamp stamp;
  std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
  stamp.date_local = text;
  // Fixed English names, whatever the locale.
  static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[gmt.tm_wday], gmt.tm_mday,
                kMonths[gmt.tm_mon], gmt.tm_year + 1900, gmt.tm_hour, gmt.tm_min, gmt.tm_sec);
  stamp.date_gmt = text;
  stamp.timestamp = std::to_string(micros);
  stamp.sequence = std::to_string(sequence++);
  return stamp;
}

std::string NewUuid() {
  static std::mutex mutex;
  static std::mt19937_64 generator{std::random_device{}()};
  unsigned char bytes[16];
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t i = 0; i < sizeof(bytes); i += 8) {
      const uint64_t value = generator();
      // Each 64-bit draw fills eight bytes, lowest byte first; two draws fill all 16.
      for (size_t j = 0; j < 8; ++j) bytes[i + j] = static_cast<unsigned char>(value >> (8 * j));
    }
  }
  // Forces the version nibble to 4 and the top variant bits to binary 10, as a version 4 UUID
  // requires.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  // Room for 32 hex digits, 4 dashes and the terminating NUL.
  char text[37];
  std::snprintf(text, sizeof(text), "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

}  // namespace fsemu
