// The whole-row coders against the byte-at-a-time ones: readRow() must give exactly what
// next() gives byte by byte, and putRow() exactly what startRow() and put() give, down to
// the reader's position, open run and failure and the writer's buffer, position, current
// run and overflow.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "geosfmt/pack_bits.h"
#include "testkit/bytes.h"

using geosfmt::PackBitsReader;
using geosfmt::PackBitsWriter;
using testkit::Bytes;
using testkit::hex;

namespace {

// Values a row is made of: a small alphabet makes runs, one value makes a single run.
Bytes randomRow(std::mt19937& rng, size_t n, unsigned alphabet) {
    Bytes row(n);
    for (uint8_t& b : row) b = uint8_t(rng() % alphabet * 37 + 1);
    return row;
}

// A row of runs of equal bytes whose lengths are drawn around the run limits.
Bytes runsRow(std::mt19937& rng, size_t runs) {
    static const size_t lengths[] = {1, 2, 3, 4, 125, 126, 127, 128, 129, 130, 131, 256, 258};
    Bytes row;
    uint8_t v = 0;
    for (size_t r = 0; r < runs; ++r) {
        size_t len = rng() % 3 == 0 ? 1 + rng() % 300 : lengths[rng() % std::size(lengths)];
        v = uint8_t(v + 1 + rng() % 2);  // never the previous run's value
        row.insert(row.end(), len, v);
    }
    return row;
}

// The rows every writer comparison runs over.
std::vector<Bytes> writerRows() {
    std::vector<Bytes> rows;
    rows.push_back({});
    // A literal of `prefix` distinct bytes, then `len` equal bytes, then a distinct tail:
    // every repeat length from 1 to 300 after literals up to and past 128 bytes.
    for (size_t prefix : {0, 1, 2, 3, 125, 126, 127, 128, 129}) {
        for (size_t len = 1; len <= 300; ++len) {
            Bytes row;
            for (size_t i = 0; i < prefix; ++i) row.push_back(uint8_t(0x80 + i % 100));
            if (prefix >= 2) row[prefix - 1] = row[prefix - 2];  // a pair ends the literal
            row.insert(row.end(), len, 0x11);
            for (size_t i = 0; i < prefix % 5; ++i) row.push_back(uint8_t(0x20 + i));
            rows.push_back(std::move(row));
        }
    }
    for (size_t n : {1, 2, 3, 127, 128, 129, 130, 257, 258, 259, 1000}) {
        rows.push_back(Bytes(n, 0xAB));  // all equal
        Bytes alternating(n), pairs(n);
        for (size_t i = 0; i < n; ++i) {
            alternating[i] = i & 1 ? 0x55 : 0xAA;
            pairs[i] = (i / 2) & 1 ? 0x0F : 0xF0;
        }
        rows.push_back(alternating);
        rows.push_back(pairs);
    }
    std::mt19937 rng(99);
    for (int k = 0; k < 400; ++k) rows.push_back(randomRow(rng, rng() % 600, 1 + rng() % 5));
    for (int k = 0; k < 200; ++k) rows.push_back(randomRow(rng, rng() % 600, 256));
    for (int k = 0; k < 300; ++k) rows.push_back(runsRow(rng, 1 + rng() % 8));
    // Lengths around 64-byte words and around 8192 bytes, where rows change from being
    // coded from a bit map of equal neighbours to being scanned run by run.
    for (size_t n : {63, 64, 65, 66, 191, 192, 193, 8190, 8191, 8192, 8193, 8194, 12000}) {
        for (unsigned alphabet : {1u, 2u, 3u, 256u}) rows.push_back(randomRow(rng, n, alphabet));
        Bytes runs = runsRow(rng, 200);
        runs.resize(n, uint8_t(runs.back() + 1));
        rows.push_back(std::move(runs));
    }
    return rows;
}

// Puts `row` through both writers, which must agree afterwards in every respect.
void putBoth(PackBitsWriter& bulk, Bytes& bulkOut, PackBitsWriter& single, Bytes& singleOut,
             const Bytes& row) {
    bool ok = bulk.putRow(row);
    single.startRow();
    bool okSingle = true;
    for (uint8_t b : row)
        if (!single.put(b)) {
            okSingle = false;
            break;
        }
    okSingle = okSingle && !single.overflowed();
    ASSERT_EQ(ok, okSingle);
    ASSERT_EQ(bulk.position(), single.position());
    ASSERT_EQ(bulk.overflowed(), single.overflowed());
    // The whole buffer, also the bytes beyond the output position.
    ASSERT_EQ(hex(bulkOut), hex(singleOut));
}

// Checks that both writers hold the same current run: the same further bytes, put
// without a new row, must land identically.
void continueBoth(PackBitsWriter& bulk, Bytes& bulkOut, PackBitsWriter& single, Bytes& singleOut,
                  const Bytes& more) {
    for (uint8_t b : more) ASSERT_EQ(bulk.put(b), single.put(b));
    ASSERT_EQ(bulk.position(), single.position());
    ASSERT_EQ(hex(bulkOut), hex(singleOut));
}

TEST(PackBitsBulk, PutRowMatchesPutOnEveryRow) {
    const std::vector<Bytes> rows = writerRows();
    for (bool compacted : {true, false}) {
        for (size_t r = 0; r < rows.size(); ++r) {
            SCOPED_TRACE(::testing::Message() << "row " << r << ", compacted " << compacted);
            const Bytes& row = rows[r];
            Bytes bulkOut(geosfmt::packBitsBound(row.size()) + 40, 0xC3);
            Bytes singleOut = bulkOut;
            PackBitsWriter bulk(compacted), single(compacted);
            bulk.setOutput(bulkOut, 3);
            single.setOutput(singleOut, 3);
            putBoth(bulk, bulkOut, single, singleOut, row);
            const uint8_t last = row.empty() ? 0 : row.back();
            continueBoth(bulk, bulkOut, single, singleOut, {last, last, last, 0x42});
        }
    }
}

TEST(PackBitsBulk, PutRowOverflowsWherePutDoes) {
    // Every capacity from none to enough: the overflow must strike at the same byte, with
    // the same bytes stored, and nothing beyond the buffer touched.
    std::mt19937 rng(7);
    std::vector<Bytes> rows = {Bytes(300, 0x11), runsRow(rng, 6), randomRow(rng, 400, 3),
                               randomRow(rng, 300, 256)};
    for (size_t len : {2, 3, 128, 129, 130}) {
        Bytes row = {1, 2};
        row.insert(row.end(), len, 0x33);
        row.push_back(4);
        rows.push_back(row);
    }
    for (size_t r = 0; r < rows.size(); ++r) {
        const Bytes& row = rows[r];
        const size_t full = geosfmt::packBitsBound(row.size()) + 4;
        for (size_t cap = 0; cap <= full; ++cap) {
            for (size_t start : {size_t(0), size_t(1), cap + 2}) {
                SCOPED_TRACE(::testing::Message()
                             << "row " << r << ", capacity " << cap << ", start " << start);
                Bytes bulkBacking(cap + 16, 0x5A), singleBacking = bulkBacking;
                PackBitsWriter bulk, single;
                bulk.setOutput(std::span<uint8_t>(bulkBacking.data(), cap), start);
                single.setOutput(std::span<uint8_t>(singleBacking.data(), cap), start);
                putBoth(bulk, bulkBacking, single, singleBacking, row);
                continueBoth(bulk, bulkBacking, single, singleBacking, {9, 9, 9});
                for (size_t i = cap; i < bulkBacking.size(); ++i) ASSERT_EQ(bulkBacking[i], 0x5A);
            }
        }
    }
}

// The runs of 64 equal bytes or more of a row, each whole, and the row with other bytes in
// them but for the first three and the last two, which the writer reads.
geosfmt::RowRepeats repeatsOf(const Bytes& row) {
    geosfmt::RowRepeats repeats;
    for (size_t i = 0; i < row.size();) {
        size_t e = i + 1;
        while (e < row.size() && row[e] == row[i]) ++e;
        if (e - i >= geosfmt::RowRepeats::MinLength) repeats.add(i, e - i, row[i]);
        i = e;
    }
    return repeats;
}

Bytes holed(const Bytes& row, const geosfmt::RowRepeats& repeats) {
    Bytes out = row;
    for (const geosfmt::RowRepeats::Repeat& r : repeats.list)
        for (size_t i = 3; i + 2 < r.length; ++i) out[r.start + i] = uint8_t(0xE7 + i);
    return out;
}

// The same with the row's long runs given as repeats: exactly the bytes put() makes.
void putWithRepeatsAndByte(PackBitsWriter& bulk, Bytes& bulkOut, PackBitsWriter& single,
                           Bytes& singleOut, const Bytes& row) {
    const geosfmt::RowRepeats repeats = repeatsOf(row);
    bool ok = bulk.putRow(holed(row, repeats), repeats);
    single.startRow();
    bool okSingle = true;
    for (uint8_t b : row)
        if (!single.put(b)) {
            okSingle = false;
            break;
        }
    okSingle = okSingle && !single.overflowed();
    ASSERT_EQ(ok, okSingle);
    ASSERT_EQ(bulk.position(), single.position());
    ASSERT_EQ(bulk.overflowed(), single.overflowed());
    ASSERT_EQ(hex(bulkOut), hex(singleOut));
}

TEST(PackBitsBulk, PutRowWithRepeatsMatchesPutOnEveryRow) {
    std::vector<Bytes> rows = writerRows();
    // Flat rows: long runs of few values, which often follow literals of 126 to 129 bytes.
    std::mt19937 rng(64);
    for (int k = 0; k < 300; ++k) {
        Bytes row;
        for (size_t piece = 1 + rng() % 6; piece > 0; --piece) {
            if (rng() % 2) {
                for (size_t i = rng() % 2 ? 124 + rng() % 8 : rng() % 40; i > 0; --i)
                    row.push_back(uint8_t(rng() % 4));
            }
            row.insert(row.end(), 60 + rng() % 400, uint8_t(rng() % 4));
        }
        rows.push_back(std::move(row));
    }
    for (bool compacted : {true, false}) {
        for (size_t r = 0; r < rows.size(); ++r) {
            SCOPED_TRACE(::testing::Message() << "row " << r << ", compacted " << compacted);
            const Bytes& row = rows[r];
            Bytes bulkOut(geosfmt::packBitsBound(row.size()) + 40, 0xC3);
            Bytes singleOut = bulkOut;
            PackBitsWriter bulk(compacted), single(compacted);
            bulk.setOutput(bulkOut, 3);
            single.setOutput(singleOut, 3);
            putWithRepeatsAndByte(bulk, bulkOut, single, singleOut, row);
            const uint8_t last = row.empty() ? 0 : row.back();
            continueBoth(bulk, bulkOut, single, singleOut, {last, last, last, 0x42});
        }
    }
}

TEST(PackBitsBulk, PutRowWithRepeatsOverflowsWherePutDoes) {
    // Repeats long enough for eight of 129 at a time too, the buffer ending at every byte
    // of them.
    std::vector<Bytes> rows = {Bytes(300, 0x11), Bytes(2 * 8 * 129 + 40, 0x22)};
    {
        Bytes row = {1, 2, 3, 4, 5};
        row.insert(row.end(), 8 * 129 + 3, 0x44);
        row.insert(row.end(), {6, 7});
        rows.push_back(row);
    }
    for (size_t prefix : {0, 1, 2, 126, 127, 128}) {
        Bytes row;
        for (size_t i = 0; i < prefix; ++i) row.push_back(uint8_t(i % 3 + 1));
        row.insert(row.end(), 130 + prefix, 0x33);
        row.push_back(4);
        row.insert(row.end(), 64, 0x05);
        rows.push_back(row);
    }
    for (size_t r = 0; r < rows.size(); ++r) {
        const Bytes& row = rows[r];
        const size_t full = geosfmt::packBitsBound(row.size()) + 4;
        for (size_t cap = 0; cap <= full; ++cap) {
            SCOPED_TRACE(::testing::Message() << "row " << r << ", capacity " << cap);
            Bytes bulkBacking(cap + 16, 0x5A), singleBacking = bulkBacking;
            PackBitsWriter bulk, single;
            bulk.setOutput(std::span<uint8_t>(bulkBacking.data(), cap), 1);
            single.setOutput(std::span<uint8_t>(singleBacking.data(), cap), 1);
            putWithRepeatsAndByte(bulk, bulkBacking, single, singleBacking, row);
            for (size_t i = cap; i < bulkBacking.size(); ++i) ASSERT_EQ(bulkBacking[i], 0x5A);
        }
    }
}

TEST(PackBitsBulk, PutRowMatchesPutOverManyRowsOfABlock) {
    // Rows one after another into one block that fills up, as the converter writes them;
    // after an overflow both writers move to a fresh block and carry on.
    std::mt19937 rng(2024);
    const std::vector<Bytes> rows = writerRows();
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        size_t cap = 64 + rng() % 5000;
        Bytes bulkOut(cap, 0x77), singleOut = bulkOut;
        PackBitsWriter bulk(round % 9 != 0), single(round % 9 != 0);
        bulk.setOutput(bulkOut, 0);
        single.setOutput(singleOut, 0);
        for (int k = 0; k < 60; ++k) {
            const Bytes& row = rows[rng() % rows.size()];
            putBoth(bulk, bulkOut, single, singleOut, row);
            if (bulk.overflowed()) {
                std::fill(bulkOut.begin(), bulkOut.end(), 0x77);
                std::fill(singleOut.begin(), singleOut.end(), 0x77);
                bulk.setOutput(bulkOut, rng() % 8);
                single.setOutput(singleOut, bulk.position());
            }
        }
    }
}

// Packed data for the reader: well-formed runs, or arbitrary bytes.
Bytes packedStream(std::mt19937& rng, size_t runs, bool arbitrary) {
    Bytes out;
    for (size_t r = 0; r < runs; ++r) {
        if (arbitrary) {
            out.push_back(uint8_t(rng()));
            continue;
        }
        static const uint8_t headers[] = {0x00, 0x01, 0x7E, 0x7F, 0x80, 0x81, 0xFE, 0xFF};
        if (rng() % 4 == 0) {
            // A stretch of a flat picture: many repeats of one byte, mostly of 129.
            const uint8_t v = uint8_t(rng() % 3);
            for (size_t k = rng() % 20; k > 0; --k)
                out.insert(out.end(),
                           {rng() % 5 ? uint8_t(0x80) : uint8_t(0x81 + rng() % 0x7F), v});
            continue;
        }
        uint8_t h = rng() % 2 ? headers[rng() % std::size(headers)] : uint8_t(rng());
        out.push_back(h);
        size_t body = h < 0x80 ? size_t(h) + 1 : 1;
        for (size_t i = 0; i < body; ++i) out.push_back(uint8_t(rng()));
    }
    return out;
}

// Reads the same rows with the row reader, the byte reader and the row reader that leaves
// long repeats out, and compares them after every row.
struct ReaderPair {
    PackBitsReader bulk, single, leaving;

    explicit ReaderPair(bool compacted) : bulk(compacted), single(compacted), leaving(compacted) {}

    void setSource(const Bytes& block, size_t position) {
        bulk.setSource(block, position);
        single.setSource(block, position);
        leaving.setSource(block, position);
    }
    void reset() {
        bulk.reset();
        single.reset();
        leaving.reset();
    }
    void readRow(size_t n) {
        Bytes a(n, 0xEE), b(n, 0xEE), c(n, 0xEE);
        bool ok = bulk.readRow(a);
        for (uint8_t& v : b) v = single.next();
        ASSERT_EQ(ok, !single.failed());
        ASSERT_EQ(hex(a), hex(b));
        ASSERT_EQ(bulk.failed(), single.failed());
        ASSERT_EQ(bulk.pending(), single.pending());
        ASSERT_EQ(bulk.position(), single.position());

        // The repeats left out lie in the row in order, are long, and two that touch hold
        // different bytes; filled in, they give the row.
        geosfmt::RowRepeats repeats;
        repeats.reserveFor(n);
        ASSERT_EQ(leaving.readRow(c, repeats), ok);
        size_t end = 0;
        for (const geosfmt::RowRepeats::Repeat& r : repeats.list) {
            ASSERT_TRUE(leaving.compacted());
            ASSERT_GE(r.length, geosfmt::RowRepeats::MinLength);
            ASSERT_GE(r.start, end);
            ASSERT_LE(r.start + r.length, n);
            if (r.start == end && &r != &repeats.list.front()) {
                ASSERT_NE(r.value, (&r - 1)->value);
            }
            std::fill_n(c.begin() + long(r.start), r.length, r.value);
            end = r.start + r.length;
        }
        ASSERT_EQ(c, b);
        ASSERT_EQ(leaving.failed(), single.failed());
        ASSERT_EQ(leaving.pending(), single.pending());
        ASSERT_EQ(leaving.position(), single.position());
    }
};

TEST(PackBitsBulk, ReadRowMatchesNextAcrossRowsAndBlocks) {
    std::mt19937 rng(31337);
    for (int round = 0; round < 3000; ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        const bool compacted = round % 11 != 0;
        const bool arbitrary = round % 3 == 0;
        // A stream cut into blocks at random points, so runs lie open across blocks.
        Bytes stream = packedStream(rng, 1 + rng() % 40, arbitrary);
        std::vector<Bytes> blocks;
        for (size_t at = 0; at < stream.size();) {
            size_t len = std::min<size_t>(stream.size() - at, rng() % 200);
            blocks.emplace_back(stream.begin() + long(at), stream.begin() + long(at + len));
            at += len;
        }
        blocks.emplace_back();  // an empty block at the end: reading on fails there
        ReaderPair pair(compacted);
        for (const Bytes& block : blocks) {
            // Usually from the start of the block; sometimes from inside or beyond it.
            size_t start = rng() % 8 == 0 ? rng() % (block.size() + 3) : 0;
            pair.setSource(block, start);
            for (size_t rows = rng() % 6; rows > 0; --rows) {
                // Row lengths around the run limits, and empty rows.
                static const size_t lengths[] = {0, 1, 2, 127, 128, 129, 130, 300, 1100};
                size_t n = rng() % 2 ? lengths[rng() % std::size(lengths)] : rng() % 80;
                pair.readRow(n);
            }
            if (pair.bulk.failed() && rng() % 2) pair.reset();
        }
    }
}

TEST(PackBitsBulk, ReadRowMatchesNextOnWhatTheWriterMade) {
    // The rows the writer tests use, packed and read back in rows of other lengths.
    const std::vector<Bytes> rows = writerRows();
    Bytes packed;
    size_t total = 0;
    for (const Bytes& row : rows) {
        Bytes out(geosfmt::packBitsBound(row.size()));
        PackBitsWriter w;
        w.setOutput(out, 0);
        ASSERT_TRUE(w.putRow(row));
        packed.insert(packed.end(), out.begin(), out.begin() + long(w.position()));
        total += row.size();
    }
    std::mt19937 rng(5);
    ReaderPair pair(true);
    pair.setSource(packed, 0);
    for (size_t done = 0; done < total + 10;) {
        size_t n = 1 + rng() % 400;
        pair.readRow(n);
        done += n;
    }
    EXPECT_TRUE(pair.bulk.failed());  // the last row asked for more than there was
}

// Flat pictures: rows of long stretches of one byte (hundreds of repeats of 129, then a
// shorter one) cut by a few other bytes, packed by the writer into blocks large enough for
// the reader's wide steps, and read in rows of their own length and of others.
TEST(PackBitsBulk, ReadRowMatchesNextOnFlatRows) {
    std::mt19937 rng(4096);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        const size_t n = 1 + rng() % (round % 4 == 0 ? 40000 : 3000);
        std::vector<Bytes> rows;
        for (int r = 0; r < 4; ++r) {
            Bytes row;
            while (row.size() < n) {
                const uint8_t v = uint8_t(rng() % 3 ? rng() % 4 : rng());
                // Stretches of whole groups of repeats and around them.
                const size_t groups = rng() % 40;
                const size_t length = groups * 129 + (rng() % 2 ? rng() % 130 : 0);
                row.insert(row.end(), std::min(length + 1, n - row.size()), v);
                for (size_t k = rng() % 3; k > 0 && row.size() < n; --k)
                    row.push_back(uint8_t(rng()));
            }
            rows.push_back(row);
        }
        Bytes packed;
        for (int k = 0; k < 6; ++k) {
            const Bytes& row = rows[rng() % rows.size()];
            Bytes out(geosfmt::packBitsBound(row.size()));
            PackBitsWriter w;
            w.setOutput(out, 0);
            ASSERT_TRUE(w.putRow(row));
            packed.insert(packed.end(), out.begin(), out.begin() + long(w.position()));
        }
        ReaderPair pair(true);
        pair.setSource(packed, 0);
        for (int k = 0; k < 8 && !pair.bulk.failed(); ++k)
            pair.readRow(rng() % 3 ? n : 1 + rng() % n);
    }
}

// The repeats a row gives do not depend on where in its block the row lies: near the
// block's end, where the reader goes run by run, they are joined as they are elsewhere.
TEST(PackBitsBulk, RowRepeatsDoNotDependOnThePlaceInTheBlock) {
    std::mt19937 rng(129);
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        Bytes row;
        const size_t n = 200 + rng() % 3000;
        while (row.size() < n) {
            const size_t length = 1 + (rng() % 2 ? rng() % 600 : rng() % 70);
            row.insert(row.end(), std::min(length, n - row.size()), uint8_t(rng() % 3));
        }
        Bytes out(geosfmt::packBitsBound(n));
        PackBitsWriter w;
        w.setOutput(out, 0);
        ASSERT_TRUE(w.putRow(row));
        out.resize(w.position());
        // The same row after a stretch of other rows' bytes, with and without room
        // behind it.
        std::vector<std::vector<geosfmt::RowRepeats::Repeat>> seen;
        for (size_t behind : {size_t(0), size_t(1), size_t(64), size_t(200)}) {
            Bytes block(out);
            block.insert(block.end(), behind, 0x00);
            PackBitsReader reader;
            reader.setSource(block, 0);
            Bytes got(n);
            geosfmt::RowRepeats repeats;
            repeats.reserveFor(n);
            ASSERT_TRUE(reader.readRow(got, repeats));
            for (const geosfmt::RowRepeats::Repeat& r : repeats.list)
                std::fill_n(got.begin() + long(r.start), r.length, r.value);
            ASSERT_EQ(got, row);
            seen.push_back(repeats.list);
        }
        for (size_t k = 1; k < seen.size(); ++k) {
            ASSERT_EQ(seen[k].size(), seen[0].size()) << "with " << k;
            for (size_t i = 0; i < seen[0].size(); ++i) {
                EXPECT_EQ(seen[k][i].start, seen[0][i].start);
                EXPECT_EQ(seen[k][i].length, seen[0][i].length);
                EXPECT_EQ(seen[k][i].value, seen[0][i].value);
            }
        }
    }
}

}  // namespace
