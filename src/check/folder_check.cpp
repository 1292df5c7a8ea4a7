/*
 * Checks who besides root or the running account may change the running program's folder, the
 * folders above it and the programs in it. It then checks whether every account may read the
 * settings file and, where a registry exists, whether the plugin's key opens with full access.
 * CheckFolder drives all of this through platform::Os(): InspectAccess yields AccessFacts,
 * WhoElseMayChange turns them into clauses, and ChangeFix with InCommand turns them into a command
 * to paste. Facts with a mode are judged by owner and permission bits, those without by the broad
 * groups in the access list. Findings reach the Report in a fixed order: changeability,
 * runnability, settings, then the registry.
 */
#include "check/folder_check.h"

#include "base/files.h"
#include "base/text.h"

namespace zapline {
namespace {

// POSIX permission bits.
constexpr std::uint32_t kGroupWrite = 020;
constexpr std::uint32_t kOthersWrite = 002;
constexpr std::uint32_t kOthersRead = 004;
constexpr std::uint32_t kSticky = 01000;

// Writes the low twelve bits as four octal digits, special bits first, so 0755 gives "0755" and
// 01777 gives "1777"; any bits above those twelve are dropped.
std::string Octal(std::uint32_t mode) {
  std::string digits;
  for (int shift = 9; shift >= 0; shift -= 3)
    digits += static_cast<char>('0' + ((mode >> shift) & 7));
  return digits;
}

// Joins with commas and an "and" before the last: {"Users", "Authenticated Users", "Everyone"}
// gives "Users, Authenticated Users and Everyone"; one name stands alone and none gives an empty
// string.
std::string JoinNames(const std::vector<std::string>& names) {
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) joined += i + 1 == names.size() ? " and " : ", ";
    joined += names[i];
  }
  return joined;
}

// A path as a command takes it: without a folder's last separator (the
// executable's folder's separators), quoted when it holds a blank (POSIX in
// single quotes, Windows in double ones).
std::string InCommand(std::string path, bool posix) {
  // A path that is wholly its own folder ends in a separator, so dropping it turns "/opt/zapline/"
  // into "/opt/zapline"; the size check keeps the root "/" whole.
  if (path.size() > 1 && ExecutableFolder(path).size() == path.size()) path.pop_back();
  if (path.find(' ') == std::string::npos) return path;
  return posix ? "'" + path + "'" : "\"" + path + "\"";
}

// What to do about a program or folder that another account may change.
std::string ChangeFix(const platform::AccessFacts& facts, const std::string& path, bool folder) {
  // Whether the facts carry a mode picks the quoting: single quotes for a POSIX shell, double ones
  // for the Command Prompt.
  const std::string shown = InCommand(path, facts.hasMode);
  // Without a mode a folder loses its inherited entries and grants full control to the two listed
  // SIDs alone, while a file is reset to take its folder's list.
  if (!facts.hasMode) {
    return folder
               ? "In an administrator's Command Prompt, keep it to SYSTEM and Administrators "
                 "(docs/windows.md, step 2): icacls " +
                     shown + " /inheritance:r /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F"
               : "In an administrator's Command Prompt, let it take the folder's permissions "
                 "alone: icacls " +
                     shown + " /reset";
  }
  // Both POSIX steps may apply, joined by "&&": a uid-1000 program at 0775 gets a chown, then a
  // chmod 755. With neither condition the fix is empty; callers ask only after WhoElseMayChange
  // found a clause, and with a mode that means one of these holds.
  std::string fix;
  if (facts.owner != 0 && !facts.ownerIsThisUser) fix = "sudo chown root:root " + shown;
  if ((facts.mode & (kGroupWrite | kOthersWrite)) != 0)
    fix += (fix.empty() ? "" : " && ") + std::string("sudo chmod 755 ") + shown;
  return fix;
}

// Asks for the 64-bit view first and the WOW6432Node view second. kNoRegistry from the native view
// ends the check at once, so a system without a registry reports nothing here. Both views missing
// give one warning in place of per-view lines. Otherwise each view that is kFull, kDenied or
// kFailed gets its own line, and a missing view is passed over.
void CheckRegistry(Report& report) {
  const std::string key = "HKLM\\" + std::string(kPluginKey);
  const platform::KeyAccess native = platform::Os().OpenKeyFully(std::string(kPluginKey), false);
  if (native == platform::KeyAccess::kNoRegistry) return;
  const platform::KeyAccess wow = platform::Os().OpenKeyFully(std::string(kPluginKey), true);
  if (native == platform::KeyAccess::kMissing && wow == platform::KeyAccess::kMissing) {
    report.Warn("No key " + key +
                    ", neither for a 64-bit SageTV nor under WOW6432Node: the tuning "
                    "plugin has no command to run.",
                {"Set the plugin's command value as docs/windows.md says, then run the check "
                 "again."});
    return;
  }
  const struct {
    platform::KeyAccess access;
    const char* view;
  } views[] = {{native, ""}, {wow, " (WOW6432Node, a 32-bit SageTV)"}};
  for (const auto& view : views) {
    switch (view.access) {
      case platform::KeyAccess::kFull:
        report.Ok("This account may open the plugin's key" + std::string(view.view) +
                  " with full access, as the plugin does.");
        break;
      case platform::KeyAccess::kDenied:
        report.Warn("This account may not open the plugin's key" + std::string(view.view) +
                        " with full access: the plugin, run as this account, tunes nothing.",
                    {"The check speaks for the account it runs as: run it as SageTV's service "
                     "account, or give that account Full Control on " +
                     key + " (docs/windows.md, SageTV must run as a service)."});
        break;
      case platform::KeyAccess::kFailed:
        report.Warn("The plugin's key" + std::string(view.view) + " cannot be opened.",
                    {"Look at " + key + " in regedit, as SageTV's service account may."});
        break;
      default: break;  // missing in this view: the plugin of the other one
    }
  }
}

}  // namespace

// A missing file yields no clauses. Without mode bits, only the access list's broad writers count,
// as one joined clause. With them, clauses come in a fixed order: foreign owner, group write,
// others' write; uid 99 at 0777 gives all three.
std::vector<std::string> WhoElseMayChange(const platform::AccessFacts& facts) {
  std::vector<std::string> clauses;
  if (!facts.exists) return clauses;
  if (!facts.hasMode) {
    if (!facts.broadWriters.empty())
      clauses.push_back(JoinNames(facts.broadWriters) + " may change it");
    return clauses;
  }
  // The running user may change its own files anyway; root's runs must
  // find nothing another account could have put there.
  if (facts.owner != 0 && !facts.ownerIsThisUser)
    clauses.push_back("it belongs to uid " + std::to_string(facts.owner) + ", not root");
  if ((facts.mode & kGroupWrite) != 0) clauses.push_back("its group may write it");
  if ((facts.mode & kOthersWrite) != 0) clauses.push_back("every account may write it");
  return clauses;
}

// A missing file counts as unreadable; with a mode, 0604 counts as readable by all while 0640 does
// not.
bool EveryoneMayRead(const platform::AccessFacts& facts) {
  if (!facts.exists) return false;
  return facts.hasMode ? (facts.mode & kOthersRead) != 0 : !facts.broadReaders.empty();
}

void CheckFolder(const std::string& settingsPath, Report& report) {
  platform::Platform& os = platform::Os();
  const std::string executable = os.ExecutablePath();
  const std::string folder(ExecutableFolder(executable));
  if (folder.empty()) {
    report.Warn("The system does not say where this program lies: its folder is not checked.",
                {"Run the check by its full path."});
    return;
  }
  // The programs carry the running one's suffix: ".exe" on Windows.
  constexpr std::string_view kExe = ".exe";
  // The suffix comes from the running program's own name, compared without case, and at least one
  // character must precede it. "zapline-check.exe" gives ".exe" for every program looked at, while
  // a name without it gives none.
  const bool exe = executable.size() > kExe.size() &&
                   EqualIgnoringAsciiCase(
                       std::string_view(executable).substr(executable.size() - kExe.size()), kExe);
  const std::string suffix(exe ? kExe : "");

  // State that the look lambda sets and later steps read. posix comes from the last existing path
  // inspected, and changeable turns true on any failure. runnable drops to false on a missing
  // folder or on any existing path this account may not read and run.
  bool posix = false;
  bool changeable = false;
  bool runnable = true;
  std::vector<std::string> programs;
  // Inspects one path and reports a failure when WhoElseMayChange finds clauses. A missing program
  // is skipped and left unnamed, while a missing folder only makes it unrunnable. Program names
  // are kept relative to the folder, e.g. "zapline.exe".
  const auto look = [&](const std::string& path, const std::string& what, bool isFolder) {
    const platform::AccessFacts facts = os.InspectAccess(path);
    if (!facts.exists) {
      if (isFolder) runnable = false;  // the system cannot even look at it
      return;
    }
    posix = facts.hasMode;
    if (!isFolder) programs.push_back(path.substr(folder.size()));
    runnable = runnable && facts.mayReadAndRun;
    const std::vector<std::string> clauses = WhoElseMayChange(facts);
    if (clauses.empty()) return;
    changeable = true;
    std::string because;
    for (const std::string& clause : clauses) because += (because.empty() ? "" : "; ") + clause;
    const std::string mode = facts.hasMode ? " (mode " + Octal(facts.mode) + ")" : "";
    // Root on POSIX, SYSTEM on Windows: the account that runs what lies here.
    const std::string runner = facts.hasMode ? "root" : "SYSTEM";
    report.Fail(what + " " + path + mode + ": " + because +
                    ", so another account may replace what " + runner + " or SageTV runs.",
                {ChangeFix(facts, path, isFolder)});
  };
  // The folder comes first because its facts set posix, which the walk over the folders above
  // needs before it starts; if the folder is missing, posix stays false and no folder above is
  // looked at.
  look(folder, "The programs' folder", true);
  // Whoever may change a folder above it may put another in its place. A
  // shared folder whose sticky bit keeps others' entries, as /tmp, may not.
  // (Windows lets every account add folders to a drive's root, which
  // replaces none: its folders above are not looked at.)
  for (std::string_view below = folder; posix;) {
    while (!below.empty() && below.back() == '/') below.remove_suffix(1);
    const std::string above(platform::FolderPart(below, "/"));
    if (above.empty()) break;
    // below must view folder's storage, not above's, which dies at the end of the pass; the parent
    // is a prefix of folder, so its length suffices. Moving up before the checks lets a missing
    // folder above still advance the walk.
    below = std::string_view(folder).substr(0, above.size());
    const platform::AccessFacts facts = os.InspectAccess(above);
    if (!facts.exists || !facts.hasMode) continue;
    platform::AccessFacts rule = facts;
    // On a sticky folder the copy clears group and others' write, so only a foreign owner can fail
    // it, while the message still shows the real mode. Root's /opt/ at 01777 passes; uid 1000's
    // fails with a chown alone.
    if ((facts.mode & kSticky) != 0) rule.mode &= ~(kGroupWrite | kOthersWrite);
    std::string because;
    for (const std::string& clause : WhoElseMayChange(rule))
      because += (because.empty() ? "" : "; ") + clause;
    if (because.empty()) continue;
    changeable = true;
    report.Fail("The folder " + above + " above the programs' folder (mode " + Octal(facts.mode) +
                    "): " + because + ", so another account may put another folder in its place.",
                {ChangeFix(rule, above, true)});
  }
  // Each known program with the running one's suffix is inspected; only those found are judged and
  // named.
  for (const std::string_view name : kFolderPrograms)
    look(folder + std::string(name) + suffix, "The program", false);
  // The ok line names the programs that exist, in kFolderPrograms order, and its wording follows
  // posix.
  if (!changeable) {
    std::string names;
    for (const std::string& program : programs) names += (names.empty() ? "" : ", ") + program;
    report.Ok((posix ? "Only root and this account may change the programs' folder "
                     : "Neither Users, Authenticated Users nor Everyone may change the programs' "
                       "folder ") +
              folder + " and its programs (" + names + ").");
  }
  if (runnable) {
    report.Ok("This account may list the programs' folder and run its programs.");
  } else {
    // The POSIX fix names the folder, quoted if needed, and leaves the programs in it to the
    // reader.
    report.Fail(
        "This account may not list the programs' folder " + folder + " or run a program in it.",
        {posix ? "sudo chmod 755 " + InCommand(folder, true) + " and each program in it"
               : "Give SageTV's account Read & Execute: icacls " + InCommand(folder, false) +
                     " /grant \"%account%:(OI)(CI)RX\" (docs/windows.md)"});
  }

  // A missing settings file adds no line at all; the warning cites the mode when there is one and
  // the broad readers otherwise.
  const platform::AccessFacts settings = os.InspectAccess(settingsPath);
  if (settings.exists) {
    if (EveryoneMayRead(settings)) {
      report.Warn(
          "Every account may read the settings file" +
              (settings.hasMode ? " (mode " + Octal(settings.mode) + ")"
                                : " (" + JoinNames(settings.broadReaders) + ")") +
              ", which holds the SageX password.",
          {settings.hasMode ? "sudo chmod 600 " + InCommand(settingsPath, true)
                            : "In an administrator's Command Prompt, let it take the locked "
                              "folder's permissions alone: icacls " +
                                  InCommand(settingsPath, false) + " /reset"});
    } else {
      report.Ok("Not every account may read the settings file" +
                (settings.hasMode ? " (mode " + Octal(settings.mode) + ")." : "."));
    }
  }
  // The key is checked last, so its lines follow every file line.
  CheckRegistry(report);
}

}  // namespace zapline
