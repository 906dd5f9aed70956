#include "esl/FlatJson.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace esl {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  void SkipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool Take(char c) {
    SkipSpace();
    if (p_ >= end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  bool Peek(char c) {
    SkipSpace();
    return p_ < end_ && *p_ == c;
  }
  bool AtEnd() {
    SkipSpace();
    return p_ == end_;
  }

  // A string's text: a view of the JSON itself while it has no escape (the
  // rule), else of |scratch|, where it is unescaped.
  bool String(std::string_view* out, std::string* scratch) {
    if (!Take('"')) return false;
    const char* run = p_;
    bool escaped = false;
    while (p_ < end_) {
      SkipPlain();
      if (p_ >= end_) break;
      char c = *p_;
      if (c == '"') {
        if (escaped) {
          scratch->append(run, p_);
          *out = *scratch;
        } else {
          *out = std::string_view(run, static_cast<std::size_t>(p_ - run));
        }
        ++p_;
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        ++p_;
        continue;
      }
      if (!escaped) scratch->clear();
      escaped = true;
      scratch->append(run, p_);
      if (++p_ >= end_) return false;
      if (!Escape(scratch)) return false;
      run = p_;
    }
    return false;
  }

  // A string, number, boolean or null as text; a string may be unescaped in
  // |scratch|.
  bool Scalar(std::string_view* out, std::string* scratch) {
    SkipSpace();
    if (p_ >= end_) return false;
    if (*p_ == '"') return String(out, scratch);
    const char* start = p_;
    while (p_ < end_ && (IsNumberChar(*p_) || (*p_ >= 'a' && *p_ <= 'z'))) ++p_;
    const std::string_view word(start, static_cast<std::size_t>(p_ - start));
    if (word == "null") {
      *out = {};
      return true;
    }
    if (word == "true" || word == "false" || IsNumber(word)) {
      *out = word;
      return true;
    }
    return false;
  }

 private:
  // To the next quote, backslash or control character of a string, eight
  // bytes at a time: a captured event is some 6 KB, nearly all of it runs of
  // plain text. Each test sets the top bit of a byte that matches; a false
  // match comes only from a borrow, above (after, in memory order on this
  // little-endian machine) a true one, so the lowest set bit is a true match.
  void SkipPlain() {
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    auto zeroByte = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
    while (end_ - p_ >= 8) {
      std::uint64_t block;
      std::memcpy(&block, p_, sizeof block);
      const std::uint64_t control = (block - 0x20 * kOnes) & ~block & kHigh;  // below 0x20
      const std::uint64_t found =
          zeroByte(block ^ ('"' * kOnes)) | zeroByte(block ^ ('\\' * kOnes)) | control;
      if (found) {
        p_ += __builtin_ctzll(found) / 8;
        return;
      }
      p_ += 8;
    }
  }

  static bool IsNumberChar(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.'; }
  // JSON's number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
  static bool IsNumber(std::string_view word) {
    std::size_t i = 0;
    const std::size_t n = word.size();
    auto digits = [&] {
      const std::size_t start = i;
      while (i < n && word[i] >= '0' && word[i] <= '9') ++i;
      return i > start;
    };
    if (i < n && word[i] == '-') ++i;
    if (i < n && word[i] == '0') {
      ++i;
    } else if (!digits()) {
      return false;
    }
    if (i < n && word[i] == '.') {
      ++i;
      if (!digits()) return false;
    }
    bool exponent = false;
    if (i < n && (word[i] == 'e' || word[i] == 'E')) {
      ++i;
      if (i < n && (word[i] == '+' || word[i] == '-')) ++i;
      if (!digits()) return false;
      exponent = true;
    }
    if (i != n) return false;
    // A number out of a double's range is refused by the general parser too.
    return (!exponent && n < 300) || std::isfinite(std::strtod(std::string(word).c_str(), nullptr));
  }

  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool Unit(std::uint32_t* unit) {
    if (end_ - p_ < 4) return false;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      int digit = Hex(p_[i]);
      if (digit < 0) return false;
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    p_ += 4;
    *unit = value;
    return true;
  }

  static void AppendUtf8(std::uint32_t code, std::string* out) {
    if (code < 0x80) {
      out->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (code >> 6)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (code >> 12)));
      out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (code >> 18)));
      out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  // After a backslash.
  bool Escape(std::string* out) {
    char c = *p_++;
    switch (c) {
      case '"':
        out->push_back('"');
        return true;
      case '\\':
        out->push_back('\\');
        return true;
      case '/':
        out->push_back('/');
        return true;
      case 'b':
        out->push_back('\b');
        return true;
      case 'f':
        out->push_back('\f');
        return true;
      case 'n':
        out->push_back('\n');
        return true;
      case 'r':
        out->push_back('\r');
        return true;
      case 't':
        out->push_back('\t');
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    std::uint32_t code = 0;
    if (!Unit(&code)) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      // A high surrogate must be followed by its low half.
      std::uint32_t low = 0;
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      if (!Unit(&low) || low < 0xDC00 || low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      return false;
    }
    AppendUtf8(code, out);
    return true;
  }

  const char* p_;
  const char* end_;
};

// Arrays are joined in |scratch|, as FreeSWITCH's "ARRAY::a|:b".
bool Value(Reader& reader, std::string_view* out, std::string* scratch, std::string* itemScratch) {
  if (!reader.Take('[')) return reader.Scalar(out, scratch);
  *scratch = "ARRAY::";
  for (bool first = true; !reader.Take(']'); first = false) {
    if (!first && !reader.Take(',')) return false;
    std::string_view item;
    if (!reader.Scalar(&item, itemScratch)) return false;
    if (!first) *scratch += "|:";
    *scratch += item;
  }
  *out = *scratch;
  return true;
}

}  // namespace

bool ReadFlatJsonObject(std::string_view json, const MemberSink& take) {
  Reader reader(json);
  if (!reader.Take('{')) return false;
  if (reader.Take('}')) return reader.AtEnd();
  std::string nameScratch;
  std::string valueScratch;
  std::string itemScratch;
  for (;;) {
    std::string_view name;
    std::string_view text;
    if (!reader.String(&name, &nameScratch) || !reader.Take(':') ||
        !Value(reader, &text, &valueScratch, &itemScratch))
      return false;
    take(name, text);
    if (reader.Take('}')) return reader.AtEnd();
    if (!reader.Take(',')) return false;
  }
}

bool ParseFlatJsonObject(std::string_view json, std::vector<FlatJsonMember>* members) {
  members->clear();
  members->reserve(json.size() / 32 + 1);
  return ReadFlatJsonObject(json, [members](std::string_view name, std::string_view text) {
    members->push_back({std::string(name), std::string(text)});
  });
}

}  // namespace esl
