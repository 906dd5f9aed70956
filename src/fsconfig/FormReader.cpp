#include "fsconfig/FormReader.h"

#include <utility>

#include "esl/UrlCodec.h"

namespace qv_videointercom {
namespace {

bool NeedsDecoding(std::string_view text) {
  for (const char c : text) {
    if (c == '%' || c == '+') return true;
  }
  return false;
}

std::uint64_t LengthBit(std::size_t length) {
  return std::uint64_t{1} << (length < 63 ? length : 63);
}

}  // namespace

const std::string* FindVariable(const FormFields& fields, std::string_view name) {
  if (auto found = fields.find(name); found != fields.end()) return &found->second;
  constexpr std::string_view kPrefix = "variable_";
  // The names read are short: the prefixed one is put together on the stack.
  std::array<char, 64> buffer;
  std::string longer;
  std::string_view prefixed;
  if (name.size() <= buffer.size() - kPrefix.size()) {
    kPrefix.copy(buffer.data(), kPrefix.size());
    name.copy(buffer.data() + kPrefix.size(), name.size());
    prefixed = std::string_view(buffer.data(), kPrefix.size() + name.size());
  } else {
    longer.append(kPrefix).append(name);
    prefixed = longer;
  }
  auto found = fields.find(prefixed);
  return found == fields.end() ? nullptr : &found->second;
}

FormNames::FormNames(std::vector<std::string> names) : names_(std::move(names)) {
  // An encoded name may decode to anything.
  may_start_[static_cast<unsigned char>('%')] = true;
  may_start_[static_cast<unsigned char>('+')] = true;
  for (const std::string& name : names_) {
    if (name.empty()) continue;
    may_start_[static_cast<unsigned char>(name[0])] = true;
    lengths_ |= LengthBit(name.size());
  }
}

bool FormNames::Contains(std::string_view name) const {
  if ((lengths_ & LengthBit(name.size())) == 0) return false;
  for (const std::string& known : names_) {
    if (known == name) return true;
  }
  return false;
}

std::string FormReader::Decode(std::string_view text) {
  if (!NeedsDecoding(text)) return std::string(text);
  std::string spaced(text);
  for (char& c : spaced) {
    if (c == '+') c = ' ';
  }
  return esl::UrlDecode(spaced);
}

bool FormReader::Feed(std::string_view piece, FormFields& fields) {
  while (!piece.empty()) {
    switch (state_) {
      case State::kMalformed:
        return false;
      case State::kName: {
        // A whole field is mostly in one piece: it is looked at where it
        // lies, and only what a piece cuts off is kept for the next.
        const std::size_t amp = piece.find('&');
        // A whole field whose name nobody reads (most of them) is passed
        // over at once; one that short cannot hold too long a name.
        if (name_.empty() && amp != std::string_view::npos && amp <= max_name_ &&
            (amp == 0 || !wanted_.MayStartWith(piece[0]))) {
          piece.remove_prefix(amp + 1);
          break;
        }
        const std::string_view field = piece.substr(0, amp);
        const std::size_t equals = field.find('=');
        const std::string_view part = field.substr(0, equals);
        if (name_.size() + part.size() > max_name_) {
          state_ = State::kMalformed;
          name_.clear();
          name_.shrink_to_fit();
          return false;
        }
        if (field.size() == piece.size() && equals == std::string_view::npos) {
          name_.append(part);
          return true;
        }
        std::string_view name = part;
        if (!name_.empty()) name = name_.append(part);
        EndName(name, equals != std::string_view::npos, fields);
        if (equals == std::string_view::npos || amp == std::string_view::npos) {
          piece.remove_prefix(part.size() + 1);
          break;
        }
        if (state_ == State::kValue) fields.emplace(std::move(name_), Decode(field.substr(equals + 1)));
        name_.clear();
        state_ = State::kName;
        piece.remove_prefix(amp + 1);
        break;
      }
      case State::kValue:
      case State::kSkip: {
        const std::size_t end = piece.find('&');
        if (state_ == State::kValue) value_.append(piece.substr(0, end));
        if (end == std::string_view::npos) return true;
        if (state_ == State::kValue) fields.emplace(std::move(name_), Decode(value_));
        name_.clear();
        value_.clear();
        state_ = State::kName;
        piece.remove_prefix(end + 1);
        break;
      }
    }
  }
  return state_ != State::kMalformed;
}

void FormReader::EndName(std::string_view name, bool withValue, FormFields& fields) {
  // Most names are read by nobody: neither they nor their values are
  // decoded or copied, and most are passed over by their first byte.
  std::string decoded;
  const bool candidate = !name.empty() && wanted_.MayStartWith(name[0]);
  if (candidate && NeedsDecoding(name)) {
    decoded = Decode(name);
    name = decoded;
  }
  const bool kept = candidate && wanted_.Contains(name) && fields.count(name) == 0;
  if (kept && withValue) {
    name_.assign(name.data(), name.size());  // decoded from now on
    state_ = State::kValue;
    return;
  }
  // A name alone is a field with an empty value.
  if (kept) fields.emplace(std::string(name), std::string());
  name_.clear();
  state_ = withValue ? State::kSkip : State::kName;
}

void FormReader::Finish(FormFields& fields) {
  if (state_ == State::kName && !name_.empty()) EndName(name_, false, fields);
  if (state_ == State::kValue) fields.emplace(std::move(name_), Decode(value_));
  name_.clear();
  value_.clear();
  if (state_ != State::kMalformed) state_ = State::kName;
}

}  // namespace qv_videointercom
