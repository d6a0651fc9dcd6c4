// Keeps the file layer's armed faults inside one test.
#pragma once

namespace testkit {

// Disarms every file fault and seam and zeroes the counters when made and again when it
// goes, so that what a test arms in its scope never reaches the next test, also when an
// assertion left the test early.
class FaultsCleared {
  public:
    FaultsCleared();
    ~FaultsCleared();
    FaultsCleared(const FaultsCleared&) = delete;
    FaultsCleared& operator=(const FaultsCleared&) = delete;
};

}  // namespace testkit
