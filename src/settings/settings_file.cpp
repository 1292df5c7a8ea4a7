#include "settings/settings_file.h"

#include <optional>
#include <utility>

#include "base/text.h"
#include "platform/platform.h"

namespace zapline {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Blanks, tabs and every control byte count as white space at a line's ends.
bool IsBlank(char c) { return static_cast<unsigned char>(c) < 0x21; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsComment(std::string_view name) { return !name.empty() && name.front() == ';'; }

// Empty names and comment names are never found, so they match nothing.
bool NameMatches(std::string_view have, std::string_view wanted) {
  return !wanted.empty() && !IsComment(wanted) && EqualIgnoringAsciiCase(have, wanted);
}

bool HoldsLineEnd(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// A name that lookups could not find again would gain one more copy with
// every store; a line end inside one would split the file's lines.
bool StorableSectionName(std::string_view name) {
  return !name.empty() && !IsComment(name) && !HoldsLineEnd(name);
}

// A key must also read back as the same name: no "=" inside it, nothing that
// trimming takes off, and no "[" that could turn its line into a header.
bool StorableKey(std::string_view key) {
  return StorableSectionName(key) && key.find('=') == std::string_view::npos &&
         !IsBlank(key.front()) && !IsBlank(key.back()) && key.front() != '[';
}

// The first section or entry of that name. The leading comment section is
// never found: its name begins with ";", and no wanted name does.
template <typename List>
auto FirstNamed(List& items, std::string_view name) -> decltype(&items.front()) {
  for (auto& item : items) {
    if (NameMatches(item.name, name)) return &item;
  }
  return nullptr;
}

}  // namespace

const SettingsFile::Section* SettingsFile::FindSection(std::string_view name) const {
  return FirstNamed(sections_, name);
}

SettingsFile SettingsFile::Open(const std::string& path) {
  SettingsFile document;
  std::string contents;
  switch (platform::Os().ReadWholeFile(path, contents)) {
    case platform::ReadStatus::kOk: document = FromText(contents); break;
    case platform::ReadStatus::kNotFound: break;
    case platform::ReadStatus::kFailed: document.unreadable_ = true; break;
  }
  document.path_ = path;
  document.ownsFile_ = true;
  return document;
}

SettingsFile SettingsFile::FromText(std::string_view text) {
  SettingsFile document;
  std::vector<Section>& sections = document.sections_;
  const std::vector<std::string_view> lines = SplitLines(text);
  for (std::size_t n = 0; n < lines.size(); ++n) {
    std::string_view line = lines[n];
    if (n == 0 && line.starts_with(kByteOrderMark)) {
      document.byteOrderMark_ = kByteOrderMark;
      line.remove_prefix(kByteOrderMark.size());
    }
    line = Trim(line);
    if (line.empty()) continue;
    if (sections.empty() && line.front() == ';') {
      sections.push_back(Section{std::string(line), true, {}});
    } else if (line.front() == '[' && line.back() == ']') {
      sections.push_back(Section{std::string(line.substr(1, line.size() - 2)), false, {}});
    } else if (sections.empty()) {
      // Above the first header, and no comment to keep it with: dropped.
    } else if (line.front() == ';') {
      sections.back().entries.push_back(Entry{std::string(line), ""});
    } else if (const std::size_t equals = line.find('='); equals != std::string_view::npos) {
      sections.back().entries.push_back(Entry{std::string(Trim(line.substr(0, equals))),
                                              std::string(Trim(line.substr(equals + 1)))});
    } else {
      sections.back().entries.push_back(Entry{"", std::string(line)});
    }
  }
  return document;
}

std::string SettingsFile::ToText() const {
  std::vector<std::string> lines;
  for (std::size_t n = 0; n < sections_.size(); ++n) {
    const Section& section = sections_[n];
    lines.push_back(section.leadingComment ? section.name : "[" + section.name + "]");
    for (const Entry& entry : section.entries) {
      lines.push_back(IsComment(entry.name) ? entry.name : entry.name + "=" + entry.value);
    }
    if (n + 1 < sections_.size() && !section.leadingComment) lines.emplace_back();
  }
  std::string text;
  if (!lines.empty()) text = byteOrderMark_;
  for (const std::string& line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

std::string SettingsFile::ReadText(std::string_view section, std::string_view key,
                                   std::string_view defaultValue) const {
  const Section* found = FindSection(section);
  const Entry* entry = found != nullptr ? FirstNamed(found->entries, key) : nullptr;
  if (entry == nullptr) return std::string(defaultValue);
  std::string_view value = entry->value;
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

std::int32_t SettingsFile::ReadNumber(std::string_view section, std::string_view key,
                                      std::int32_t defaultValue) const {
  const std::string text = ReadText(section, key, "");
  if (text.size() > kShortTextLimit) return defaultValue;
  const std::optional<WrittenNumber> number = ReadWrittenNumber(text, true);
  if (!number) return defaultValue;
  if (number->base == 10) {
    const std::uint64_t limit = number->negative ? 2147483648u : 2147483647u;
    if (number->magnitude > limit) return defaultValue;
  } else if (number->magnitude > 0xFFFFFFFFu) {
    return defaultValue;
  }
  // Other bases give the 32 bits of a two's-complement value ("$FFFFFFFF" is
  // -1); the sign then negates those bits.
  std::uint32_t bits = static_cast<std::uint32_t>(number->magnitude);
  if (number->negative) bits = 0u - bits;
  return static_cast<std::int32_t>(bits);
}

bool SettingsFile::Put(std::string_view section, std::string_view key, std::string_view value) {
  if (unreadable_ || !StorableSectionName(section) || !StorableKey(key)) return false;
  Section* found = FirstNamed(sections_, section);
  if (found == nullptr) {
    sections_.push_back(Section{std::string(section), false, {}});
    found = &sections_.back();
  }
  if (Entry* entry = FirstNamed(found->entries, key); entry != nullptr) {
    entry->value = value;
  } else {
    found->entries.push_back(Entry{std::string(key), std::string(value)});
  }
  return true;
}

bool SettingsFile::StoreText(std::string_view section, std::string_view key,
                             std::string_view value) {
  return Put(section, key, value) && Write();
}

bool SettingsFile::StoreNumber(std::string_view section, std::string_view key,
                               std::uint32_t value) {
  return StoreText(section, key, std::to_string(value));
}

bool SettingsFile::Write() {
  const std::string text = ToText();
  const bool written = !ownsFile_ || platform::ReplaceWholeFile(platform::Os(), path_, text);
  // The document becomes what the file now holds, read back by the same
  // rules. After a failed write it keeps the new value all the same, so
  // that the next store that succeeds carries it into the file.
  SettingsFile rebuilt = FromText(text);
  byteOrderMark_ = std::move(rebuilt.byteOrderMark_);
  sections_ = std::move(rebuilt.sections_);
  return written;
}

}  // namespace zapline
