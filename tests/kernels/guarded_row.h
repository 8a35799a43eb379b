// A row for a kernel to read or write, placed `offset` elements past a
// 32-byte boundary (so vector rows meet every misalignment) between guard
// elements that the kernel must leave as they are, as the conversion tests
// place theirs.
#ifndef GUARDED_ROW_H
#define GUARDED_ROW_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kerneltest {

// Offsets off a vector's alignment, in elements.
constexpr size_t offsets[] = {0, 1, 3};

template <class T>
class GuardedRow {
public:
    static constexpr size_t guards = 8; // elements on either side

    // `count` elements holding `values` (or the guard value where it has
    // none), at `offset`.
    GuardedRow(const std::vector<T> &values, size_t count, size_t offset, T guard)
            : storage_(count + offset + 2 * guards + 32 / sizeof(T), guard), count_(count), guard_(guard) {
        const auto address = reinterpret_cast<uintptr_t>(storage_.data() + guards);
        start_ = guards + (32 - address % 32) % 32 / sizeof(T) + offset;
        std::copy(values.begin(), values.begin() + static_cast<ptrdiff_t>(std::min(values.size(), count)),
                  storage_.begin() + static_cast<ptrdiff_t>(start_));
    }
    GuardedRow(const std::vector<T> &values, size_t offset, T guard)
            : GuardedRow(values, values.size(), offset, guard) {}

    // A copy's storage would lie elsewhere, off the offset.
    GuardedRow(const GuardedRow &) = delete;
    GuardedRow &operator=(const GuardedRow &) = delete;

    T *data() { return storage_.data() + start_; }
    const T *data() const { return storage_.data() + start_; }
    std::vector<T> row() const {
        return {storage_.begin() + static_cast<ptrdiff_t>(start_),
                storage_.begin() + static_cast<ptrdiff_t>(start_ + count_)};
    }
    // Whether every element outside the row still holds the guard value.
    bool guardsIntact() const {
        for (size_t i = 0; i < storage_.size(); ++i)
            if ((i < start_ || i >= start_ + count_) && storage_[i] != guard_) return false;
        return true;
    }

private:
    std::vector<T> storage_;
    size_t count_, start_ = 0;
    T guard_;
};

} // namespace kerneltest

#endif
