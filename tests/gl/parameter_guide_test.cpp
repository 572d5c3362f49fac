// docs/parameters.md, the performers' guide, against the parameter table a host discovers
// through plugMain: every parameter has its section under its group, in the host's order, with
// the range or options and the default the host shows, and the pictures it names are there. A
// parameter added, renamed, regrouped or given a new default fails here until the guide says so
// (scripts/make-guide.sh renders the pictures). Discovery needs no GL context.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "host/lib/LoadedPlugin.h"
#include "support/GLTestContext.h"

namespace {

namespace fs = std::filesystem;

// $QUOR_GUIDE, or the guide beside this source tree.
fs::path GuidePath() {
  if (const char* p = std::getenv("QUOR_GUIDE")) return p;
  return fs::path(QUOR_SOURCE_DIR) / "docs" / "parameters.md";
}

std::vector<std::string> ReadLines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// `phrase` as a whole: "Default: 0.9" is not found in "Default: 0.92".
bool Says(const std::string& text, const std::string& phrase) {
  for (size_t at = text.find(phrase); at != std::string::npos; at = text.find(phrase, at + 1)) {
    const size_t end = at + phrase.size();
    if (end == text.size() || !(std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '.' ||
                                text[end] == '%' || text[end] == '(' || text[end] == ','))
      return true;
  }
  return false;
}

// How the guide writes a host's number: 0.92, 2, 0.12 (the float the host sends, shortest).
std::string Number(float v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
  return text;
}

struct Guide {
  std::vector<std::string> lines;
  // Line of "## TEXT", or -1.
  int groupHeading(const std::string& group) const {
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i] == "## " + group) return static_cast<int>(i);
    return -1;
  }
  // Lines of "### ..." headings that name `name` in backticks.
  std::vector<int> sectionHeadings(const std::string& name) const {
    std::vector<int> found;
    for (size_t i = 0; i < lines.size(); ++i)
      if (StartsWith(lines[i], "### ") && lines[i].find("`" + name + "`") != std::string::npos)
        found.push_back(static_cast<int>(i));
    return found;
  }
  // The next heading of level 2 or 3 after `from` (or the end).
  int sectionEnd(int from) const {
    for (size_t i = static_cast<size_t>(from) + 1; i < lines.size(); ++i)
      if (StartsWith(lines[i], "## ") || StartsWith(lines[i], "### ")) return static_cast<int>(i);
    return static_cast<int>(lines.size());
  }
  int groupEnd(int from) const {
    for (size_t i = static_cast<size_t>(from) + 1; i < lines.size(); ++i)
      if (StartsWith(lines[i], "## ")) return static_cast<int>(i);
    return static_cast<int>(lines.size());
  }
  std::string text(int from, int to) const {
    std::string t;
    for (int i = from; i < to; ++i) t += lines[static_cast<size_t>(i)] + "\n";
    return t;
  }
};

// The plug-in under test as a host's discovery finds it, with no instance alive.
std::string PluginPath() {
  const std::string path = quortest::GLTestContext::PluginPath();
  if (path.empty()) ADD_FAILURE() << "QUOR_PLUGIN is not set";
  return path;
}

TEST(ParameterGuide, EveryParameterHasOneSectionUnderItsGroupInHostOrder) {
  const quorhost::LoadedPlugin discovered(PluginPath());
  const quorhost::PluginDescription& plugin = discovered.description();
  const Guide guide{ReadLines(GuidePath())};
  ASSERT_FALSE(guide.lines.empty()) << "no guide at " << GuidePath();
  ASSERT_FALSE(plugin.parameters.empty());
  // Groups in the order a host first meets them, each parameter after the one before it
  // in its group: what a host's panel shows, top to bottom.
  std::vector<std::string> groups;
  for (const auto& p : plugin.parameters)
    if (std::find(groups.begin(), groups.end(), p.group) == groups.end()) groups.push_back(p.group);
  int lastGroup = -1;
  for (const std::string& group : groups) {
    SCOPED_TRACE("group \"" + group + "\"");
    const int heading = guide.groupHeading(group);
    ASSERT_GE(heading, 0) << "no \"## " << group << "\" heading";
    EXPECT_GT(heading, lastGroup) << "groups are out of the host's order";
    lastGroup = heading;
    int lastSection = heading;
    for (const auto& p : plugin.parameters) {
      if (p.group != group) continue;
      SCOPED_TRACE(p.name);
      const std::vector<int> found = guide.sectionHeadings(p.name);
      if (found.size() != 1u) {
        ADD_FAILURE() << "wants one \"### " << p.displayName << " (`" << p.name << "`)\" section, found "
                      << found.size();
        continue;
      }
      EXPECT_NE(guide.lines[static_cast<size_t>(found[0])].find(p.displayName), std::string::npos)
          << "the heading does not show the host's name \"" << p.displayName << "\"";
      EXPECT_GT(found[0], lastSection) << "out of the host's order";
      EXPECT_LT(found[0], guide.groupEnd(heading)) << "not under its group \"" << group << "\"";
      lastSection = found[0];
    }
  }
}

TEST(ParameterGuide, SectionsStateWhatTheHostShowsAndTheirPicturesExist) {
  const quorhost::LoadedPlugin discovered(PluginPath());
  const quorhost::PluginDescription& plugin = discovered.description();
  const Guide guide{ReadLines(GuidePath())};
  ASSERT_FALSE(guide.lines.empty()) << "no guide at " << GuidePath();
  const std::regex image(R"(!\[[^\]]*\]\(([^)\s]+)\))");
  for (const auto& p : plugin.parameters) {
    SCOPED_TRACE(p.name);
    const std::vector<int> found = guide.sectionHeadings(p.name);
    if (found.size() != 1u) {
      ADD_FAILURE() << "no section (see the test above)";
      continue;
    }
    const std::string section = guide.text(found[0], guide.sectionEnd(found[0]));
    if (p.isOption()) {
      std::string options;
      for (const std::string& label : p.optionLabels) options += (options.empty() ? "" : ", ") + label;
      EXPECT_TRUE(Says(section, "Options: " + options)) << "wants \"Options: " << options << "\"";
      EXPECT_TRUE(Says(section, "Default: " + p.labelFor(p.defaultValue)))
          << "wants \"Default: " << p.labelFor(p.defaultValue) << "\"";
    } else {
      const std::string range = Number(p.min) + " to " + Number(p.max);
      EXPECT_TRUE(Says(section, "Range: " + range)) << "wants \"Range: " << range << "\"";
      EXPECT_TRUE(Says(section, "Default: " + Number(p.defaultValue)))
          << "wants \"Default: " << Number(p.defaultValue) << "\"";
    }
    int pictures = 0;
    for (std::sregex_iterator m(section.begin(), section.end(), image), end; m != end; ++m, ++pictures) {
      const fs::path picture = GuidePath().parent_path() / (*m)[1].str();
      EXPECT_TRUE(fs::is_regular_file(picture)) << picture << " is missing: run scripts/make-guide.sh";
    }
    EXPECT_GT(pictures, 0) << "the section shows no picture";
  }
}

}  // namespace
