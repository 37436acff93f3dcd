// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/base/teardown.h"

#include <QThreadPool>
#include <memory>

namespace gstx {

QThreadPool &teardownPool()
{
    static QThreadPool *pool = [] {
        static QThreadPool owned;
        // Its thread is made now and kept: making a thread waits for the dynamic loader, which a
        // plug-in being loaded elsewhere holds, and the window would wait with it at a stop.
        owned.setExpiryTimeout(-1);
        owned.start([] {});
        return &owned;
    }();
    return *pool;
}

void stopInBackground(ElementPtr element)
{
    if (!element)
        return;
    // Locked first, here: a pipeline that is being stopped meanwhile leaves it to us.
    gst_element_set_locked_state(element.get(), TRUE);
    auto owned = std::make_shared<ElementPtr>(std::move(element));
    teardownPool().start([owned] {
        gst_element_set_state(owned->get(), GST_STATE_NULL);
        owned->reset();
    });
}

} // namespace gstx
