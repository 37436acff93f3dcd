// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <nlohmann/json.hpp>

namespace glimmora {

// JSON as it goes on the wire and into the preferences file: members keep their insertion order,
// which peers and stored files rely on (a sorted map would reorder them).
using Json = nlohmann::ordered_json;

} // namespace glimmora
