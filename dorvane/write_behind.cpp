/*
 * Writes pieces of bytes in order, the early ones on the caller's thread and later ones on a
 * second thread. put() swaps pieces into the group being filled, publish() passes that group on,
 * and run() writes its pieces and releases it. Both sides share failed_: once it is set, nothing
 * more reaches the file.
 */
#include "dorvane/write_behind.h"

#include <system_error>

namespace dorvane {

bool WriteBehind::start() {
    started_ = true;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        direct_ = true;
    }
    return !direct_;
}

void WriteBehind::run() {
    while (Group* group = handOff_.ready()) {
        // After a failure the groups are still taken and released, just not written, so put() can
        // go on getting free ones.
        for (size_t i = 0; i < group->used; ++i) {
            const std::vector<uint8_t>& bytes = group->pieces[i];
            if (!failed_.load(std::memory_order_relaxed) &&
                file_.write(bytes.data(), bytes.size()) != (long long)bytes.size())
                failed_.store(true, std::memory_order_release);
        }
        handOff_.release();
    }
}

void WriteBehind::publish() {
    if (!filling_) return;
    filling_ = nullptr;
    handOff_.publish();
}

bool WriteBehind::put(std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return !failed_.load(std::memory_order_acquire);
    // The piece that crosses the limit already goes to the thread: with 200000-byte pieces and the
    // 4194304-byte default, 20 are written directly and the 21st starts it.
    if (!started_ && (written_ += bytes.size()) > directBytes_) start();
    if (!started_ || direct_) {
        const bool ok =
            !failed_ && file_.write(bytes.data(), bytes.size()) == (long long)bytes.size();
        bytes.clear();
        if (!ok) failed_ = true;
        return ok;
    }
    if (!filling_) {
        filling_ = handOff_.free();  // never null: the writer takes every group
        filling_->used = 0;
        if (filling_->pieces.size() < PiecesInGroup) filling_->pieces.resize(PiecesInGroup);
    }
    // The piece swapped out was written before, and keeps its room for the next bytes.
    filling_->pieces[filling_->used++].swap(bytes);
    bytes.clear();
    if (filling_->used == PiecesInGroup) publish();
    return !failed_.load(std::memory_order_acquire);
}

bool WriteBehind::finish() {
    if (thread_.joinable()) {
        // Hands over a group that is only partly full.
        publish();
        handOff_.finish();
        thread_.join();
    }
    return !failed_.load(std::memory_order_acquire);
}

}  // namespace dorvane
