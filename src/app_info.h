// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

namespace glimmora {

// The application's version, as the build set it ("0.1.0").
QString version();

} // namespace glimmora
