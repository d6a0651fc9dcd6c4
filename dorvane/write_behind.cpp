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
    while (std::vector<uint8_t>* bytes = handOff_.ready()) {
        if (!failed_.load(std::memory_order_relaxed) && !bytes->empty() &&
            file_.write(bytes->data(), bytes->size()) != (long long)bytes->size())
            failed_.store(true, std::memory_order_release);
        handOff_.release();
    }
}

bool WriteBehind::put(std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return !failed_.load(std::memory_order_acquire);
    if (!started_) start();
    if (direct_) {
        const bool ok =
            !failed_ && file_.write(bytes.data(), bytes.size()) == (long long)bytes.size();
        bytes.clear();
        if (!ok) failed_ = true;
        return ok;
    }
    std::vector<uint8_t>* slot = handOff_.free();  // never null: the writer takes every slot
    slot->swap(bytes);
    bytes.clear();  // written before, and keeps its room for the next bytes
    handOff_.publish();
    return !failed_.load(std::memory_order_acquire);
}

bool WriteBehind::finish() {
    if (thread_.joinable()) {
        handOff_.finish();
        thread_.join();
    }
    return !failed_.load(std::memory_order_acquire);
}

}  // namespace dorvane
