// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// glimmora-test-host: the program exactly as shipped (the same window and run, over the same
// application library) plus the test-only control input on stdin (test_control.h). Only tests
// start it; the installed program has no such input.
#include "host_program.h"
#include "host_window.h"
#include "test_control.h"

int main(int argc, char **argv)
{
    return runHostProgram(argc, argv, [](HostWindow &window) { new TestControl(&window); });
}
