#include "dorvane/row_read_ahead.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using geosfmt::RowRepeats;

// Rows made from their number; every third row has two repeats (their bytes hold them too),
// and row `failAt` (if any) cannot be had. The rows asked for are counted, so a reader
// that runs too far shows.
class NumberedRows final : public geosfmt::BitmapRowSource {
  public:
    NumberedRows(size_t rowBytes, long failAt) : rowBytes_(rowBytes), failAt_(failAt) {}
    bool nextRow(std::span<uint8_t> row) override {
        RowRepeats ignored;
        return nextRowWithRepeats(row, ignored);
    }
    bool nextRowWithRepeats(std::span<uint8_t> row, RowRepeats& repeats) override {
        repeats.clear();
        if (long(asked_) == failAt_) return false;
        const size_t y = asked_++;
        for (size_t i = 0; i < rowBytes_; ++i) row[i] = uint8_t(i * 3 + y * 7);
        if (y % 3 == 0 && rowBytes_ >= 200) {
            repeats.add(10, 64, uint8_t(y));
            repeats.add(100, 80 + y % 20, 0xAA);
            for (const RowRepeats::Repeat& r : repeats.list)
                std::memset(row.data() + r.start, r.value, r.length);
        }
        return true;
    }
    size_t asked() const { return asked_; }

  private:
    size_t rowBytes_;
    long failAt_;
    size_t asked_ = 0;
};

struct Read {
    std::vector<std::vector<uint8_t>> rows;
    std::vector<std::vector<RowRepeats::Repeat>> repeats;
    bool failed = false;
};

Read readAll(geosfmt::BitmapRowSource& source, size_t rowBytes, size_t rows, bool withRepeats) {
    Read r;
    std::vector<uint8_t> row(rowBytes, 0x55);
    RowRepeats repeats;
    for (size_t y = 0; y < rows; ++y) {
        const bool ok = withRepeats ? source.nextRowWithRepeats(row, repeats) : source.nextRow(row);
        if (!ok) {
            r.failed = true;
            break;
        }
        r.rows.push_back(row);
        r.repeats.push_back(withRepeats ? repeats.list : std::vector<RowRepeats::Repeat>{});
    }
    return r;
}

bool sameRepeats(const std::vector<RowRepeats::Repeat>& a,
                 const std::vector<RowRepeats::Repeat>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].start != b[i].start || a[i].length != b[i].length || a[i].value != b[i].value)
            return false;
    return true;
}

// Rows, repeats and the failing row come out as reading the source directly gives them,
// for rows of one byte to rows larger than a batch, and failures at the first row, inside
// a batch and after the last.
TEST(RowReadAheadTest, GivesWhatTheSourceGivesUpToItsFailure) {
    struct Case {
        size_t rowBytes;
        uint32_t rows;
        long failAt;  // -1: none
    };
    const Case cases[] = {{1, 1, -1},     {1, 5000, -1},    {300, 1000, -1},
                          {300, 1000, 0}, {300, 1000, 437}, {300, 1000, 999},
                          {70000, 9, -1}, {70000, 9, 4},    {4096, 64, 63}};
    for (const Case& c : cases) {
        for (bool withRepeats : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.rowBytes << " x " << c.rows << ", fail at "
                                            << c.failAt << (withRepeats ? ", repeats" : ""));
            NumberedRows direct(c.rowBytes, c.failAt), inner(c.rowBytes, c.failAt);
            const Read expected = readAll(direct, c.rowBytes, c.rows, withRepeats);
            dorvane::RowReadAhead ahead(inner, c.rowBytes, c.rows);
            const Read got = readAll(ahead, c.rowBytes, c.rows, withRepeats);
            ASSERT_EQ(got.failed, expected.failed);
            ASSERT_EQ(got.rows.size(), expected.rows.size());
            for (size_t y = 0; y < got.rows.size(); ++y) {
                ASSERT_EQ(got.rows[y], expected.rows[y]) << "row " << y;
                ASSERT_TRUE(sameRepeats(got.repeats[y], expected.repeats[y])) << "row " << y;
            }
            // Asked again after the end or a failure: still nothing, and the source is
            // never read past its failure or the rows asked for.
            std::vector<uint8_t> row(c.rowBytes);
            EXPECT_FALSE(ahead.nextRow(row));
            ahead.end();
            EXPECT_EQ(inner.asked(), direct.asked());
        }
    }
}

// A caller that stops half-way (a write failed) ends the thread that waits for room.
TEST(RowReadAheadTest, EndsWhenTheCallerStopsEarly) {
    for (size_t taken : {0, 1, 700}) {
        NumberedRows inner(500, -1);
        {
            dorvane::RowReadAhead ahead(inner, 500, 60000);
            std::vector<uint8_t> row(500);
            for (size_t y = 0; y < taken; ++y) ASSERT_TRUE(ahead.nextRow(row));
        }  // the destructor returns: the thread ended
        EXPECT_LT(inner.asked(), 60000u);
    }
}

}  // namespace
