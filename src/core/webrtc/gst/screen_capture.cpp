#include "core/webrtc/gst/screen_capture.h"

#include "core/webrtc/gst/x11_screen_capture.h"

namespace gstx {

std::unique_ptr<ScreenCapture> ScreenCapture::forSession()
{
    // A Wayland session gets its portal capture here; until then only an X server is captured
    // (under Xwayland that shows X clients only).
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty())
        return nullptr;
    return std::make_unique<X11ScreenCapture>(display);
}

} // namespace gstx
