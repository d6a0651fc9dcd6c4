// A temporary folder that lives as long as the object; each test gets its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testkit {

using Bytes = std::vector<uint8_t>;

class TempDir {
  public:
    TempDir();   // creates a fresh folder under $TMPDIR (or /tmp)
    ~TempDir();  // removes it with everything in it
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // The full path of `name` inside the folder.
    std::string file(const std::string& name) const;
    // Writes (creating or replacing) a file inside the folder.
    void write(const std::string& name, const Bytes& bytes) const;
    void writeText(const std::string& name, const std::string& text) const;
    // Reads a file inside the folder; empty when it is missing.
    Bytes read(const std::string& name) const;
    bool exists(const std::string& name) const;
    // The names of the entries of the folder, sorted.
    std::vector<std::string> list() const;

  private:
    std::string path_;
};

// Makes `dir` the current folder for the object's lifetime, so that a test can run a
// program's code in process from where the program would run; `entered` says whether it
// did. The folder before is the current one again afterwards.
struct InFolder {
    explicit InFolder(const std::string& dir);
    ~InFolder();
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;
    std::string home;
    bool entered = false;
};

// Whole-file helpers for any path.
Bytes readFile(const std::string& path);
void writeFile(const std::string& path, const Bytes& bytes);
bool fileExists(const std::string& path);

}  // namespace testkit
