#pragma once
// A small INI file in the manner of the original platform's: sections and
// keys are matched without regard to letter case, values are kept as text,
// and writing keeps every other section and key in place.
#include <string>
#include <utility>
#include <vector>

namespace ov {

class IniFile {
 public:
  explicit IniFile(std::string path);  // reads the file when it exists

  const std::string& path() const { return path_; }
  bool hasSection(const std::string& section) const;
  bool hasKey(const std::string& section, const std::string& key) const;
  std::string readString(const std::string& section, const std::string& key,
                         const std::string& def = {}) const;
  // Reads an integer; a missing or non-numeric value gives `def`.
  long long readInteger(const std::string& section, const std::string& key, long long def) const;
  // Booleans are stored as integers: any integer other than 0 is true.
  bool readBool(const std::string& section, const std::string& key, bool def) const;
  std::vector<std::string> sectionNames() const;
  std::vector<std::pair<std::string, std::string>> sectionValues(const std::string& section) const;

  void writeString(const std::string& section, const std::string& key, const std::string& value);
  void writeInteger(const std::string& section, const std::string& key, long long value);
  void writeBool(const std::string& section, const std::string& key, bool value);
  void eraseKey(const std::string& section, const std::string& key);

  // Writes the whole file (to a temporary file, then renamed over it).
  // Throws std::runtime_error when the file cannot be written.
  void save() const;
  std::string toText() const;

 private:
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
  };
  Section* find(const std::string& name);
  const Section* find(const std::string& name) const;
  std::string path_;
  std::vector<Section> sections_;
};

}  // namespace ov
