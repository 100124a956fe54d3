/*
 * Reads an INI file into sections and key-value entries in memory, answers lookups from there and
 * writes the whole text back on save. Section and key names match without regard to case, and both
 * keep the order in which they were first seen. Changes stay in memory until save is called.
 * Comments and lines skipped on loading are not stored, so a saved file lacks them.
 */
#include "platform/core/ini_file.h"
#include "platform/core/ascii.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <strings.h>

namespace ov {
namespace {

bool iequals(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

}  // namespace

IniFile::IniFile(std::string path) : path_(std::move(path)) {
  std::ifstream in(path_, std::ios::binary);
  // A file that cannot be opened leaves the object empty, so reads return their defaults.
  if (!in) return;
  std::string line;
  Section* current = nullptr;
  while (std::getline(in, line)) {
    std::string t = trimAscii(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t.front() == '[' && t.back() == ']') {
      std::string name = t.substr(1, t.size() - 2);
      // A section name that comes again adds to the first one.
      current = find(name);
      if (!current) {
        sections_.push_back({name, {}});
        current = &sections_.back();
      }
      continue;
    }
    // Entries before the first section header are dropped.
    if (!current) continue;
    // Splits at the first equals sign, so "a = b=c" gives key a and value b=c.
    size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trimAscii(t.substr(0, eq));
    std::string value = trimAscii(t.substr(eq + 1));
    // A repeated key keeps its first position and spelling but takes the last value.
    bool replaced = false;
    for (auto& [k, v] : current->entries)
      if (iequals(k, key)) {
        v = value;
        replaced = true;
      }
    if (!replaced) current->entries.emplace_back(key, value);
  }
}

IniFile::Section* IniFile::find(const std::string& name) {
  for (auto& s : sections_)
    if (iequals(s.name, name)) return &s;
  return nullptr;
}

const IniFile::Section* IniFile::find(const std::string& name) const {
  for (auto& s : sections_)
    if (iequals(s.name, name)) return &s;
  return nullptr;
}

bool IniFile::hasSection(const std::string& section) const { return find(section) != nullptr; }

bool IniFile::hasKey(const std::string& section, const std::string& key) const {
  if (auto s = find(section))
    for (auto& [k, v] : s->entries)
      if (iequals(k, key)) return true;
  return false;
}

std::string IniFile::readString(const std::string& section, const std::string& key,
                                const std::string& def) const {
  if (auto s = find(section))
    for (auto& [k, v] : s->entries)
      if (iequals(k, key)) return v;
  return def;
}

long long IniFile::readInteger(const std::string& section, const std::string& key, long long def) const {
  std::string v = readString(section, key, "");
  // An empty value counts as missing here, though hasKey still finds the key.
  if (v.empty()) return def;
  try {
    size_t pos = 0;
    // Base 0 goes by the prefix: 0x1F is 31 and 010 is 8. Text left over, as in 12ab, or a number
    // out of range gives def.
    long long r = std::stoll(v, &pos, 0);
    return pos == v.size() ? r : def;
  } catch (...) {
    return def;
  }
}

bool IniFile::readBool(const std::string& section, const std::string& key, bool def) const {
  // Goes by the number: 2 is true, 0 is false, and a word such as yes gives def.
  return readInteger(section, key, def ? 1 : 0) != 0;
}

std::vector<std::string> IniFile::sectionNames() const {
  std::vector<std::string> r;
  for (auto& s : sections_) r.push_back(s.name);
  return r;
}

std::vector<std::pair<std::string, std::string>> IniFile::sectionValues(const std::string& section) const {
  if (auto s = find(section)) return s->entries;
  return {};
}

void IniFile::writeString(const std::string& section, const std::string& key, const std::string& value) {
  Section* s = find(section);
  if (!s) {
    sections_.push_back({section, {}});
    s = &sections_.back();
  }
  for (auto& [k, v] : s->entries)
    if (iequals(k, key)) {
      v = value;
      return;
    }
  s->entries.emplace_back(key, value);
}

void IniFile::writeInteger(const std::string& section, const std::string& key, long long value) {
  writeString(section, key, std::to_string(value));
}

void IniFile::writeBool(const std::string& section, const std::string& key, bool value) {
  writeString(section, key, value ? "1" : "0");
}

void IniFile::eraseKey(const std::string& section, const std::string& key) {
  if (auto s = find(section))
    std::erase_if(s->entries, [&](auto& e) { return iequals(e.first, key); });
}

std::string IniFile::toText() const {
  std::ostringstream out;
  bool first = true;
  for (auto& s : sections_) {
    if (!first) out << "\r\n";
    first = false;
    out << "[" << s.name << "]\r\n";
    for (auto& [k, v] : s.entries) out << k << "=" << v << "\r\n";
  }
  return out.str();
}

void IniFile::save() const {
  namespace fs = std::filesystem;
  fs::path p(path_);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  // Written beside the target and then renamed over it, so a failed write leaves the old file as
  // it was.
  fs::path tmp = p;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("Cannot create file \"" + path_ + "\"");
    out << toText();
    // Buffered output may fail only when flushed, so the state is checked here. The end of the
    // block closes the file before the rename.
    if (!out.flush()) throw std::runtime_error("Cannot write file \"" + path_ + "\"");
  }
  fs::rename(tmp, p);
}

}  // namespace ov
