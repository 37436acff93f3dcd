// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// GStreamer's default allocator, replaced by the engine's: large blocks start on a huge-page
// boundary and ask for huge pages, everything else is GStreamer's own memory, and a released
// block leaves the address space.

#include "core/webrtc/gst/base/frame_allocator.h"
#include "core/webrtc/gst/base/gst_ptr.h"

#include <QFile>
#include <QTest>
#include <gst/gst.h>

#include <cstdint>

namespace {

using MemoryPtr = std::unique_ptr<GstMemory, decltype(&gst_memory_unref)>;

constexpr std::uintptr_t hugePage = 2u << 20;

// The lines of /proc/self/smaps that describe the mapping holding `address`; empty when no
// mapping holds it.
QStringList mappingOf(const void *address)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return {};
    const auto target = reinterpret_cast<std::uintptr_t>(address);
    QStringList lines;
    bool inside = false;
    const QList<QByteArray> all = smaps.readAll().split('\n');
    for (const QByteArray &line : all) {
        // A mapping's first line: "start-end perms offset dev inode path".
        const int dash = line.indexOf('-');
        const int space = line.indexOf(' ');
        bool startOk = false, endOk = false;
        const std::uintptr_t start = dash > 0 ? line.left(dash).toULongLong(&startOk, 16) : 0;
        const std::uintptr_t end =
            dash > 0 && space > dash ? line.mid(dash + 1, space - dash - 1).toULongLong(&endOk, 16)
                                     : 0;
        if (startOk && endOk) {
            if (inside)
                break;
            inside = target >= start && target < end;
        }
        if (inside)
            lines << QString::fromLatin1(line);
    }
    return lines;
}

QString field(const QStringList &mapping, const QString &name)
{
    for (const QString &line : mapping) {
        if (line.startsWith(name + QLatin1Char(':')))
            return line.mid(name.size() + 1).trimmed();
    }
    return {};
}

bool hugePagesOnRequest()
{
    QFile mode(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
    return mode.open(QIODevice::ReadOnly) && !mode.readAll().contains("[never]");
}

GstPadProbeReturn keepFirstBuffer(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *kept = static_cast<GstBuffer **>(data);
    if (!*kept)
        *kept = gst_buffer_ref(GST_PAD_PROBE_INFO_BUFFER(info));
    return GST_PAD_PROBE_OK;
}

} // namespace

class FrameAllocatorTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        gst_init(nullptr, nullptr);
#if !defined(__linux__)
        QSKIP("huge-page backed frames are made on Linux only");
#endif
        gstx::installFrameAllocator();
        gstx::installFrameAllocator(); // a second engine in the process changes nothing
    }

    // Every request is honoured as GStreamer's own allocator would: size, prefix, padding,
    // alignment and zeroed edges; large blocks also begin on a huge-page boundary.
    void blocksKeepTheirParameters_data()
    {
        QTest::addColumn<qulonglong>("size");
        QTest::addColumn<qulonglong>("prefix");
        QTest::addColumn<qulonglong>("padding");
        QTest::addColumn<qulonglong>("align");
        QTest::addColumn<bool>("large");
        QTest::newRow("RTP packet") << 1200ull << 0ull << 0ull << 7ull << false;
        QTest::newRow("just under the threshold")
            << qulonglong(gstx::frameAllocatorThreshold - 65) << 32ull << 32ull << 63ull << false;
        QTest::newRow("1080p I420") << 3110400ull << 0ull << 0ull << 15ull << true;
        QTest::newRow("1080p RGBA, prefix and padding")
            << 8294400ull << 64ull << 128ull << 127ull << true;
        QTest::newRow("4K RGBA, page aligned") << 33177600ull << 0ull << 0ull << 4095ull << true;
    }

    void blocksKeepTheirParameters()
    {
        QFETCH(qulonglong, size);
        QFETCH(qulonglong, prefix);
        QFETCH(qulonglong, padding);
        QFETCH(qulonglong, align);
        QFETCH(bool, large);

        GstAllocationParams params;
        gst_allocation_params_init(&params);
        params.prefix = prefix;
        params.padding = padding;
        params.align = align;
        params.flags = GstMemoryFlags(GST_MEMORY_FLAG_ZERO_PREFIXED | GST_MEMORY_FLAG_ZERO_PADDED);
        MemoryPtr memory(gst_allocator_alloc(nullptr, size, &params), &gst_memory_unref);
        QVERIFY(memory);
        QVERIFY(gst_memory_is_type(memory.get(), GST_ALLOCATOR_SYSMEM));

        gsize offset = 0, maxsize = 0;
        QCOMPARE(gst_memory_get_sizes(memory.get(), &offset, &maxsize), gsize(size));
        QCOMPARE(offset, gsize(prefix));
        QVERIFY(maxsize >= prefix + size + padding);

        GstMapInfo map;
        QVERIFY(gst_memory_map(memory.get(), &map, GstMapFlags(GST_MAP_READWRITE)));
        auto unmap = qScopeGuard([&] { gst_memory_unmap(memory.get(), &map); });
        QCOMPARE(map.size, gsize(size));
        const auto block = reinterpret_cast<std::uintptr_t>(map.data) - prefix;
        QCOMPARE(block & align, std::uintptr_t(0));
        if (large)
            QCOMPARE(block % hugePage, std::uintptr_t(0));
        const auto *bytes = reinterpret_cast<const unsigned char *>(block);
        for (qulonglong i = 0; i < prefix; ++i)
            QCOMPARE(int(bytes[i]), 0);
        for (qulonglong i = 0; i < padding; ++i)
            QCOMPARE(int(bytes[prefix + size + i]), 0);
        map.data[0] = 0x5a; // writable from end to end
        map.data[size - 1] = 0xa5;
    }

    // A frame made by a real element through its buffer pool lives in memory that asks for huge
    // pages, and that memory goes back to the system when the last holder lets go, not earlier.
    void elementFramesAskForHugePagesAndAreReleased()
    {
        gstx::ElementPtr pipeline(gst_parse_launch(
            "videotestsrc num-buffers=2 ! video/x-raw,format=RGBA,width=1920,height=1080 ! "
            "fakesink name=sink",
            nullptr));
        QVERIFY(pipeline);
        gst_object_ref_sink(pipeline.get());
        gstx::ElementPtr sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
        gstx::PadPtr pad(gst_element_get_static_pad(sink.get(), "sink"));
        GstBuffer *kept = nullptr;
        gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, &keepFirstBuffer, &kept, nullptr);
        gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
        gstx::BusPtr bus(gst_element_get_bus(pipeline.get()));
        std::unique_ptr<GstMessage, decltype(&gst_message_unref)> done(
            gst_bus_timed_pop_filtered(bus.get(), 10 * GST_SECOND,
                                       GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)),
            &gst_message_unref);
        QVERIFY(done && GST_MESSAGE_TYPE(done.get()) == GST_MESSAGE_EOS);
        QVERIFY(kept);

        GstMapInfo map;
        QVERIFY(gst_buffer_map(kept, &map, GST_MAP_READ));
        const void *frame = map.data;
        gst_buffer_unmap(kept, &map);
        const QStringList mapping = mappingOf(frame);
        QVERIFY2(!mapping.isEmpty(), "the frame is in no mapping");
        // "hg": the mapping was advised to use huge pages.
        QVERIFY2(field(mapping, QStringLiteral("VmFlags"))
                     .split(QLatin1Char(' '))
                     .contains(QStringLiteral("hg")),
                 qPrintable(mapping.join(QLatin1Char('\n'))));
        if (hugePagesOnRequest()) {
            QCOMPARE(field(mapping, QStringLiteral("THPeligible")), QStringLiteral("1"));
            qInfo().noquote() << "huge pages behind the frame:"
                              << field(mapping, QStringLiteral("AnonHugePages"));
        }

        // The pool goes with the pipeline; the frame we hold stays mapped until we let go.
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        pipeline.reset();
        sink.reset();
        pad.reset();
        QVERIFY(!mappingOf(frame).isEmpty());
        gst_buffer_unref(kept);
        QVERIFY2(mappingOf(frame).isEmpty(), "the released frame is still mapped");
    }

    // A part of a block shared into another memory holds the whole block.
    void sharedPartsHoldTheirBlock()
    {
        MemoryPtr memory(gst_allocator_alloc(nullptr, 4u << 20, nullptr), &gst_memory_unref);
        QVERIFY(memory);
        MemoryPtr part(gst_memory_share(memory.get(), 1u << 20, 1024), &gst_memory_unref);
        GstMapInfo map;
        QVERIFY(gst_memory_map(memory.get(), &map, GST_MAP_READ));
        const void *block = map.data;
        gst_memory_unmap(memory.get(), &map);
        memory.reset();
        QVERIFY(!mappingOf(block).isEmpty());
        part.reset();
        QVERIFY(mappingOf(block).isEmpty());
    }
};

QTEST_GUILESS_MAIN(FrameAllocatorTest)
#include "tst_frame_allocator.moc"
