// A file system held in memory, for tests and fuzz targets: while a MemoryDisk exists, every
// call of the file layer (files, paths, names, the crash-safe replacement) works on its
// folders and files instead of the host's, with the same results and errors, and touches
// no host file. At most one exists at a time; the programs never make one.
//
// Crashes: when the crash point armed by dos::fault::crashAt(n) is reached, the process goes
// on. The disk keeps two images of that moment, what a killed process leaves (every
// operation finished before the crash point) and what a power cut leaves (each file's bytes
// as of its last sync, or empty as created; each folder's names as of its last sync), and
// from then on fails every file operation with an I/O error, so that the code unwinds.
//
// Paths here are host paths as dos::resolvePath gives them: '/' separates folders, and a
// path that does not begin with '/' lies in the current folder.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dos {

class MemoryDisk {
  public:
    // An empty disk (only the folder "/", the current one), installed at once.
    MemoryDisk();
    ~MemoryDisk();
    MemoryDisk(const MemoryDisk&) = delete;
    MemoryDisk& operator=(const MemoryDisk&) = delete;

    // What is read: the disk as it is, or one of the images a crash left.
    enum class View { Now, Killed, PowerCut };

    // Creates or replaces the file `path` with `bytes`, the folders on the way made when
    // missing; what it puts counts as synced. Aborts where a file stands on the way.
    void put(const std::string& path, std::span<const uint8_t> bytes);
    // Makes the folder and the folders on the way, synced as put's are.
    void makeFolder(const std::string& path);
    // The bytes of a file; nullopt when there is none of that name (a folder included). A
    // crash image is empty (every read nullopt) until a crash has happened.
    std::optional<std::vector<uint8_t>> get(const std::string& path, View view = View::Now) const;
    // The names in a folder, sorted; nullopt when there is no such folder.
    std::optional<std::vector<std::string>> list(const std::string& folder,
                                                 View view = View::Now) const;
    // The folder that relative paths start from; made when missing.
    void setCurrentFolder(const std::string& path);
    std::string currentFolder() const;

    // True once the crash point was reached; every file operation fails from then on.
    bool crashed() const;
    // Empties the disk again and forgets a crash and its images (for one input after another).
    void clear();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace dos
