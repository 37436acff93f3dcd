// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QStringList>
#include <gst/gst.h>
#include <memory>
#include <vector>

// Weak references to a pipeline and every element inside it, to prove they all get finalized.
class ElementWatch
{
public:
    void watch(GstElement *pipeline)
    {
        add(pipeline);
        GstIterator *it = gst_bin_iterate_recurse(GST_BIN(pipeline));
        GValue item = G_VALUE_INIT;
        while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
            add(GST_ELEMENT(g_value_get_object(&item)));
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(it);
    }

    // Names of the watched elements that are still alive, with their outside reference count and
    // state.
    QStringList alive()
    {
        QStringList names;
        for (auto &ref : _refs) {
            if (GObject *o = static_cast<GObject *>(g_weak_ref_get(ref.get()))) {
                names << QString::fromUtf8(GST_OBJECT_NAME(o)) + QLatin1Char('/') +
                             QString::number(GST_OBJECT_REFCOUNT_VALUE(o) - 1) + QLatin1Char('/') +
                             QString::fromUtf8(gst_element_state_get_name(GST_STATE(o)));
                g_object_unref(o);
            }
        }
        return names;
    }

    int size() const { return int(_refs.size()); }

    ~ElementWatch()
    {
        for (auto &ref : _refs)
            g_weak_ref_clear(ref.get());
    }

private:
    void add(GstElement *element)
    {
        auto ref = std::make_unique<GWeakRef>();
        g_weak_ref_init(ref.get(), element);
        _refs.push_back(std::move(ref));
    }

    std::vector<std::unique_ptr<GWeakRef>> _refs;
};
