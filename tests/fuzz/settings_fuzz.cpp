// The settings document: read any text, save it, read that again. The
// second reading gives the same values as the first, and saving it gives
// the same text.
#include "fuzz/fuzz_support.h"
#include "settings/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const zapline::SettingsFile first = zapline::SettingsFile::FromText(text);
  const std::string saved = first.ToText();
  const zapline::SettingsFile second = zapline::SettingsFile::FromText(saved);
  FUZZ_CHECK(second.ToText() == saved);
  const std::string absent = "\x01 absent \x02";
  for (const auto& section : first.Sections()) {
    for (const auto& entry : section.entries) {
      FUZZ_CHECK(first.ReadText(section.name, entry.name, absent) ==
                 second.ReadText(section.name, entry.name, absent));
      FUZZ_CHECK(first.ReadNumber(section.name, entry.name, -7) ==
                 second.ReadNumber(section.name, entry.name, -7));
    }
  }
  return 0;
}
