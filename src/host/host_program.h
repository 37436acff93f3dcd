// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <functional>

class HostWindow;

// The program's whole run: the application object, the media engine, the window, the event loop.
// `onShown` runs once the window is shown (the test program adds its control input there; the
// product passes nothing). Returns the exit code.
int runHostProgram(int argc, char **argv, const std::function<void(HostWindow &)> &onShown = {});
