#include "dorvane/pending_target.h"

#include <cstdio>
#include <random>

#include "dos/path.h"

namespace dorvane {

PendingTarget::PendingTarget(PendingTarget&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      file_(std::move(other.file_)),
      done_(other.done_) {
    other.done_ = true;
}

PendingTarget::~PendingTarget() {
    if (done_) return;
    file_.close();
    (void)dos::removeFile(temp_);
}

std::optional<PendingTarget> PendingTarget::reserve(const std::string& target) {
    dos::PathParts parts = dos::splitPath(target);
    std::string folder = parts.drive + parts.dir;
    std::random_device seed;
    std::mt19937 rng(seed());
    // A name that exists already is refused by the exclusive create; try a few others.
    for (int attempt = 0; attempt < 64; ++attempt) {
        char name[16];
        std::snprintf(name, sizeof name, "DV%06X.TMP", unsigned(rng() & 0xFFFFFF));
        std::string temp = folder + name;
        dos::DosError error;
        dos::File f = dos::File::open(temp, dos::AccessReadWrite, dos::Create::Exclusive, &error);
        if (f.isOpen()) return PendingTarget(target, temp, std::move(f));
        if (!dos::fileExists(temp)) return std::nullopt;
    }
    return std::nullopt;
}

bool PendingTarget::commit() {
    if (done_) return false;
    bool closed = file_.close();
    if (!closed || dos::replaceFile(temp_, target_) != dos::DosError::None) {
        (void)dos::removeFile(temp_);
        done_ = true;
        return false;
    }
    done_ = true;
    return true;
}

}  // namespace dorvane
