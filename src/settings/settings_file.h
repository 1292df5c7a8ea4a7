// The settings file in memory: read whole when opened, looked up in memory,
// and written back whole by every store. Texts are bytes; nothing here
// converts character sets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zapline {

class SettingsFile {
 public:
  // A line of a section. A comment line is an entry whose name is the whole
  // line (it begins with ";") and whose value is empty; a line without "="
  // is an entry with an empty name and the whole line as its value.
  struct Entry {
    std::string name;
    std::string value;
    bool operator==(const Entry&) const = default;
  };

  struct Section {
    std::string name;
    // The first comment line above every header: `name` is that line and
    // is written back as it stands, not in brackets.
    bool leadingComment = false;
    std::vector<Entry> entries;
    bool operator==(const Section&) const = default;
  };

  // An empty document that belongs to no file: stores change it in memory
  // only.
  SettingsFile() = default;

  // The document that the file at `path` holds; empty when there is no such
  // file. A file that exists but cannot be read gives an empty document that
  // never writes, since saving it would replace everything the user had.
  // Opening never creates the file.
  static SettingsFile Open(const std::string& path);

  // The document that `text` holds, read as the file would be.
  static SettingsFile FromText(std::string_view text);

  // The bytes a write puts in the file.
  std::string ToText() const;

  // The value of `key` in `section`, without surrounding matching quotes;
  // `defaultValue` when either is missing.
  std::string ReadText(std::string_view section, std::string_view key,
                       std::string_view defaultValue) const;

  // The value read as a signed 32-bit number; `defaultValue` when it is
  // missing or is no number.
  std::int32_t ReadNumber(std::string_view section, std::string_view key,
                          std::int32_t defaultValue) const;

  // Sets the value in memory: replaces the first matching entry in place,
  // or appends one at the end of the section, or a new section at the end
  // of the document. False, and nothing changes, when a name could never be
  // found again or would break the file's lines, or when the file could not
  // be read.
  bool Put(std::string_view section, std::string_view key, std::string_view value);

  // Put, then writes the whole file at once. True when the file now holds
  // the value.
  bool StoreText(std::string_view section, std::string_view key, std::string_view value);

  // Stores the number's decimal digits as a text.
  bool StoreNumber(std::string_view section, std::string_view key, std::uint32_t value);

  // The section that lookups and stores for `name` use: the first whose
  // name matches it with the letters a-z folded; nullptr when none does.
  const Section* FindSection(std::string_view name) const;

  bool Unreadable() const { return unreadable_; }
  // Empty, or EF BB BF when the file began with them.
  const std::string& ByteOrderMark() const { return byteOrderMark_; }
  const std::vector<Section>& Sections() const { return sections_; }

 private:
  bool Write();

  std::string path_;
  bool ownsFile_ = false;
  bool unreadable_ = false;
  std::string byteOrderMark_;
  std::vector<Section> sections_;
};

}  // namespace zapline
