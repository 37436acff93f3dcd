// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/base/frame_allocator.h"

#include <gst/gst.h>

#if defined(__linux__)
#include <cstdint>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace gstx {

#if defined(__linux__) && defined(MADV_HUGEPAGE)

namespace {

constexpr std::uintptr_t hugePage = 2u << 20;

GstAllocator *systemAllocator = nullptr; // GStreamer's own, for everything small

struct FrameAllocator
{
    GstAllocator parent;
};

struct FrameAllocatorClass
{
    GstAllocatorClass parent;
};

G_DEFINE_TYPE(FrameAllocator, frame_allocator, GST_TYPE_ALLOCATOR)

struct Mapping
{
    void *start;
    std::size_t length;
};

void unmap(gpointer data)
{
    auto *mapping = static_cast<Mapping *>(data);
    munmap(mapping->start, mapping->length);
    delete mapping;
}

// `length` bytes of fresh zeroed memory starting on a huge-page boundary, so that every whole
// 2 MiB of it can be one page; the tail past the last boundary stays in small pages.
void *mapOnHugePageBoundary(std::size_t length)
{
    const std::size_t span = length + hugePage;
    void *raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const auto first = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t start = (first + hugePage - 1) & ~(hugePage - 1);
    if (start > first)
        munmap(raw, start - first);
    if (first + span > start + length)
        munmap(reinterpret_cast<void *>(start + length), first + span - (start + length));
    return reinterpret_cast<void *>(start);
}

GstMemory *allocate(GstAllocator *, gsize size, GstAllocationParams *params)
{
    GstAllocationParams defaults;
    gst_allocation_params_init(&defaults);
    if (!params)
        params = &defaults;
    const gsize maxsize = params->prefix + size + params->padding;
    if (maxsize < frameAllocatorThreshold || params->align >= hugePage)
        return gst_allocator_alloc(systemAllocator, size, params);

    const auto pageSize = std::size_t(sysconf(_SC_PAGESIZE));
    const std::size_t length = (maxsize + pageSize - 1) / pageSize * pageSize;
    void *start = mapOnHugePageBoundary(length);
    if (!start)
        return gst_allocator_alloc(systemAllocator, size, params);
    // Only a request: where huge pages are off or none is free, the block gets small ones.
    madvise(start, length, MADV_HUGEPAGE);
    // Fresh anonymous memory is zero, so the zeroed-prefix and -padding flags hold as asked.
    return gst_memory_new_wrapped(GstMemoryFlags(params->flags), start, maxsize, params->prefix,
                                  size, new Mapping{start, length}, &unmap);
}

void frame_allocator_class_init(FrameAllocatorClass *klass)
{
    // Its blocks are GStreamer's system memory (wrapped), freed by the system allocator through
    // the wrapper's notify: only allocation is ours.
    GST_ALLOCATOR_CLASS(klass)->alloc = &allocate;
}

void frame_allocator_init(FrameAllocator *self)
{
    GST_ALLOCATOR(self)->mem_type = GST_ALLOCATOR_SYSMEM;
}

} // namespace

void installFrameAllocator()
{
    static std::once_flag once;
    std::call_once(once, [] {
        systemAllocator = gst_allocator_find(GST_ALLOCATOR_SYSMEM);
        if (!systemAllocator)
            return;
        auto *allocator = GST_ALLOCATOR(g_object_new(frame_allocator_get_type(), nullptr));
        gst_object_ref_sink(allocator);
        gst_allocator_set_default(allocator); // takes our reference
    });
}

#else

void installFrameAllocator() {}

#endif

} // namespace gstx
