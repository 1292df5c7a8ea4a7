#include "base/files.h"

#include <gtest/gtest.h>

namespace zapline {
namespace {

// Every separator counts on every system, so that the settings of a
// program started by a Windows path are found beside it on any build.
TEST(ExecutableFolderTest, UpToTheLastSeparatorOfAnyKind) {
  const struct {
    std::string_view executable;
    std::string_view folder;
  } cases[] = {
      {"/opt/zapline/zapline", "/opt/zapline/"},
      {"C:\\zapline\\zapline.exe", "C:\\zapline\\"},
      {"C:zapline.exe", "C:"},
      {"/opt/a\\b/c\\zapline", "/opt/a\\b/c\\"},
      {"/opt/zap:line/zapline", "/opt/zap:line/"},
      {"/opt/zapline/zap:line", "/opt/zapline/zap:"},
      {"\\\\server\\share\\z.exe", "\\\\server\\share\\"},
      {"/opt/zapline/", "/opt/zapline/"},
      {"/", "/"},
      {"zapline", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExecutableFolder(c.executable), c.folder) << c.executable;
}

}  // namespace
}  // namespace zapline
