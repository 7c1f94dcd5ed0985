// An in-place comparison sort over anything with Len(), Less(i, j) and
// Swap(i, j). Heapsort: no allocation, O(n log n), not stable.
#pragma once

namespace platform {

namespace detail {
template <class S>
void siftDown(S& s, int root, int end) {
    for (;;) {
        int child = 2 * root + 1;
        if (child >= end) return;
        // The heap keeps the element that sorts last at its root.
        if (child + 1 < end && s.Less(child, child + 1)) child++;
        if (!s.Less(root, child)) return;
        s.Swap(root, child);
        root = child;
    }
}
}  // namespace detail

template <class S>
void sort(S& s) {
    int n = s.Len();
    for (int i = n / 2 - 1; i >= 0; i--) detail::siftDown(s, i, n);
    for (int end = n - 1; end > 0; end--) {
        s.Swap(0, end);
        detail::siftDown(s, 0, end);
    }
}

}  // namespace platform
