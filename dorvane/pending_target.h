// A new file that is written under a temporary name in the folder of its target and put
// in place of the target only when it is complete: a conversion that fails half-way
// creates nothing and leaves an existing target as it was.
#pragma once

#include <optional>
#include <string>

#include "dos/file.h"

namespace dorvane {

class PendingTarget {
  public:
    PendingTarget(PendingTarget&& other) noexcept;
    PendingTarget& operator=(PendingTarget&&) = delete;
    PendingTarget(const PendingTarget&) = delete;
    PendingTarget& operator=(const PendingTarget&) = delete;
    // Removes the temporary file unless it was put in place.
    ~PendingTarget();

    // Creates a fresh, empty temporary file beside `target`, open for writing; none when
    // none can be created there.
    [[nodiscard]] static std::optional<PendingTarget> reserve(const std::string& target);

    const std::string& tempName() const { return temp_; }
    // The temporary file, open for writing until closeFile().
    dos::File& file() { return file_; }
    // Closes the temporary file (for a writer that opens it again by name).
    [[nodiscard]] bool closeFile() { return file_.close(); }
    // Closes the temporary file and renames it onto the target, replacing an existing
    // file. False (the temporary file removed) when either step fails.
    [[nodiscard]] bool commit();

  private:
    PendingTarget(std::string target, std::string temp, dos::File file)
        : target_(std::move(target)), temp_(std::move(temp)), file_(std::move(file)) {}

    std::string target_;
    std::string temp_;
    dos::File file_;
    bool done_ = false;
};

}  // namespace dorvane
