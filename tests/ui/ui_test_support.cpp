// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The screens' test engine and renderer are header classes; their meta-object code is compiled
// here, once, for every test that links glimmora_ui_test_support.
#include "ui_test_support.h"
