// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Preloaded into xdg-desktop-portal-wlr 0.7 by with-wayland-env.sh.
//
// That version refuses to start any screen cast unless the compositor's screencopy also offers a
// dmabuf format, although it then copies through shared memory whenever it has no GPU to allocate
// dmabufs with. A compositor rendering in software (headless sway on pixman, as in the tests)
// offers shared memory only, so every Start fails with "unable to receive a valid format from
// wlr_screencopy". This announces the shared-memory format once more as a dmabuf format, which is
// all the check looks at; frames still travel through shared memory. Later versions dropped the
// check, and with them this file is not used.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <string.h>

struct wl_proxy;
const char *wl_proxy_get_class(struct wl_proxy *proxy);

// The events of zwlr_screencopy_frame_v1 version 3, in protocol order.
struct frame_listener
{
    void (*buffer)(void *, struct wl_proxy *, uint32_t, uint32_t, uint32_t, uint32_t);
    void (*flags)(void *, struct wl_proxy *, uint32_t);
    void (*ready)(void *, struct wl_proxy *, uint32_t, uint32_t, uint32_t);
    void (*failed)(void *, struct wl_proxy *);
    void (*damage)(void *, struct wl_proxy *, uint32_t, uint32_t, uint32_t, uint32_t);
    void (*linux_dmabuf)(void *, struct wl_proxy *, uint32_t, uint32_t, uint32_t);
    void (*buffer_done)(void *, struct wl_proxy *);
};

static const struct frame_listener *original;
static struct frame_listener patched;

static uint32_t drm_fourcc(uint32_t shm_format)
{
    // wl_shm names its two oldest formats 0 and 1; every other one is already a DRM fourcc.
    if (shm_format == 0)
        return 0x34325241; // AR24
    if (shm_format == 1)
        return 0x34325258; // XR24
    return shm_format;
}

static void on_buffer(void *data, struct wl_proxy *frame, uint32_t format, uint32_t width,
                      uint32_t height, uint32_t stride)
{
    original->buffer(data, frame, format, width, height, stride);
    if (original->linux_dmabuf)
        original->linux_dmabuf(data, frame, drm_fourcc(format), width, height);
}

int wl_proxy_add_listener(struct wl_proxy *proxy, void (**implementation)(void), void *data)
{
    static int (*next)(struct wl_proxy *, void (**)(void), void *);
    if (!next)
        next = (int (*)(struct wl_proxy *, void (**)(void), void *))dlsym(RTLD_NEXT,
                                                                        "wl_proxy_add_listener");
    if (strcmp(wl_proxy_get_class(proxy), "zwlr_screencopy_frame_v1") == 0) {
        original = (const struct frame_listener *)implementation;
        patched = *original;
        patched.buffer = on_buffer;
        implementation = (void (**)(void))&patched;
    }
    return next(proxy, implementation, data);
}
