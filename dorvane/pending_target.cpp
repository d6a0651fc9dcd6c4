#include "dorvane/pending_target.h"

namespace dorvane {

std::optional<PendingTarget> PendingTarget::reserve(const std::string& target, Streams streams,
                                                    dos::DosError* error) {
    dos::ReplaceOptions options;
    options.allowStream = streams == Streams::WriteInto;
    // A temporary file is named (DVxxxxxx.TMP) only where the file system has no unnamed
    // files, and for the moment the finished file is put in place.
    options.tempPrefix = "DV";
    dos::Replacement r = dos::Replacement::begin(target, options, error);
    if (!r.isOpen()) return std::nullopt;
    return PendingTarget(std::move(r));
}

}  // namespace dorvane
