/*
 * Checks the run-length coding of rows in both directions: packed bytes to rows through
 * PackBitsReader, rows to packed bytes through PackBitsWriter. A header byte h below 0x80
 * announces h + 1 literal bytes, and one from 0x80 up announces 257 - h copies of the next byte.
 * The tables of cases give exact bytes, and the random test feeds the writer's output back to the
 * reader. Each test sets a buffer with setSource or setOutput before it moves any byte, and a
 * failure, once met, sticks.
 */
#include "geosfmt/pack_bits.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "testkit/bytes.h"

using geosfmt::PackBitsReader;
using geosfmt::PackBitsWriter;
using testkit::Bytes;
using testkit::hex;

namespace {

Bytes repeat(size_t n, uint8_t v) {
    return Bytes(n, v);
}
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// The value wraps after 255, so the bytes differ only while n is at most 256; the callers ask for
// 129 at most.
Bytes distinct(size_t n, uint8_t from = 0) {
    Bytes out;
    for (size_t i = 0; i < n; ++i) out.push_back(uint8_t(from + i));
    return out;
}

// Packs one row into a buffer of `capacity` bytes.
Bytes pack(const Bytes& row, size_t capacity = 1024) {
    Bytes out(capacity, 0xEE);
    PackBitsWriter w;
    w.setOutput(out, 0);
    EXPECT_TRUE(w.putRow(row));
    // Cuts off the unused 0xEE fill, so that callers compare just the bytes the writer produced.
    out.resize(w.position());
    return out;
}

// Decodes n bytes from one source buffer.
Bytes unpack(const Bytes& src, size_t n, bool* ok = nullptr) {
    PackBitsReader r;
    r.setSource(src, 0);
    Bytes out(n);
    bool good = r.readRow(out);
    // Without ok the result is dropped, and the caller notices a failure only by comparing the
    // bytes.
    if (ok) *ok = good;
    return out;
}

struct DecodeCase {
    const char* name;
    Bytes packed;
    Bytes row;
};

TEST(PackBitsReader, DecodesTheRunKinds) {
    // Repeat lengths follow 257 - h: 0xFF gives 2, 0x81 gives 128, 0x80 gives 129. The mixed row
    // is 2 literals, then 0xFD for 4 zeros, then 1 literal, 7 bytes together.
    const DecodeCase cases[] = {
        {"one literal", {0x00, 0x41}, {0x41}},
        {"128 literals", concat({{0x7F}, distinct(128)}), distinct(128)},
        {"repeat of 2", {0xFF, 0x41}, {0x41, 0x41}},
        {"repeat of 3", {0xFE, 0x07}, {0x07, 0x07, 0x07}},
        {"repeat of 128", {0x81, 0x09}, repeat(128, 0x09)},
        {"0x80 repeats 129 times", {0x80, 0x41}, repeat(129, 0x41)},
        {"mixed", {0x01, 0x0A, 0x0B, 0xFD, 0x00, 0x00, 0x0C}, {0x0A, 0x0B, 0, 0, 0, 0, 0x0C}},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        PackBitsReader r;
        r.setSource(c.packed, 0);
        Bytes out(c.row.size());
        EXPECT_TRUE(r.readRow(out));
        EXPECT_EQ(hex(out), hex(c.row));
        // A zero count and a position at the end show that the row used up its last run and the
        // whole source.
        EXPECT_EQ(r.pending(), 0);
        EXPECT_EQ(r.position(), c.packed.size());
    }
}

TEST(PackBitsReader, PlainRowsAreCopied) {
    // With packing off, 0x80 and 0xFF are plain data; taken as headers they would each start a
    // repeat.
    Bytes src = {0x80, 0x01, 0xFF};
    PackBitsReader r(false);
    r.setSource(src, 0);
    Bytes out(3);
    EXPECT_TRUE(r.readRow(out));
    EXPECT_EQ(out, src);
    EXPECT_EQ(r.next(), 0);
    EXPECT_TRUE(r.failed());
}

TEST(PackBitsReader, RunsCarryOverRowsAndBlocks) {
    // A literal of 4 split over two rows and two blocks, then a repeat split over rows.
    Bytes block1 = {0xEE, 0x03, 0x01, 0x02};
    // 0xFC means 257 - 252 = 5 copies of 0x09; the second row takes 3 and the third row 2. The
    // 0xEE bytes lie before the start offsets and must not show up in a row.
    Bytes block2 = {0xEE, 0xEE, 0x03, 0x04, 0xFC, 0x09};
    PackBitsReader r;
    r.setSource(block1, 1);
    Bytes row(3);
    EXPECT_FALSE(r.readRow(row));  // the third byte is not in block 1
    EXPECT_EQ(row, (Bytes{0x01, 0x02, 0x00}));
    EXPECT_TRUE(r.failed());

    // The failure would otherwise stick, and the literal would still be half read; after the reset
    // block 1 is read from its header again.
    r.reset();
    r.setSource(block1, 1);
    Bytes first(2);
    EXPECT_TRUE(r.readRow(first));
    EXPECT_EQ(r.pending(), 2);
    r.setSource(block2, 2);  // the open literal continues in the next block
    Bytes second(5);
    EXPECT_TRUE(r.readRow(second));
    EXPECT_EQ(second, (Bytes{0x03, 0x04, 0x09, 0x09, 0x09}));
    // The sign tells the kind of open run: positive counts literal bytes still to come, negative
    // counts copies still owed.
    EXPECT_EQ(r.pending(), -2);
    Bytes third(2);
    r.setSource({}, 0);  // the rest of a repeat needs no source bytes
    EXPECT_TRUE(r.readRow(third));
    EXPECT_EQ(third, (Bytes{0x09, 0x09}));
    EXPECT_FALSE(r.failed());
}

TEST(PackBitsReader, BytesBeyondTheBlockAreAFailure) {
    struct Case {
        const char* name;
        Bytes packed;
        size_t start;
        size_t want;
        size_t good;  // bytes delivered before the failure
    };
    const Case cases[] = {
        {"empty block", {}, 0, 1, 0},
        {"start beyond the end", {0x00, 0x01}, 5, 1, 0},
        {"header without its repeat byte", {0x00, 0x01, 0x80}, 0, 2, 1},
        {"literal cut short", {0x05, 0x01, 0x02}, 0, 6, 2},
        {"row longer than the data", {0xFE, 0x01}, 0, 4, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackBitsReader r;
        r.setSource(c.packed, c.start);
        size_t got = 0;
        // Because failure sticks, got stops at the first byte that could not be delivered. For
        // 0xFE 0x01 three copies arrive and the fourth request finds no further header.
        for (size_t i = 0; i < c.want; ++i) {
            (void)r.next();
            if (!r.failed()) ++got;
        }
        EXPECT_TRUE(r.failed());
        EXPECT_EQ(got, c.good);
        // A start beyond the end may stand as the position, hence the larger of the two.
        EXPECT_LE(r.position(), std::max(c.packed.size(), c.start));
        EXPECT_EQ(r.next(), 0);  // stays failed, invents nothing
    }
}

struct EncodeCase {
    const char* name;
    Bytes row;
    Bytes packed;
};

TEST(PackBitsWriter, PacksByTheRunRules) {
    // The last two of these 127 bytes are 0x77. A third one turns them into a repeat, so the
    // literal shrinks to 125 bytes, header 0x7C, and 0xFE 0x77 follows.
    Bytes literal127 = concat({distinct(125, 0x10), {0x77, 0x77}});
    // A repeat begins at three equal bytes and holds 129 at most; the rest starts anew. So 131
    // equal bytes give 129 copies and a literal of 2, while 132 give 129 copies and a repeat of 3.
    const EncodeCase cases[] = {
        {"one byte", {0x05}, {0x00, 0x05}},
        {"1 2 2 2 3", {1, 2, 2, 2, 3}, {0x00, 0x01, 0xFE, 0x02, 0x00, 0x03}},
        {"two equal stay literal", {2, 2}, {0x01, 0x02, 0x02}},
        {"three equal", {2, 2, 2}, {0xFE, 0x02}},
        {"128 equal", repeat(128, 5), {0x81, 0x05}},
        {"129 equal", repeat(129, 5), {0x80, 0x05}},
        {"130 equal", repeat(130, 5), {0x80, 0x05, 0x00, 0x05}},
        {"131 equal", repeat(131, 5), {0x80, 0x05, 0x01, 0x05, 0x05}},
        {"132 equal", repeat(132, 5), {0x80, 0x05, 0xFE, 0x05}},
        {"128 distinct", distinct(128), concat({{0x7F}, distinct(128)})},
        {"129 distinct", distinct(129), concat({{0x7F}, distinct(128), {0x00, 128}})},
        {"127-byte literal then a third equal byte", concat({literal127, {0x77}}),
         concat({{0x7C}, distinct(125, 0x10), {0xFE, 0x77}})},
        {"repeat then other byte", {9, 9, 9, 9, 1}, {0xFD, 0x09, 0x00, 0x01}},
        {"pairs stay literal", {1, 1, 2, 2, 3, 3}, {0x05, 1, 1, 2, 2, 3, 3}},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hex(pack(c.row)), hex(c.packed));
        EXPECT_EQ(hex(unpack(c.packed, c.row.size())), hex(c.row));
    }
}

TEST(PackBitsWriter, RunsNeverCrossRows) {
    Bytes out(64);
    PackBitsWriter w;
    w.setOutput(out, 3);
    ASSERT_TRUE(w.putRow(Bytes{7, 7}));
    ASSERT_TRUE(w.putRow(Bytes{7, 7, 7}));
    ASSERT_TRUE(w.putRow(Bytes{7}));
    out.resize(w.position());
    // Joined across rows, the six sevens would be one repeat, 0xFB 7. Kept apart they are a
    // literal of 2, a repeat of 3 and a literal of 1.
    EXPECT_EQ(hex(testkit::slice(out, 3, 64)), hex({0x01, 7, 7, 0xFE, 7, 0x00, 7}));
}

TEST(PackBitsWriter, PlainRowsAreStoredUnchanged) {
    // One byte is skipped and three are written, so the buffer is exactly full and the next put
    // finds no room.
    Bytes out(4);
    PackBitsWriter w(false);
    w.setOutput(out, 1);
    EXPECT_TRUE(w.putRow(Bytes{9, 9, 9}));
    EXPECT_EQ(out, (Bytes{0, 9, 9, 9}));
    EXPECT_FALSE(w.put(1));
    EXPECT_TRUE(w.overflowed());
}

TEST(PackBitsWriter, ReportsOverflowWithoutWritingPastTheBuffer) {
    struct Case {
        const char* name;
        Bytes row;
        size_t capacity;
        bool fits;
        size_t position;  // output position at the end (or when the overflow is reported)
    };
    // The literal {1, 2, 3} fills its header and two bytes, then stops at position 3. After the
    // repeat 0xFE 4 one byte is free, too little for a new header and its byte, so the position
    // stays at 2. Lengthening a repeat changes just its header.
    const Case cases[] = {
        {"no room for a header and byte", {1}, 1, false, 0},
        {"literal grows past the end", {1, 2, 3}, 3, false, 3},
        {"new run after a repeat", {4, 4, 4, 5}, 3, false, 2},
        {"a longer repeat needs no room", {4, 4, 4, 4, 4}, 3, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer is a window into a larger one whose guard bytes must stay intact.
        Bytes backing(c.capacity + 8, 0xAA);
        std::span<uint8_t> window(backing.data(), c.capacity);
        PackBitsWriter w;
        w.setOutput(window, 0);
        EXPECT_EQ(w.putRow(c.row), c.fits);
        EXPECT_EQ(w.overflowed(), !c.fits);
        EXPECT_EQ(w.position(), c.position);
        if (!c.fits) {
            EXPECT_FALSE(w.put(0));  // stays overflowed
        }
        for (size_t i = c.capacity; i < backing.size(); ++i) EXPECT_EQ(backing[i], 0xAA);
    }
}

TEST(PackBitsWriter, RoundTripsRandomRowsWithinTheBound) {
    std::mt19937 rng(12345);
    for (int iter = 0; iter < 2000; ++iter) {
        size_t n = rng() % 700;
        unsigned alphabet = 1 + rng() % 4;  // few values make many runs
        Bytes row(n);
        // The values are drawn from 0, 0x55, 0xAA and 0xFF, so data bytes can look like headers
        // too.
        for (uint8_t& b : row) b = uint8_t(rng() % alphabet * 0x55);
        Bytes out(geosfmt::packBitsBound(n));
        PackBitsWriter w;
        w.setOutput(out, 0);
        ASSERT_TRUE(w.putRow(row)) << "row of " << n;
        out.resize(w.position());
        bool ok = false;
        ASSERT_EQ(unpack(out, n, &ok), row);
        ASSERT_TRUE(ok);
        // No header 0xFF (two copies) is ever written.
        for (size_t i = 0; i < out.size();) {
            uint8_t h = out[i];
            ASSERT_NE(h, 0xFF);
            // Steps from header to header, since a data byte may well be 0xFF: a literal takes its
            // header plus h + 1 bytes, a repeat takes 2.
            i += h < 0x80 ? size_t(h) + 2 : 2;
        }
    }
}

}  // namespace
