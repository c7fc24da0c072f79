#include "winharvest/msi/expressions.h"

#include <cctype>
#include <cstdint>
#include <vector>

#include "winharvest/base/strings.h"

namespace {

struct Malformed {};

struct Operand {
  enum class Kind { Name, Text, Number };

  Kind kind;
  std::string text;

  std::optional<std::int32_t> number() const { return text::toNumber<std::int32_t>(text); }
};

struct Connective {
  std::string_view word;
  bool (*apply)(bool, bool);
};

/// From the loosest to the tightest.
constexpr Connective kConnectives[] = {
    {"IMP", [](bool a, bool b) { return !a || b; }}, {"EQV", [](bool a, bool b) { return a == b; }},
    {"XOR", [](bool a, bool b) { return a != b; }},  {"OR", [](bool a, bool b) { return a || b; }},
    {"AND", [](bool a, bool b) { return a && b; }},
};

constexpr std::string_view kComparisons[] = {"<>", "<=", ">=", "><", "<<", ">>", "=", "<", ">"};

bool ordered(const auto& a, std::string_view comparison, const auto& b) {
  return comparison.find(a == b ? '=' : a < b ? '<' : '>') != comparison.npos;
}

bool compareNumbers(std::int32_t a, std::string_view comparison, std::int32_t b) {
  if (comparison == "><") return (a & b) != 0;
  if (comparison == "<<") return (a >> 16 & 0xFFFF) == b;
  if (comparison == ">>") return (a & 0xFFFF) == b;
  return ordered(a, comparison, b);
}

bool compareTexts(std::string_view a, std::string_view comparison, std::string_view b) {
  if (comparison == "><") return a.find(b) != a.npos;
  if (comparison == "<<") return a.starts_with(b);
  if (comparison == ">>") return a.ends_with(b);
  return ordered(a, comparison, b);
}

bool compare(const Operand& a, std::string_view comparison, const Operand& b, bool ignoreCase) {
  using enum Operand::Kind;
  if (a.number() && b.number() && (a.kind != Text || b.kind != Text)) {
    return compareNumbers(*a.number(), comparison, *b.number());
  }
  if (a.kind == Number || b.kind == Number) return comparison == "<>";
  return ignoreCase ? compareTexts(text::lower(a.text), comparison, text::lower(b.text))
                    : compareTexts(a.text, comparison, b.text);
}

class Condition {
 public:
  Condition(std::string_view text, const NameLookup& valueOf) : rest_(text::trim(text)), valueOf_(valueOf) {}

  bool evaluate() {
    const bool result = chain(0);
    if (!rest_.empty()) throw Malformed();
    return result;
  }

 private:
  static constexpr int kMaximumDepth = 200;

  void skip(std::size_t count) { rest_ = text::trim(rest_.substr(count)); }

  bool take(std::string_view sign) {
    if (!rest_.starts_with(sign)) return false;
    skip(sign.size());
    return true;
  }

  /// The end of the run of name characters that starts at `from`.
  std::size_t endOfName(std::size_t from) const {
    const auto inName = [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '.'; };
    while (from < rest_.size() && inName(rest_[from])) ++from;
    return from;
  }

  bool takeWord(std::string_view word) {
    if (!text::equalsIgnoringCase(rest_.substr(0, endOfName(0)), word)) return false;
    skip(word.size());
    return true;
  }

  bool chain(std::size_t level) {
    if (level == std::size(kConnectives)) return factor();
    bool result = chain(level + 1);
    while (takeWord(kConnectives[level].word)) result = kConnectives[level].apply(result, chain(level + 1));
    return result;
  }

  bool factor() {
    bool negated = false;
    while (takeWord("NOT")) negated = !negated;
    if (!take("(")) return comparison() != negated;
    if (++depth_ > kMaximumDepth) throw Malformed();
    const bool result = chain(0);
    --depth_;
    if (!take(")")) throw Malformed();
    return result != negated;
  }

  bool comparison() {
    const Operand left = operand();
    const bool ignoreCase = take("~");
    for (const std::string_view sign : kComparisons) {
      if (take(sign)) return compare(left, sign, operand(), ignoreCase);
    }
    if (ignoreCase) throw Malformed();
    return left.kind == Operand::Kind::Number ? left.number() != 0 : !left.text.empty();
  }

  Operand operand() {
    if (rest_.starts_with('"')) {
      const std::size_t end = rest_.find('"', 1);
      if (end == rest_.npos) throw Malformed();
      Operand literal{Operand::Kind::Text, std::string(rest_.substr(1, end - 1))};
      skip(end + 1);
      return literal;
    }
    const std::size_t signLength = rest_.find_first_of("-%$?&!") == 0 ? 1 : 0;
    const Operand word{Operand::Kind::Number, std::string(rest_.substr(0, endOfName(signLength)))};
    if (word.text.size() == signLength) throw Malformed();
    skip(word.text.size());
    return word.number() ? word : Operand{Operand::Kind::Name, valueOf_(word.text)};
  }

  std::string_view rest_;
  const NameLookup& valueOf_;
  int depth_ = 0;
};

class Formatter {
 public:
  explicit Formatter(const NameLookup& valueOf) : valueOf_(valueOf) {}

  std::string format(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text.substr(i).starts_with("[\\") && text.find(']', i + 3) != text.npos) {
        out_ += text[i + 2];
        i = text.find(']', i + 3);
      } else {
        add(text[i]);
      }
    }
    return out_;
  }

 private:
  /// An opening bracket or brace in the output, and the counts at that moment.
  struct Opening {
    std::size_t position;
    int references;
    int emptyReferences;
  };

  bool isOpen(char sign) const { return !open_.empty() && out_[open_.back().position] == sign; }

  void add(char c) {
    if (c == ']' && isOpen('[')) return closeReference();
    if (c == '}' && isOpen('{')) return closeGroup();
    if (c == '[' || c == '{') open_.push_back({out_.size(), references_, emptyReferences_});
    out_ += c;
  }

  void closeReference() {
    const std::size_t position = open_.back().position;
    open_.pop_back();
    const std::string name = out_.substr(position + 1);
    const std::string value = name == "~" ? std::string(1, '\0') : valueOf_(name);
    out_.replace(position, out_.npos, value);
    ++references_;
    if (value.empty()) ++emptyReferences_;
  }

  void closeGroup() {
    const Opening group = open_.back();
    open_.pop_back();
    if (references_ == group.references) {
      out_ += '}';
    } else {
      out_.erase(group.position, emptyReferences_ == group.emptyReferences ? 1 : out_.npos);
    }
  }

  const NameLookup& valueOf_;
  std::string out_;
  std::vector<Opening> open_;
  int references_ = 0;
  int emptyReferences_ = 0;
};

}  // namespace

std::optional<bool> evaluateCondition(std::string_view condition, const NameLookup& valueOf) {
  try {
    return Condition(condition, valueOf).evaluate();
  } catch (const Malformed&) {
    return std::nullopt;
  }
}

std::string formatText(std::string_view text, const NameLookup& valueOf) { return Formatter(valueOf).format(text); }
