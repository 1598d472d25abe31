// The host's outer heap: freed memory leaves the process's resident set.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "tests/unit/qn_test.h"

namespace {

// Resident pages among those wholly inside [p, p + n).
size_t resident_pages(const void *p, size_t n) {
    uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    uintptr_t start = ((uintptr_t)p + page - 1) & ~(page - 1);
    uintptr_t end = ((uintptr_t)p + n) & ~(page - 1);
    if (end <= start) {
        return 0;
    }
    std::vector<unsigned char> vec((end - start) / page);
    EXPECT_EQ(mincore((void *)start, end - start, vec.data()), 0);
    size_t n_resident = 0;
    for (unsigned char v : vec) {
        n_resident += v & 1;
    }
    return n_resident;
}

class HostHeapTest : public QnTest {};

TEST_F(HostHeapTest, FreedBlocksGiveTheirInnerPagesBack) {
    const size_t largest = port_heap_get_largest_free_size();
    for (size_t size : {size_t(1) << 20, size_t(3) << 16, size_t(40000)}) {
        SCOPED_TRACE(size);
        uint8_t *p = (uint8_t *)port_malloc(size, false);
        ASSERT_NE(p, nullptr);
        memset(p, 0xa5, size);
        EXPECT_GE(resident_pages(p, size), size / (size_t)sysconf(_SC_PAGESIZE) - 1);
        port_free(p);
        // At most the pages holding the block's header, links and boundary tag stay.
        EXPECT_LE(resident_pages(p, size), 2u);
        EXPECT_EQ(port_heap_get_largest_free_size(), largest);

        uint8_t *q = (uint8_t *)port_malloc(size, false);
        ASSERT_EQ(q, p);
        memset(q, 0x5a, size);
        EXPECT_EQ(q[size / 2], 0x5a);
        port_free(q);
    }
    port_free(nullptr);
    EXPECT_EQ(port_heap_get_largest_free_size(), largest);
}

} // namespace
