#include "fsconfig/FormReader.h"

#include <utility>

#include "esl/UrlCodec.h"

namespace qv_videointercom {
namespace {

// A plain loop: string_view::find_first_of searches the set once per byte.
std::size_t FindEither(std::string_view text, char a, char b) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == a || text[i] == b) return i;
  }
  return std::string_view::npos;
}

}  // namespace

std::string FormReader::Decode(std::string_view text) {
  if (FindEither(text, '%', '+') == std::string_view::npos) return std::string(text);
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
        const std::size_t end = FindEither(piece, '=', '&');
        const std::string_view part = piece.substr(0, end);
        if (name_.size() + part.size() > max_name_) {
          state_ = State::kMalformed;
          name_.clear();
          name_.shrink_to_fit();
          return false;
        }
        name_.append(part);
        if (end == std::string_view::npos) return true;
        EndName(piece[end] == '=', fields);
        piece.remove_prefix(end + 1);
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

void FormReader::EndName(bool withValue, FormFields& fields) {
  // Most names are read by nobody: neither they nor their values are
  // decoded or copied.
  std::string decoded;
  std::string_view name = name_;
  if (FindEither(name, '%', '+') != std::string_view::npos) {
    decoded = Decode(name);
    name = decoded;
  }
  const bool kept = !name.empty() && wanted_(name) && fields.count(std::string(name)) == 0;
  if (kept && withValue) {
    if (!decoded.empty()) name_ = std::move(decoded);  // decoded from now on
    state_ = State::kValue;
    return;
  }
  // A name alone is a field with an empty value.
  if (kept) fields.emplace(std::string(name), std::string());
  name_.clear();
  state_ = withValue ? State::kSkip : State::kName;
}

void FormReader::Finish(FormFields& fields) {
  if (state_ == State::kName && !name_.empty()) EndName(false, fields);
  if (state_ == State::kValue) fields.emplace(std::move(name_), Decode(value_));
  name_.clear();
  value_.clear();
  if (state_ != State::kMalformed) state_ = State::kName;
}

}  // namespace qv_videointercom
