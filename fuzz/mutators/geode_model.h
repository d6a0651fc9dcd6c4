// Application files (geodes) as the geode mutator sees them: testkit's description of one
// (the header fields, the counts and skipped tables, each resource's header words, handle
// table and chunks), read from a file's bytes, changed there and built again, so that the
// size and position tables, the handle table entries and the chunks' size words agree. Now
// and then one word of the result is damaged on purpose; an input that is no application
// file becomes one made of its bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>

#include "fuzz/mutators/mutate_common.h"
#include "testkit/geode_builder.h"

namespace fuzzmut {

using testkit::GeodeChunk;
using testkit::GeodeResource;
using testkit::GeodeSpec;

inline constexpr uint16_t MaxResources = 32, MaxChunks = 64, MaxTableEntries = 64;

inline std::string geodeTextAt(const Bytes& b, size_t at, size_t n) {
    std::string s;
    for (size_t i = at; i < b.size() && i < at + n && b[i] != 0; ++i) s.push_back(char(b[i]));
    return s;
}

// One resource's header words, handle table and chunks, from its bytes.
inline GeodeResource parseResource(const Bytes& res) {
    GeodeResource r;
    r.handleTable = get16(res, 2);
    const uint16_t count = std::min<uint16_t>(get16(res, 10), MaxChunks);
    const size_t tableEnd = size_t(r.handleTable) + 2u * count;
    if (tableEnd > res.size()) {
        r.handleTable = 32;
        return r;
    }
    // Where each chunk's data starts, to lay them out in that order again.
    std::vector<std::pair<uint16_t, size_t>> places;
    for (size_t k = 0; k < count; ++k) {
        const uint16_t d = get16(res, r.handleTable + 2 * k);
        if (d == 0) {
            r.chunks.push_back(GeodeChunk::freeEntry());
        } else if (d == 0xFFFF) {
            r.chunks.push_back(GeodeChunk::emptyChunk());
        } else if (d < tableEnd + 2 || d > res.size()) {
            r.chunks.push_back(GeodeChunk::freeEntry());
        } else {
            const uint16_t size = get16(res, d - 2u);
            GeodeChunk c = GeodeChunk::of(sliceOf(res, d, size));
            if (c.data.size() != size) c.sizeWord = size;
            r.chunks.push_back(std::move(c));
            places.emplace_back(d, k);
        }
    }
    std::sort(places.begin(), places.end());
    size_t end = tableEnd;
    for (size_t i = 0; i < places.size(); ++i) {
        GeodeChunk& c = r.chunks[places[i].second];
        const size_t dataEnd = places[i].first + c.data.size();
        const size_t nextStart = i + 1 < places.size() ? places[i + 1].first - 2u : res.size();
        c.slack = uint16_t(nextStart > dataEnd ? std::min<size_t>(nextStart - dataEnd, 256) : 0);
        r.dataOrder.push_back(places[i].second);
        end = std::max(end, dataEnd + c.slack);
    }
    if (res.size() > end) r.tail = uint16_t(std::min<size_t>(res.size() - end, 256));
    const uint16_t length = uint16_t(res.size());
    if (get16(res, 8) != length) r.blockSize = get16(res, 8);
    const uint16_t word20 = get16(res, 20);
    if (word20 != (r.handleTable >= 32 ? length : 0x2020)) r.word20 = word20;
    return r;
}

// The description of an application file; none when its tables cannot be read.
inline std::optional<GeodeSpec> parseGeode(const Bytes& b) {
    if (b.size() < 288 || get32(b, 0) != 0x53CF45C7) return std::nullopt;
    GeodeSpec s;
    s.fileType = get16(b, 4);
    s.tokenChars = geodeTextAt(b, 20, 4);
    s.tokenNumber = get16(b, 24);
    s.longName = geodeTextAt(b, 32, 159);
    const uint16_t n = get16(b, 208);
    s.firstTableEntries = get16(b, 210);
    s.secondTableEntries = get16(b, 212);
    s.rootHandle = get16(b, 220);
    s.rootResource = get16(b, 222);
    if (n > MaxResources || s.firstTableEntries > MaxTableEntries ||
        s.secondTableEntries > MaxTableEntries)
        return std::nullopt;
    const size_t sizes = 288u + 14u * s.firstTableEntries + 4u * s.secondTableEntries;
    if (sizes + 8u * n > b.size()) return std::nullopt;
    size_t end = sizes + 8u * n;
    for (uint16_t i = 0; i < n; ++i) {
        const size_t position = get32(b, sizes + 2u * n + 4u * i);
        size_t size = get16(b, sizes + 2u * i);
        if (position + 22 > b.size()) return std::nullopt;
        size = std::max<size_t>(std::min(size, b.size() - position), 22);
        if (i == 0 && position >= sizes + 8u * n) s.firstResource = uint32_t(position);
        GeodeResource r = parseResource(sliceOf(b, position, size));
        if (get16(b, sizes + 2u * i) != size) r.tableSize = get16(b, sizes + 2u * i);
        s.resources.push_back(std::move(r));
        end = std::max(end, position + size);
    }
    // The target takes the size of its replacement chunk from the file's last byte.
    Bytes trailer = sliceOf(b, end, 64);
    if (end < b.size()) trailer.back() = b.back();
    s.trailer = trailer;
    return s;
}

// An application with icons, and now and then more resources, made of the input's bytes.
inline GeodeSpec geodeFromBytes(const Bytes& seed, Rng& r) {
    static constexpr uint16_t types[] = {0x10C6, 0x10C1, 0x10E1};
    std::vector<testkit::IconSpec> icons;
    size_t at = 0;
    for (uint32_t k = r.range(0, 3); k > 0; --k) {
        const size_t len = r.range(0, 80);
        icons.push_back({types[r.below(3)], sliceOf(seed, at, len)});
        at += len;
    }
    GeodeSpec s = testkit::applicationSpec(icons, "APPL", uint16_t(r.below(4)));
    if (r.oneIn(3)) {
        GeodeResource extra;
        for (uint32_t k = r.range(1, 4); k > 0; --k) {
            const size_t len = r.range(0, 40);
            extra.chunks.push_back(GeodeChunk::of(sliceOf(seed, at, len), uint16_t(r.below(8))));
            at += len;
        }
        s.resources.push_back(extra);
    }
    s.trailer = {seed.empty() ? uint8_t(0) : seed.back()};
    return s;
}

inline void mutateChunk(GeodeResource& res, Rng& r) {
    if (res.chunks.empty()) {
        res.chunks.push_back(GeodeChunk::of(Bytes(r.range(0, 24), r.byte())));
        return;
    }
    const size_t k = r.below(uint32_t(res.chunks.size()));
    GeodeChunk& c = res.chunks[k];
    switch (r.below(9)) {
        case 0:
        case 1:
            mutateBytes(c.data, c.data.size() + 32);
            c.kind = GeodeChunk::Kind::Data;
            break;
        case 2:
            c.kind = GeodeChunk::Kind(r.below(3));
            break;
        case 3:
            c.slack = uint16_t(r.below(2) ? r.below(40) : 0);
            break;
        case 4:  // a size word that contradicts the data
            c.sizeWord = r.tweak16(uint16_t(c.data.size()));
            break;
        case 5:
            res.chunks.insert(res.chunks.begin() + long(r.below(uint32_t(res.chunks.size() + 1))),
                              r.below(2) ? c : GeodeChunk::of(Bytes(r.range(0, 24), r.byte())));
            break;
        case 6:
            res.chunks.erase(res.chunks.begin() + long(k));
            break;
        case 7:
            std::swap(c, res.chunks[r.below(uint32_t(res.chunks.size()))]);
            break;
        default: {  // the data laid out in another order than the handles
            std::vector<size_t> order(res.chunks.size());
            std::iota(order.begin(), order.end(), size_t(0));
            std::shuffle(order.begin(), order.end(), std::minstd_rand(r.dword()));
            res.dataOrder = order;
            return;
        }
    }
    res.dataOrder.clear();
}

inline void mutateResource(GeodeResource& res, Rng& r) {
    switch (r.below(10)) {
        case 0:
            res.handleTable = r.oneIn(3) ? uint16_t(r.range(0, 40)) : r.tweak16(res.handleTable);
            if (res.handleTable > 512) res.handleTable = 32;
            break;
        case 1:
            res.blockSize = r.tweak16(res.blockSize.value_or(64));
            break;
        case 2:
            res.word20 = r.tweak16(res.word20.value_or(64));
            break;
        case 3:
            res.tableSize = r.tweak16(res.tableSize.value_or(64));
            break;
        case 4:
            res.entryCount = r.tweak16(uint16_t(res.chunks.size()));
            if (*res.entryCount > 4 * MaxChunks) res.entryCount = uint16_t(res.chunks.size() + 1);
            break;
        case 5:
            res.tail = uint16_t(r.below(2) ? r.below(48) : 0);
            break;
        case 6:  // consistent again
            res.blockSize.reset();
            res.word20.reset();
            res.tableSize.reset();
            res.entryCount.reset();
            break;
        default:
            mutateChunk(res, r);
            break;
    }
}

inline void mutateGeode(GeodeSpec& s, Rng& r, const Bytes& seed) {
    const size_t n = s.resources.size();
    switch (r.below(16)) {
        case 0:
            s.fileType = r.oneIn(2) ? r.tweak16(s.fileType) : uint16_t(r.range(0, 14));
            break;
        case 1:
            s.tokenChars = std::string(r.range(0, 4), char(r.range(32, 126)));
            s.tokenNumber = r.tweak16(s.tokenNumber);
            break;
        case 2:
            s.firstTableEntries = uint16_t(r.below(MaxTableEntries));
            break;
        case 3:
            s.secondTableEntries = uint16_t(r.below(MaxTableEntries));
            break;
        case 4:
            s.rootHandle = r.tweak16(s.rootHandle);
            s.rootResource = uint16_t(r.below(2) ? r.below(uint32_t(n + 2)) : r.word());
            break;
        case 5:  // a count that contradicts the tables
            if (s.resourceCount)
                s.resourceCount.reset();
            else
                s.resourceCount = uint16_t(r.below(2) ? r.below(uint32_t(n + 3)) : r.word());
            break;
        case 6:
            if (n < MaxResources)
                s.resources.insert(
                    s.resources.begin() + long(r.below(uint32_t(n + 1))),
                    n && r.below(2) ? s.resources[r.below(uint32_t(n))] : GeodeResource{});
            break;
        case 7:
            if (n) s.resources.erase(s.resources.begin() + long(r.below(uint32_t(n))));
            break;
        case 8:
            if (n > 1)
                std::swap(s.resources[r.below(uint32_t(n))], s.resources[r.below(uint32_t(n))]);
            break;
        case 9:
            s.resourceGap = r.below(2) ? r.below(32) : 0;
            if (r.oneIn(3))
                s.firstResource = r.tweak32(s.firstResource.value_or(400));
            else
                s.firstResource.reset();
            // Resources laid over the tables would overwrite the header too.
            if (s.firstResource && (*s.firstResource > 0x20000 ||
                                    *s.firstResource < 288u + 14u * s.firstTableEntries +
                                                           4u * s.secondTableEntries + 8u * n))
                s.firstResource.reset();
            break;
        case 10:  // the target's replacement size comes from the last byte
            if (s.trailer.empty() || r.below(2))
                s.trailer.push_back(r.byte());
            else
                s.trailer.back() = r.byte();
            if (s.trailer.size() > 64) s.trailer.erase(s.trailer.begin());
            break;
        case 11:
            s = geodeFromBytes(seed, r);
            break;
        default:
            if (n)
                mutateResource(s.resources[r.below(uint32_t(n))], r);
            else
                s.resources.emplace_back();
            break;
    }
}

// Damages one word of a built file: a count, a table entry, a resource header word or a
// handle table entry.
inline void damageGeode(testkit::BuiltGeode& g, Rng& r) {
    Bytes& b = g.bytes;
    auto tweakAt = [&](size_t at) { put16(b, at, r.tweak16(get16(b, at))); };
    const size_t n = g.resources.size();
    switch (r.below(6)) {
        case 0:
            tweakAt(208 + 2 * r.below(3));
            break;
        case 1:
            if (n) tweakAt(g.sizeTable + 2 * r.below(uint32_t(n)));
            break;
        case 2:
            if (n) tweakAt(g.positionTable + 4 * r.below(uint32_t(n)) + 2 * r.below(2));
            break;
        case 3:
        case 4:
            if (n) {
                const testkit::BuiltResource& res = g.resources[r.below(uint32_t(n))];
                if (!res.chunks.empty() && r.below(2))
                    tweakAt(res.position + res.chunks[r.below(uint32_t(res.chunks.size()))].handle);
                else
                    tweakAt(res.position + 2 * r.below(11));
            }
            break;
        default:
            b.resize(r.below(uint32_t(b.size())) + 1);
            break;
    }
}

// The geode target's mutation: the file changed as a description, or one made of its bytes.
// One time in `damageOneIn` a word of the result is damaged. Returns the new size.
inline size_t mutateGeodeFile(uint8_t* data, size_t size, size_t maxSize, unsigned seed,
                              uint32_t damageOneIn) {
    Rng r(seed);
    const Bytes in(data, data + size);
    std::optional<GeodeSpec> parsed = parseGeode(in);
    for (int attempt = 0; attempt < 4; ++attempt) {
        GeodeSpec spec = parsed && !r.oneIn(16) ? *parsed : geodeFromBytes(in, r);
        for (uint32_t k = r.range(1, 3); k > 0; --k) mutateGeode(spec, r, in);
        testkit::BuiltGeode built = testkit::buildGeode(spec);
        if (r.oneIn(damageOneIn)) damageGeode(built, r);
        if (!built.bytes.empty() && built.bytes.size() <= maxSize) {
            std::copy(built.bytes.begin(), built.bytes.end(), data);
            return built.bytes.size();
        }
        parsed.reset();  // too large: a fresh file next
    }
    return LLVMFuzzerMutate(data, size, maxSize);
}

}  // namespace fuzzmut
